#pragma once

// The PDF's images, once they are all in: each image once, however often
// the pages draw it, and read as the raster reads it.

#include "base/MuPdf.h"

#include <mupdf/pdf.h>

#include <cstddef>

namespace xps2img {

// MuPDF reads an image part anew for every brush that draws it, and its PDF
// writer adds each of those as an image of its own; this keeps the first of
// each and points the pages (and forms, and soft masks) at it, the others
// taken out. It also adds what the writer leaves out: the Decode array of an
// Adobe (inverted) CMYK JPEG, which the raster reads inverted, and
// /Interpolate on decoded images, which the raster smooths when it draws
// them larger than their pixels (a JPEG it does not). False, with
// MuPDF's message in caught, when MuPDF fails; the PDF is whole either way.
bool finishImages(fz_context* ctx, pdf_document* pdf, Caught* caught);

// Writes the samples of every image object from first on for PNG's Up
// predictor: an area of a page drawn as an image is mostly smooth, and its
// rows given as their difference from the row above deflate to a fraction.
// (A photograph does not gain so: the document's own images stay as they
// are.) MuPDF's errors are thrown.
void predictImages(fz_context* ctx, pdf_document* pdf, int first);

// Whether a JPEG's markers, before its scan, hold Adobe's APP14.
bool hasAdobeMarker(const unsigned char* jpeg, size_t size);

} // namespace xps2img
