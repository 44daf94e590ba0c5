#pragma once

// A device in front of MuPDF's PDF device, for what that device would drop
// or get wrong.

#include "base/MuPdf.h"
#include "output/PdfRaster.h"

#include <mupdf/pdf.h>

namespace xps2img {

// A device that hands everything to pdf, MuPDF's PDF device, except what that
// device cannot write:
// - shadings (gradients), which it drops: written as PDF shadings where PDF
//   can say them (PdfShading.h), else drawn as images like tiles;
// - tiles (tiled image and visual brushes), which it drops, and clips to a
//   stroke, which it writes as clips to the path: drawn as an image at
//   pixelsPerPoint, clipped to the area they fill (the clips themselves stay
//   in the PDF);
// - elements under a transform that is not finite, which the raster leaves
//   out too: left out, and a clip under one hides what it clips;
// - elements under a transform PDF numbers cannot carry (near singular, or
//   beyond what a reader parses), which would throw the PDF device's own
//   transforms off for the rest of the page: drawn as an image;
// - text in a font the PDF device cannot embed: drawn as an image.
// page is the page's area in the device's space. What goes in as an image, or
// is lost, is counted in notes. The caller closes and drops pdf after this
// device.
struct PdfFallbackSetup {
    pdf_document* pdf = nullptr; // the one pdf writes
    float pixelsPerPoint = 1;
    PdfDrawNotes* notes = nullptr;
};
fz_device* newPdfFallbackDevice(fz_context* ctx, fz_device* pdf, fz_rect page,
                                const PdfFallbackSetup& setup);

} // namespace xps2img
