#pragma once

// Gradients as PDF shadings, which MuPDF's PDF device does not write.

#include "base/MuPdf.h"

#include <mupdf/pdf.h>

namespace xps2img {

// Writes shade (under ctm, filling area of the page) through pdf, MuPDF's
// PDF device writing into doc, as a PDF shading: an axial or radial one
// with a sampled function of its colours and its extends, and where its
// stops are not opaque a soft mask of the same shading of its alpha. The PDF device
// cannot say "sh", so it is handed a one-pixel image standing for the area,
// and the image's object then becomes a form that paints the shading. False,
// with nothing written, for a shade that cannot be said so (a mesh, colours
// other than grey or RGB): the caller draws it some other way. MuPDF's errors
// are thrown.
// masked: an opacity mask is in force.
bool writeShading(fz_context* ctx, fz_device* pdf, pdf_document* doc, fz_shade* shade,
                  fz_matrix ctm, float alpha, fz_color_params params, fz_rect area, bool masked);

} // namespace xps2img
