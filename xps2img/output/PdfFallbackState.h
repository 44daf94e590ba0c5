#pragma once

// What the pieces of the device in front of MuPDF's PDF device share
// (PdfFallback.h): its state, the clips it keeps, how it judges transforms,
// and how it draws an element as an image.

#include "output/PdfRaster.h"

#include <mupdf/pdf.h>

#include <vector>

namespace xps2img::fallback {

// Beyond these a transform is drawn as an image: PDF readers take numbers of
// about this size at most, and the PDF device writes each transform as the
// one before it undone, which a near-singular one would ruin.
constexpr float kLargest = 1e6f;
constexpr float kSingular = 1e-6f;

// A clip passed on: the bounds of what may be drawn inside it, and whether
// it is a mask's, which holds one more of the PDF device's clips (below).
struct Clip {
    fz_rect bounds;
    bool mask;
};

struct Fallback {
    fz_device base;
    fz_device* target;
    pdf_document* pdf; // the one target writes
    float scale;
    PdfDrawNotes* notes;
    std::vector<Clip>* clips; // back(): the clip in force now
    // What is being recorded, to be drawn as an image of area at its end (a
    // tile, or what a stroke clips): depth counts the tiles and clips open
    // inside it, itself included. Nothing is drawn when it was under a
    // transform that is not finite; what names it if it cannot be drawn.
    fz_display_list* recording;
    fz_device* recorder;
    fz_rect area;
    int depth;
    bool leftOut;
    const char* what;
};

inline Fallback* fallbackOf(fz_device* device)
{
    return reinterpret_cast<Fallback*>(device);
}

enum class Transform { Fine, Unwritable, NotFinite };

bool finite(fz_rect r);
// How a transform, and an element's bounds under it, let it be written.
Transform judge(fz_matrix m);
Transform judge(fz_matrix m, fz_rect bounds);
// The bounds of what may be drawn now.
fz_rect currentClip(const Fallback* fallback);
void pushClip(fz_context* ctx, Fallback* fallback, fz_rect bounds, bool mask = false);

// Records an element into a display list and draws that as an image of the
// element's bounds inside the clip. A failure leaves the element out, named in
// the notes, and the page goes on.
template <class Record>
void drawElementAsImage(fz_context* ctx, Fallback* fallback, fz_rect bounds, const char* what,
                        const Record& record)
{
    const fz_rect area = fz_intersect_rect(bounds, currentClip(fallback));
    if (fz_is_empty_rect(area))
        return;
    fz_display_list* list = nullptr;
    fz_device* recorder = nullptr;
    fz_var(list);
    fz_var(recorder);
    fz_try(ctx)
    {
        list = fz_new_display_list(ctx, area);
        recorder = fz_new_list_device(ctx, list);
        record(recorder);
        fz_close_device(ctx, recorder);
        drawAsImage(ctx, fallback->target, fallback->pdf, list, area, fallback->scale);
        ++fallback->notes->rastered;
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, recorder);
        fz_drop_display_list(ctx, list);
    }
    fz_catch(ctx)
    {
        if (fz_caught(ctx) == FZ_ERROR_ABORT)
            fz_rethrow(ctx);
        fallback->notes->lose(what);
    }
}

// Masks, groups and tiles (PdfFallbackGroups.cpp).
void beginMask(fz_context* ctx, fz_device* device, fz_rect area, int luminosity,
               fz_colorspace* space, const float* background, fz_color_params params);
void endMask(fz_context* ctx, fz_device* device);
void beginGroup(fz_context* ctx, fz_device* device, fz_rect area, fz_colorspace* space,
                int isolated, int knockout, int blend, float alpha);
void endGroup(fz_context* ctx, fz_device* device);
int beginTile(fz_context* ctx, fz_device* device, fz_rect area, fz_rect view, float xstep,
              float ystep, fz_matrix ctm, int id);
void endTile(fz_context* ctx, fz_device* device);
// Starts recording what follows, to be drawn as an image of area.
void startRecording(fz_context* ctx, Fallback* fallback, fz_rect area, bool leftOut,
                    const char* what);
// One tile or clip more, or less, open in the recording; at none, the
// recording is drawn.
void deeper(Fallback* fallback);
void shallower(fz_context* ctx, Fallback* fallback);
// Drops what is being recorded, if anything.
void dropRecording(fz_context* ctx, Fallback* fallback);

} // namespace xps2img::fallback
