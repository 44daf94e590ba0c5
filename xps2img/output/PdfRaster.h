#pragma once

// What the PDF cannot say drawn as an image: part of a page drawn by MuPDF's
// draw device at the output resolution and placed in the PDF as an image.

#include "base/MuPdf.h"

#include <mupdf/pdf.h>

#include <string>
#include <vector>

namespace xps2img {

// What a page's drawing into the PDF did with what MuPDF's PDF device cannot
// write: how many areas went in as images, and what was left out, each said
// once.
struct PdfDrawNotes {
    int rastered = 0;
    std::vector<std::string> lost;

    // Remembers what, unless it is said already; never throws.
    void lose(const char* what) noexcept;
};

// Draws list (in the page's space, points) into an image of area at
// pixelsPerPoint, transparent where list draws nothing, and fills it into
// target at its place; nothing for an empty area or an image that stays
// transparent. A very large area is drawn at a lower resolution, not left out.
// The image's samples, in pdf (the document target writes), are written for
// a PNG predictor. MuPDF's errors are thrown (from inside a device's call, as
// MuPDF's own).
void drawAsImage(fz_context* ctx, fz_device* target, pdf_document* pdf, fz_display_list* list,
                 fz_rect area, float pixelsPerPoint);

// Clips target, MuPDF's PDF device, to area (in the device's space) under no
// transform of its own. It brings the transform the device tracks back to
// none, which the device's groups need: it writes a group's bounds as if no
// transform were in force.
void clipToArea(fz_context* ctx, fz_device* target, fz_rect area);
// A group of area on target inside such a clip, and its end with the clip's.
void beginGroupAt(fz_context* ctx, fz_device* target, fz_rect area, fz_colorspace* space,
                  int isolated, int knockout, int blend, float alpha);
void endGroupAt(fz_context* ctx, fz_device* target);

} // namespace xps2img
