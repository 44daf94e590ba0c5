// Part of a page drawn as an image for the PDF: the display list drawn by
// MuPDF's draw device onto a transparent pixmap of the area, then split into
// its colour (no longer premultiplied) and its alpha, the soft mask a PDF
// image takes.
#include "output/PdfRaster.h"

#include "output/PdfImages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace xps2img {

namespace {

// About 100 MB of pixels at most for one area (an A3 page at 300 dpi is 17
// million); a larger area is drawn at a lower resolution.
constexpr double kMostPixels = 25e6;

enum class Coverage { None, Partial, Full };

Coverage coverageOf(const fz_pixmap* pixmap)
{
    bool any = false;
    bool all = true;
    for (int y = 0; y < pixmap->h; ++y) {
        const unsigned char* row = pixmap->samples + y * pixmap->stride;
        for (int x = 0; x < pixmap->w; ++x) {
            const unsigned char alpha = row[x * pixmap->n + pixmap->n - 1];
            any = any || alpha != 0;
            all = all && alpha == 255;
        }
    }
    return !any ? Coverage::None : all ? Coverage::Full : Coverage::Partial;
}

// The colour of drawn (premultiplied, with alpha) as it is under its alpha,
// into colour (the same size, no alpha), and the alpha into alpha (grey).
void split(const fz_pixmap* drawn, fz_pixmap* colour, fz_pixmap* alpha)
{
    const int components = drawn->n - 1;
    for (int y = 0; y < drawn->h; ++y) {
        const unsigned char* in = drawn->samples + y * drawn->stride;
        unsigned char* out = colour->samples + y * colour->stride;
        unsigned char* mask = alpha ? alpha->samples + y * alpha->stride : nullptr;
        for (int x = 0; x < drawn->w; ++x, in += drawn->n, out += components) {
            const unsigned a = in[components];
            for (int c = 0; c < components; ++c)
                out[c] =
                    a == 0 ? 0
                           : static_cast<unsigned char>(std::min(255u, (in[c] * 255u + a / 2) / a));
            if (mask)
                mask[x] = static_cast<unsigned char>(a);
        }
    }
}

fz_irect pixelBox(fz_rect area, float scale)
{
    return fz_round_rect(fz_transform_rect(area, fz_scale(scale, scale)));
}

// The scale at which area fits in kMostPixels.
float fittingScale(fz_rect area, float scale)
{
    const fz_irect box = pixelBox(area, scale);
    const double pixels = double(box.x1 - box.x0) * double(box.y1 - box.y0);
    return pixels <= kMostPixels ? scale
                                 : static_cast<float>(scale * std::sqrt(kMostPixels / pixels));
}

// The image of drawn: its colour with its alpha as the soft mask, none when opaque.
fz_image* imageOf(fz_context* ctx, fz_pixmap* drawn, Coverage coverage)
{
    const fz_irect box = fz_pixmap_bbox(ctx, drawn);
    fz_pixmap* colour = nullptr;
    fz_pixmap* alpha = nullptr;
    fz_image* mask = nullptr;
    fz_image* image = nullptr;
    fz_var(colour);
    fz_var(alpha);
    fz_var(mask);
    fz_try(ctx)
    {
        colour = fz_new_pixmap_with_bbox(ctx, drawn->colorspace, box, nullptr, 0);
        if (coverage == Coverage::Partial)
            alpha = fz_new_pixmap_with_bbox(ctx, fz_device_gray(ctx), box, nullptr, 0);
        split(drawn, colour, alpha);
        if (alpha)
            mask = fz_new_image_from_pixmap(ctx, alpha, nullptr);
        image = fz_new_image_from_pixmap(ctx, colour, mask);
    }
    fz_always(ctx)
    {
        fz_drop_image(ctx, mask);
        fz_drop_pixmap(ctx, alpha);
        fz_drop_pixmap(ctx, colour);
    }
    fz_catch(ctx) fz_rethrow(ctx);
    return image;
}

} // namespace

void PdfDrawNotes::lose(const char* what) noexcept
{
    try {
        if (std::find(lost.begin(), lost.end(), what) == lost.end())
            lost.emplace_back(what);
    } catch (...) {
        // Without memory for the note the page is still drawn.
    }
}

namespace {

// Draws list into an image of box, in pixels at scale, filled into target.
void drawBox(fz_context* ctx, fz_device* target, pdf_document* pdf, fz_display_list* list,
             const fz_irect box, const float scale)
{
    fz_pixmap* drawn = nullptr;
    fz_device* draw = nullptr;
    fz_image* image = nullptr;
    fz_var(drawn);
    fz_var(draw);
    fz_var(image);
    fz_try(ctx)
    {
        drawn = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 1);
        fz_clear_pixmap(ctx, drawn);
        draw = fz_new_draw_device(ctx, fz_scale(scale, scale), drawn);
        fz_run_display_list(ctx, list, draw, fz_identity, fz_infinite_rect, nullptr);
        fz_close_device(ctx, draw);
        const Coverage coverage = coverageOf(drawn);
        if (coverage != Coverage::None) {
            image = imageOf(ctx, drawn, coverage);
            const fz_matrix place = fz_make_matrix(static_cast<float>(box.x1 - box.x0) / scale, 0,
                                                   0, static_cast<float>(box.y1 - box.y0) / scale,
                                                   static_cast<float>(box.x0) / scale,
                                                   static_cast<float>(box.y0) / scale);
            // An image's own soft mask takes the place of the one in force
            // (an opacity mask around it), which a group keeps.
            const bool grouped = coverage == Coverage::Partial;
            if (grouped)
                beginGroupAt(ctx, target, fz_transform_rect(fz_unit_rect, place), nullptr, 1, 0,
                             FZ_BLEND_NORMAL, 1);
            const int first = pdf_xref_len(ctx, pdf);
            fz_fill_image(ctx, target, image, place, 1, fz_default_color_params);
            predictImages(ctx, pdf, first);
            if (grouped)
                endGroupAt(ctx, target);
        }
    }
    fz_always(ctx)
    {
        fz_drop_image(ctx, image);
        fz_drop_device(ctx, draw);
        fz_drop_pixmap(ctx, drawn);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

} // namespace

void clipToArea(fz_context* ctx, fz_device* target, fz_rect area)
{
    fz_path* path = fz_new_path(ctx);
    fz_try(ctx)
    {
        fz_rectto(ctx, path, area.x0, area.y0, area.x1, area.y1);
        fz_clip_path(ctx, target, path, 0, fz_identity, fz_infinite_rect);
    }
    fz_always(ctx) fz_drop_path(ctx, path);
    fz_catch(ctx) fz_rethrow(ctx);
}

void beginGroupAt(fz_context* ctx, fz_device* target, fz_rect area, fz_colorspace* space,
                  int isolated, int knockout, int blend, float alpha)
{
    clipToArea(ctx, target, area);
    fz_begin_group(ctx, target, area, space, isolated, knockout, blend, alpha);
}

void endGroupAt(fz_context* ctx, fz_device* target)
{
    fz_end_group(ctx, target);
    fz_pop_clip(ctx, target);
}

void drawAsImage(fz_context* ctx, fz_device* target, pdf_document* pdf, fz_display_list* list,
                 fz_rect area, float pixelsPerPoint)
{
    if (fz_is_empty_rect(area) || fz_is_infinite_rect(area))
        return;
    const float scale = fittingScale(area, pixelsPerPoint);
    const fz_irect box = pixelBox(area, scale);
    if (!fz_is_empty_irect(box))
        drawBox(ctx, target, pdf, list, box, scale);
}

} // namespace xps2img
