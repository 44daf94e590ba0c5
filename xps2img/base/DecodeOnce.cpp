#include "base/DecodeOnce.h"

#include <algorithm>

namespace xps2img {

DecodeOnce::Entry* DecodeOnce::find(const fz_image* image)
{
    const auto end = m_images.begin() + static_cast<std::ptrdiff_t>(m_count);
    const auto found = std::find_if(m_images.begin(), end,
                                    [&](const Entry& entry) { return entry.image == image; });
    return found == end ? nullptr : &*found;
}

bool DecodeOnce::enter(const fz_image* image)
{
    std::unique_lock guard(m_lock);
    Entry* entry = find(image);
    if (!entry) {
        if (m_count == m_images.size())
            return false;
        entry = &m_images[m_count++];
        entry->image = image;
    }
    m_decoded.wait(guard, [&] { return entry->state != State::Decoding; });
    if (entry->state == State::Decoded || entry->state == State::EachBand)
        return false;
    entry->state = State::Decoding;
    return true;
}

void DecodeOnce::leave(const fz_image* image, bool decoded)
{
    {
        std::lock_guard guard(m_lock);
        if (Entry* entry = find(image)) {
            if (decoded)
                entry->state = State::Decoded;
            else
                entry->state =
                    ++entry->failures > kTurnsAfterFailure ? State::EachBand : State::Waiting;
        }
    }
    m_decoded.notify_all();
}

namespace {

using FillImage = decltype(fz_device::fill_image);

// The last device given on this thread: a device draws on one thread, and
// one at a time.
thread_local DecodeOnce* t_decodes = nullptr;
thread_local FillImage t_fillImage = nullptr;

// The draw device looks the image up in the store at the scale of ctm, the
// part it draws and then the whole: the first band decodes the whole image
// into the store, alone, and every band then finds it there.
void fillImageInTurn(fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm,
                     float alpha, fz_color_params params)
{
    DecodeOnce* decodes = t_decodes;
    if (decodes->enter(image)) {
        fz_try(ctx)
        {
            fz_matrix scale = ctm;
            fz_drop_pixmap(ctx,
                           fz_get_pixmap_from_image(ctx, image, nullptr, &scale, nullptr, nullptr));
        }
        fz_catch(ctx)
        {
            decodes->leave(image, false);
            fz_rethrow(ctx);
        }
        decodes->leave(image, true);
    }
    t_fillImage(ctx, device, image, ctm, alpha, params);
}

} // namespace

void decodeOnceIn(fz_device* drawDevice, DecodeOnce& decodes)
{
    t_decodes = &decodes;
    t_fillImage = drawDevice->fill_image;
    drawDevice->fill_image = fillImageInTurn;
}

} // namespace xps2img
