// Masks, groups and tiles for the device in front of MuPDF's PDF device:
// masks passed on with what the PDF device gets wrong about them put right,
// tiles recorded and drawn as images.
#include "output/PdfFallbackState.h"

namespace xps2img::fallback {

// MuPDF's PDF device gets masks wrong twice over. It sets the soft mask in
// the graphics state around the masked content, not inside it, so that the
// mask held for the rest of the page: a clip around the whole, passed on
// before the mask, keeps it inside. And it writes the mask's content into a
// form of its own but keeps tracking the state the content leaves behind
// (transform, colour, alpha) as if it held for the masked content that
// follows, which then came out under the mask's transform and colours: a clip
// around the content, inside the form, makes the device restore its state
// (clipToArea, PdfRaster.h).
void beginMask(fz_context* ctx, fz_device* device, fz_rect area, int luminosity,
               fz_colorspace* space, const float* background, fz_color_params params)
{
    Fallback* fallback = fallbackOf(device);
    if (fallback->recorder)
        return fz_begin_mask(ctx, fallback->recorder, area, luminosity, space, background, params);
    area = fz_intersect_rect(finite(area) ? area : fz_infinite_rect, currentClip(fallback));
    clipToArea(ctx, fallback->target, area);
    fz_begin_mask(ctx, fallback->target, area, luminosity, space, background, params);
    clipToArea(ctx, fallback->target, area);
    pushClip(ctx, fallback, area); // what the mask's content may draw
}

// The mask, once drawn, clips what follows until its pop.
void endMask(fz_context* ctx, fz_device* device)
{
    Fallback* fallback = fallbackOf(device);
    if (fallback->recorder) {
        fz_end_mask(ctx, fallback->recorder);
        return deeper(fallback);
    }
    fz_pop_clip(ctx, fallback->target);
    if (fallback->clips->size() > 1)
        fallback->clips->pop_back();
    pushClip(ctx, fallback, fz_infinite_rect, true);
    fz_end_mask(ctx, fallback->target);
}

void beginGroup(fz_context* ctx, fz_device* device, fz_rect area, fz_colorspace* space,
                int isolated, int knockout, int blend, float alpha)
{
    Fallback* fallback = fallbackOf(device);
    fz_device* to = fallback->recorder ? fallback->recorder : fallback->target;
    if (fallback->recorder)
        return fz_begin_group(ctx, to, area, space, isolated, knockout, blend, alpha);
    if (!finite(area))
        area = currentClip(fallback);
    beginGroupAt(ctx, to, area, space, isolated, knockout, blend, alpha);
}

void endGroup(fz_context* ctx, fz_device* device)
{
    Fallback* fallback = fallbackOf(device);
    if (fallback->recorder)
        return fz_end_group(ctx, fallback->recorder);
    endGroupAt(ctx, fallback->target);
}

void dropRecording(fz_context* ctx, Fallback* fallback)
{
    fz_drop_device(ctx, fallback->recorder);
    fz_drop_display_list(ctx, fallback->recording);
    fallback->recorder = nullptr;
    fallback->recording = nullptr;
    fallback->depth = 0;
}

void startRecording(fz_context* ctx, Fallback* fallback, fz_rect area, bool leftOut,
                    const char* what)
{
    fallback->area = area;
    fallback->leftOut = leftOut;
    fallback->what = what;
    fallback->recording = fz_new_display_list(ctx, area);
    fz_try(ctx) fallback->recorder = fz_new_list_device(ctx, fallback->recording);
    fz_catch(ctx)
    {
        dropRecording(ctx, fallback);
        fz_rethrow(ctx);
    }
}

void deeper(Fallback* fallback)
{
    ++fallback->depth;
}

void shallower(fz_context* ctx, Fallback* fallback)
{
    if (--fallback->depth > 0)
        return;
    fz_try(ctx)
    {
        fz_close_device(ctx, fallback->recorder);
        if (!fallback->leftOut) {
            drawAsImage(ctx, fallback->target, fallback->pdf, fallback->recording, fallback->area,
                        fallback->scale);
            ++fallback->notes->rastered;
        }
    }
    fz_always(ctx) dropRecording(ctx, fallback);
    fz_catch(ctx)
    {
        if (fz_caught(ctx) == FZ_ERROR_ABORT)
            fz_rethrow(ctx);
        fallback->notes->lose(fallback->what);
    }
}

// The PDF device drops tiles: everything from a tile's start to its end is
// recorded and then drawn, tiled by the draw device, as an image of the clip
// the tiles fill.
int beginTile(fz_context* ctx, fz_device* device, fz_rect area, fz_rect view, float xstep,
              float ystep, fz_matrix ctm, int id)
{
    Fallback* fallback = fallbackOf(device);
    if (!fallback->recorder)
        startRecording(ctx, fallback, currentClip(fallback),
                       judge(ctm) == Transform::NotFinite || !finite(view), "a tiled brush");
    deeper(fallback);
    fz_begin_tile_id(ctx, fallback->recorder, area, view, xstep, ystep, ctm, id);
    return 0; // the caller draws the tile's content, to be recorded
}

void endTile(fz_context* ctx, fz_device* device)
{
    Fallback* fallback = fallbackOf(device);
    if (!fallback->recorder)
        return;
    fz_end_tile(ctx, fallback->recorder);
    shallower(ctx, fallback);
}

} // namespace xps2img::fallback
