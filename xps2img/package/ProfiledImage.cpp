#include "package/ProfiledImage.h"

#include "base/MuPdf.h"
#include "package/IccColor.h"
#include "package/ImageProfiles.h"
#include "package/JxrImage.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace xps2img {

namespace {

// The image's pixels as MuPDF decodes them; nullptr with the reason in why.
PixmapPtr decoded(fz_context* ctx, std::string_view bytes, std::string& why)
{
    Caught caught;
    fz_buffer* buffer = nullptr;
    fz_image* image = nullptr;
    fz_pixmap* pixmap = nullptr;
    bool tooLarge = false;
    const bool ok = tryMuPdf(ctx, &caught, [&] {
        buffer = fz_new_buffer_from_shared_data(
            ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        image = fz_new_image_from_buffer(ctx, buffer);
        tooLarge =
            static_cast<size_t>(image->w) * static_cast<size_t>(image->h) > kMaxConvertedPixels;
        if (!tooLarge)
            pixmap = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
    });
    fz_drop_image(ctx, image);
    fz_drop_buffer(ctx, buffer);
    if (!ok)
        why = std::string("the image cannot be decoded: ") + caught.text;
    else if (tooLarge)
        why = "the image is too large to convert";
    return PixmapPtr(ctx, pixmap);
}

// One row of a pixmap, its colours no longer multiplied by their alpha
// (LittleCMS converts colours as they are).
void unmultiplied(const unsigned char* row, int width, int samples, bool alpha, unsigned char* out)
{
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(samples);
    std::copy(row, row + bytes, out);
    if (!alpha)
        return;
    for (size_t pixel = 0; pixel < bytes; pixel += static_cast<size_t>(samples)) {
        const unsigned opacity = out[pixel + static_cast<size_t>(samples) - 1];
        for (size_t c = 0; c + 1 < static_cast<size_t>(samples); ++c) {
            unsigned char& value = out[pixel + c];
            value = opacity == 0 ? 0
                                 : static_cast<unsigned char>(
                                       std::min(255u, (value * 255u + opacity / 2) / opacity));
        }
    }
}

// A grey image's converted RGB pixels as grey, when the profile kept every
// grey neutral, as a grey profile's white point does: a third of the size to
// encode and to carry into a PDF.
bool neutralToGrey(std::vector<unsigned char>& rgb)
{
    for (size_t at = 0; at < rgb.size(); at += 3)
        if (rgb[at] != rgb[at + 1] || rgb[at] != rgb[at + 2])
            return false;
    for (size_t at = 0; at < rgb.size(); at += 3)
        rgb[at / 3] = rgb[at];
    rgb.resize(rgb.size() / 3);
    return true;
}

} // namespace

bool imageThroughProfile(fz_context* ctx, std::string_view image, std::string_view profile,
                         std::string& png, std::string& message)
{
    const PixmapPtr pixmap = decoded(ctx, image, message);
    if (!pixmap)
        return false;
    const int width = pixmap->w;
    const int height = pixmap->h;
    const int samples = pixmap->n;
    const bool alpha = pixmap->alpha != 0;
    const int colorants = samples - pixmap->alpha - pixmap->s;
    std::string why;
    const std::unique_ptr<IccTransform> transform = IccTransform::openForImage(profile, alpha, why);
    if (!transform) {
        message = "its colour profile cannot be used (" + why + ")";
        return false;
    }
    if (pixmap->s != 0 || !transform->fitsImageOf(colorants)) {
        message = "its colour profile is not of its colours (the image has " +
                  std::to_string(colorants) + " a pixel, the profile " +
                  std::to_string(transform->channels()) + ")";
        return false;
    }
    const size_t outSamples = alpha ? 4 : 3;
    std::vector<unsigned char> row(static_cast<size_t>(width) * static_cast<size_t>(samples));
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) *
                                   outSamples);
    for (int y = 0; y < height; ++y) {
        unmultiplied(pixmap->samples + static_cast<ptrdiff_t>(y) * pixmap->stride, width, samples,
                     alpha, row.data());
        transform->toSrgb(row.data(),
                          rgb.data() +
                              static_cast<size_t>(y) * static_cast<size_t>(width) * outSamples,
                          static_cast<size_t>(width));
    }
    const bool grey = colorants == 1 && !alpha && neutralToGrey(rgb);
    png = encodePng(rgb.data(), width, height, grey ? 1 : static_cast<int>(outSamples));
    return true;
}

} // namespace xps2img
