// The device in front of MuPDF's PDF device: it keeps the bounds of the
// clips it passes on, draws what the PDF device drops (shadings, tiles) as
// images inside them, and keeps transforms the PDF device cannot write away
// from it. MuPDF calls it from inside its own frames, so its frames hold
// nothing with a destructor where MuPDF may throw.
#include "output/PdfFallback.h"

#include "output/PdfFallbackState.h"
#include "output/PdfShading.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace xps2img {

namespace fallback {

bool finite(fz_rect r)
{
    return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

Transform judge(fz_matrix m)
{
    const float all[] = {m.a, m.b, m.c, m.d, m.e, m.f};
    for (const float value : all)
        if (!std::isfinite(value))
            return Transform::NotFinite;
    const float size = std::max({std::abs(m.a), std::abs(m.b), std::abs(m.c), std::abs(m.d)});
    const float determinant = m.a * m.d - m.b * m.c;
    if (size > kLargest || std::abs(m.e) > kLargest || std::abs(m.f) > kLargest ||
        std::abs(determinant) <= kSingular * size * size)
        return Transform::Unwritable;
    return Transform::Fine;
}

Transform judge(fz_matrix m, fz_rect bounds)
{
    const Transform transform = judge(m);
    if (transform != Transform::Fine || fz_is_infinite_rect(bounds))
        return transform;
    if (!finite(bounds))
        return Transform::NotFinite;
    const float all[] = {bounds.x0, bounds.y0, bounds.x1, bounds.y1};
    for (const float value : all)
        if (std::abs(value) > kLargest)
            return Transform::Unwritable;
    return Transform::Fine;
}

fz_rect currentClip(const Fallback* fallback)
{
    return fallback->clips->back().bounds;
}

void pushClip(fz_context* ctx, Fallback* fallback, fz_rect bounds, bool mask)
{
    bool failed = false;
    try {
        const fz_rect inside = finite(bounds) || fz_is_infinite_rect(bounds)
                                   ? fz_intersect_rect(currentClip(fallback), bounds)
                                   : fz_empty_rect;
        fallback->clips->push_back({inside, mask});
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    if (failed)
        fz_throw(ctx, FZ_ERROR_MEMORY, "not enough memory for the page's clips");
}

} // namespace fallback

namespace {

using namespace fallback;

// Passes an element on, draws it as an image, or leaves it out, as its
// transform and bounds allow.
template <class Forward>
void element(fz_context* ctx, fz_device* device, fz_matrix ctm, fz_rect bounds, const char* what,
             const Forward& forward)
{
    Fallback* fallback = fallbackOf(device);
    if (fallback->recorder)
        return forward(fallback->recorder);
    switch (judge(ctm, bounds)) {
    case Transform::Fine:
        return forward(fallback->target);
    case Transform::Unwritable:
        return drawElementAsImage(ctx, fallback, bounds, what, forward);
    case Transform::NotFinite:
        return; // as the raster leaves it out
    }
}

// A clip that hides everything, for one under a transform that is not finite.
void clipEverything(fz_context* ctx, Fallback* fallback, fz_rect scissor)
{
    pushClip(ctx, fallback, fz_empty_rect);
    fz_path* nothing = fz_new_path(ctx);
    fz_try(ctx)
    {
        fz_moveto(ctx, nothing, 0, 0);
        fz_closepath(ctx, nothing);
        fz_clip_path(ctx, fallback->target, nothing, 0, fz_identity, scissor);
    }
    fz_always(ctx) fz_drop_path(ctx, nothing);
    fz_catch(ctx) fz_rethrow(ctx);
}

// Passes a clip on with its bounds kept, or, where the PDF cannot say it (a
// clip to a stroke, as PDF clips only to the inside of a path, or one under a
// transform PDF numbers cannot carry), records everything from the clip to
// its pop and draws that as an image. One under a transform that is not
// finite clips everything away, as the raster draws nothing inside it.
template <class Forward>
void clip(fz_context* ctx, fz_device* device, fz_matrix ctm, fz_rect bounds, fz_rect scissor,
          bool stroke, const Forward& forward)
{
    Fallback* fallback = fallbackOf(device);
    if (!fallback->recorder) {
        const Transform transform = judge(ctm, bounds);
        if (transform == Transform::NotFinite)
            return clipEverything(ctx, fallback, scissor);
        if (transform == Transform::Fine && !stroke) {
            pushClip(ctx, fallback, bounds);
            return forward(fallback->target);
        }
        startRecording(ctx, fallback, fz_intersect_rect(currentClip(fallback), bounds), false,
                       stroke ? "what a stroke clips" : "what a clip holds");
    }
    forward(fallback->recorder);
    deeper(fallback);
}

void fillPath(fz_context* ctx, fz_device* device, const fz_path* path, int evenOdd, fz_matrix ctm,
              fz_colorspace* space, const float* color, float alpha, fz_color_params params)
{
    element(ctx, device, ctm, fz_bound_path(ctx, path, nullptr, ctm), "a path", [&](fz_device* to) {
        fz_fill_path(ctx, to, path, evenOdd, ctm, space, color, alpha, params);
    });
}

void strokePath(fz_context* ctx, fz_device* device, const fz_path* path,
                const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* space,
                const float* color, float alpha, fz_color_params params)
{
    element(ctx, device, ctm, fz_bound_path(ctx, path, stroke, ctm), "a line", [&](fz_device* to) {
        fz_stroke_path(ctx, to, path, stroke, ctm, space, color, alpha, params);
    });
}

void clipPath(fz_context* ctx, fz_device* device, const fz_path* path, int evenOdd, fz_matrix ctm,
              fz_rect scissor)
{
    clip(ctx, device, ctm, fz_bound_path(ctx, path, nullptr, ctm), scissor, false,
         [&](fz_device* to) { fz_clip_path(ctx, to, path, evenOdd, ctm, scissor); });
}

void clipStrokePath(fz_context* ctx, fz_device* device, const fz_path* path,
                    const fz_stroke_state* stroke, fz_matrix ctm, fz_rect scissor)
{
    clip(ctx, device, ctm, fz_bound_path(ctx, path, stroke, ctm), scissor, true,
         [&](fz_device* to) { fz_clip_stroke_path(ctx, to, path, stroke, ctm, scissor); });
}

// Text the PDF device refuses (a font it cannot embed) is drawn as an image.
template <class Forward>
void text(fz_context* ctx, fz_device* device, const fz_text* text, fz_matrix ctm,
          const fz_stroke_state* stroke, const Forward& forward)
{
    const fz_rect bounds = fz_bound_text(ctx, text, stroke, ctm);
    element(ctx, device, ctm, bounds, "text", [&](fz_device* to) {
        Fallback* fallback = fallbackOf(device);
        if (to != fallback->target)
            return forward(to);
        fz_try(ctx) forward(to);
        fz_catch(ctx)
        {
            if (fz_caught(ctx) == FZ_ERROR_ABORT)
                fz_rethrow(ctx);
            drawElementAsImage(ctx, fallback, bounds, "text", forward);
        }
    });
}

void fillText(fz_context* ctx, fz_device* device, const fz_text* glyphs, fz_matrix ctm,
              fz_colorspace* space, const float* color, float alpha, fz_color_params params)
{
    text(ctx, device, glyphs, ctm, nullptr,
         [&](fz_device* to) { fz_fill_text(ctx, to, glyphs, ctm, space, color, alpha, params); });
}

void strokeText(fz_context* ctx, fz_device* device, const fz_text* glyphs,
                const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* space,
                const float* color, float alpha, fz_color_params params)
{
    text(ctx, device, glyphs, ctm, stroke, [&](fz_device* to) {
        fz_stroke_text(ctx, to, glyphs, stroke, ctm, space, color, alpha, params);
    });
}

void clipText(fz_context* ctx, fz_device* device, const fz_text* glyphs, fz_matrix ctm,
              fz_rect scissor)
{
    clip(ctx, device, ctm, fz_bound_text(ctx, glyphs, nullptr, ctm), scissor, false,
         [&](fz_device* to) { fz_clip_text(ctx, to, glyphs, ctm, scissor); });
}

void clipStrokeText(fz_context* ctx, fz_device* device, const fz_text* glyphs,
                    const fz_stroke_state* stroke, fz_matrix ctm, fz_rect scissor)
{
    clip(ctx, device, ctm, fz_bound_text(ctx, glyphs, stroke, ctm), scissor, true,
         [&](fz_device* to) { fz_clip_stroke_text(ctx, to, glyphs, stroke, ctm, scissor); });
}

void ignoreText(fz_context* ctx, fz_device* device, const fz_text* glyphs, fz_matrix ctm)
{
    element(ctx, device, ctm, fz_bound_text(ctx, glyphs, nullptr, ctm), "text",
            [&](fz_device* to) { fz_ignore_text(ctx, to, glyphs, ctm); });
}

fz_rect unitBounds(fz_matrix ctm)
{
    return fz_transform_rect(fz_unit_rect, ctm);
}

// Whether an opacity mask is in force.
bool masked(const Fallback* fallback)
{
    return std::any_of(fallback->clips->begin(), fallback->clips->end(),
                       [](const Clip& clip) { return clip.mask; });
}

// An image with a soft mask of its own (alpha) drops the opacity mask in
// force in a PDF reader: under one, each image goes into a group of its own,
// which the opacity mask then masks.
void fillImage(fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm, float alpha,
               fz_color_params params)
{
    element(ctx, device, ctm, unitBounds(ctm), "an image", [&](fz_device* to) {
        const bool grouped = to == fallbackOf(device)->target && masked(fallbackOf(device));
        if (grouped)
            beginGroupAt(ctx, to, unitBounds(ctm), nullptr, 1, 0, FZ_BLEND_NORMAL, 1);
        fz_fill_image(ctx, to, image, ctm, alpha, params);
        if (grouped)
            endGroupAt(ctx, to);
    });
}

void fillImageMask(fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm,
                   fz_colorspace* space, const float* color, float alpha, fz_color_params params)
{
    element(ctx, device, ctm, unitBounds(ctm), "an image", [&](fz_device* to) {
        fz_fill_image_mask(ctx, to, image, ctm, space, color, alpha, params);
    });
}

void clipImageMask(fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm,
                   fz_rect scissor)
{
    clip(ctx, device, ctm, unitBounds(ctm), scissor, false,
         [&](fz_device* to) { fz_clip_image_mask(ctx, to, image, ctm, scissor); });
}

// The PDF device drops shadings: each is written as a PDF shading where PDF
// can say it, else drawn as an image of the clip it fills (over what a
// shading that failed half way left).
bool shadedNatively(fz_context* ctx, Fallback* fallback, fz_shade* shade, fz_matrix ctm,
                    float alpha, fz_color_params params, fz_rect area)
{
    bool written[1] = {false}; // in memory, as fz_try's longjmp would clobber a register
    fz_try(ctx) written[0] = writeShading(ctx, fallback->target, fallback->pdf, shade, ctm, alpha,
                                          params, area, masked(fallback));
    fz_catch(ctx)
    {
        if (fz_caught(ctx) == FZ_ERROR_ABORT)
            fz_rethrow(ctx);
    }
    return written[0];
}

void fillShade(fz_context* ctx, fz_device* device, fz_shade* shade, fz_matrix ctm, float alpha,
               fz_color_params params)
{
    Fallback* fallback = fallbackOf(device);
    auto record = [&](fz_device* to) { fz_fill_shade(ctx, to, shade, ctm, alpha, params); };
    if (fallback->recorder)
        return record(fallback->recorder);
    const Transform transform = judge(ctm);
    if (transform == Transform::NotFinite)
        return;
    const fz_rect bounds = fz_bound_shade(ctx, shade, ctm);
    if (transform == Transform::Fine &&
        shadedNatively(ctx, fallback, shade, ctm, alpha, params,
                       fz_intersect_rect(bounds, currentClip(fallback))))
        return;
    drawElementAsImage(ctx, fallback, bounds, "a gradient", record);
}

void popClip(fz_context* ctx, fz_device* device)
{
    Fallback* fallback = fallbackOf(device);
    if (fallback->recorder) {
        fz_pop_clip(ctx, fallback->recorder);
        return shallower(ctx, fallback);
    }
    const bool mask = fallback->clips->size() > 1 && fallback->clips->back().mask;
    if (fallback->clips->size() > 1)
        fallback->clips->pop_back();
    fz_pop_clip(ctx, fallback->target);
    if (mask)
        fz_pop_clip(ctx, fallback->target);
}

void renderFlags(fz_context* ctx, fz_device* device, int set, int clear)
{
    Fallback* fallback = fallbackOf(device);
    fz_render_flags(ctx, fallback->recorder ? fallback->recorder : fallback->target, set, clear);
}

void setDefaultColorspaces(fz_context* ctx, fz_device* device, fz_default_colorspaces* spaces)
{
    Fallback* fallback = fallbackOf(device);
    fz_set_default_colorspaces(ctx, fallback->recorder ? fallback->recorder : fallback->target,
                               spaces);
}

void closeDevice(fz_context* ctx, fz_device* device)
{
    Fallback* fallback = fallbackOf(device);
    if (fallback->recorder)
        fallback->notes->lose(fallback->what);
    dropRecording(ctx, fallback);
}

void dropDevice(fz_context* ctx, fz_device* device)
{
    Fallback* fallback = fallbackOf(device);
    dropRecording(ctx, fallback);
    delete fallback->clips;
    fallback->clips = nullptr;
}

void connect(fz_device* device)
{
    device->close_device = closeDevice;
    device->drop_device = dropDevice;
    device->fill_path = fillPath;
    device->stroke_path = strokePath;
    device->clip_path = clipPath;
    device->clip_stroke_path = clipStrokePath;
    device->fill_text = fillText;
    device->stroke_text = strokeText;
    device->clip_text = clipText;
    device->clip_stroke_text = clipStrokeText;
    device->ignore_text = ignoreText;
    device->fill_shade = fillShade;
    device->fill_image = fillImage;
    device->fill_image_mask = fillImageMask;
    device->clip_image_mask = clipImageMask;
    device->pop_clip = popClip;
    device->begin_mask = beginMask;
    device->end_mask = endMask;
    device->begin_group = beginGroup;
    device->end_group = endGroup;
    device->begin_tile = beginTile;
    device->end_tile = endTile;
    device->render_flags = renderFlags;
    device->set_default_colorspaces = setDefaultColorspaces;
}

} // namespace

fz_device* newPdfFallbackDevice(fz_context* ctx, fz_device* pdf, fz_rect page,
                                const PdfFallbackSetup& setup)
{
    std::vector<Clip>* clips = new (std::nothrow) std::vector<Clip>;
    bool ready = clips != nullptr;
    if (ready) {
        try {
            clips->push_back({page, false});
        } catch (const std::bad_alloc&) {
            ready = false;
        }
    }
    if (!ready) {
        delete clips;
        fz_throw(ctx, FZ_ERROR_MEMORY, "not enough memory for the page's clips");
    }
    fz_device* device = nullptr;
    fz_try(ctx) device = fz_new_device_of_size(ctx, sizeof(Fallback));
    fz_catch(ctx)
    {
        delete clips;
        fz_rethrow(ctx);
    }
    Fallback* fallback = fallbackOf(device);
    fallback->target = pdf;
    fallback->pdf = setup.pdf;
    fallback->scale = setup.pixelsPerPoint;
    fallback->notes = setup.notes;
    fallback->clips = clips;
    connect(device);
    return device;
}

} // namespace xps2img
