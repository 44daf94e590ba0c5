// JPEG XR images decoded as a page draws them (JxrOnDraw.h).
#include "package/JxrOnDraw.h"

#include "base/MemoryBudget.h"
#include "package/JxrDecode.h"
#include "package/JxrImage.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace xps2img {

namespace {

// What jxrlib made of the bytes.
struct Decoded {
    JxrPixels pixels;
    bool ok = false;
    bool noMemory = false;
    std::string message; // why not, or a warning
};

Decoded decode(std::string_view bytes) noexcept
{
    Decoded decoded;
    try {
        decoded.ok = decodeJxrPixels(bytes, decoded.pixels, decoded.message);
    } catch (const std::bad_alloc&) {
        decoded.noMemory = true;
    } catch (...) {
        decoded.message = "the decoder failed";
    }
    return decoded;
}

// Straight alpha to premultiplied, rounded as MuPDF's own loaders do (fz_mul255).
void premultiply(unsigned char* rgba, int pixels)
{
    for (int i = 0; i < pixels; ++i, rgba += 4)
        for (int c = 0; c < 3; ++c) {
            const int x = rgba[c] * rgba[3] + 128;
            rgba[c] = static_cast<unsigned char>((x + (x >> 8)) >> 8);
        }
}

// The pixels as MuPDF keeps them (its pixmaps hold alpha premultiplied), as
// an image. Throws MuPDF's errors.
fz_image* imageOf(fz_context* ctx, const JxrPixels& pixels)
{
    const bool alpha = pixels.channels == 4;
    fz_colorspace* space = pixels.channels == 1 ? fz_device_gray(ctx) : fz_device_rgb(ctx);
    fz_pixmap* pixmap = fz_new_pixmap(ctx, space, pixels.width, pixels.height, nullptr, alpha);
    fz_image* image = nullptr;
    fz_try(ctx)
    {
        const size_t row = static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.channels);
        for (int y = 0; y < pixels.height; ++y) {
            unsigned char* to =
                pixmap->samples + static_cast<size_t>(y) * static_cast<size_t>(pixmap->stride);
            std::memcpy(to, pixels.samples.data() + static_cast<size_t>(y) * row, row);
            if (alpha)
                premultiply(to, pixels.width);
        }
        image = fz_new_image_from_pixmap(ctx, pixmap, nullptr);
    }
    fz_always(ctx) fz_drop_pixmap(ctx, pixmap);
    fz_catch(ctx) fz_rethrow(ctx);
    return image;
}

} // namespace

} // namespace xps2img

// No C++ object is alive where a MuPDF error leaves this function: it throws
// only once the decoded pixels are gone.
extern "C" fz_image* __wrap_fz_new_image_from_buffer(fz_context* ctx, fz_buffer* buffer)
{
    unsigned char* data = nullptr;
    const size_t size = fz_buffer_storage(ctx, buffer, &data);
    if (!xps2img::looksLikeJxr(std::string_view(reinterpret_cast<const char*>(data), size)))
        return __real_fz_new_image_from_buffer(ctx, buffer);
    fz_image* image = nullptr;
    int failed = 0; // MuPDF's error code, when it failed
    char why[256] = "";
    {
        xps2img::Decoded decoded =
            xps2img::decode(std::string_view(reinterpret_cast<const char*>(data), size));
        if (decoded.noMemory) {
            xps2img::MemoryBudget::noteRefusedOnThisThread();
            failed = FZ_ERROR_MEMORY;
            std::snprintf(why, sizeof why, "not enough memory to decode a JPEG XR image");
        } else if (!decoded.ok) {
            fz_warn(ctx, "cannot decode a JPEG XR image: %s", decoded.message.c_str());
        } else {
            if (!decoded.message.empty())
                fz_warn(ctx, "JPEG XR image: %s", decoded.message.c_str());
            fz_try(ctx) image = xps2img::imageOf(ctx, decoded.pixels);
            fz_catch(ctx)
            {
                failed = fz_caught(ctx);
                std::snprintf(why, sizeof why, "%s", fz_caught_message(ctx));
            }
        }
    }
    if (failed != 0)
        fz_throw(ctx, failed, "%s", why);
    // Left to MuPDF as it is: it says it cannot draw it, and leaves it out.
    return image ? image : __real_fz_new_image_from_buffer(ctx, buffer);
}
