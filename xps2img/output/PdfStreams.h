#pragma once

// The PDF's streams deflated on several threads before it is written.

#include "base/MuPdf.h"

#include <mupdf/pdf.h>

#include <cstddef>

namespace xps2img {

// Deflates every stream of the PDF that has no filter yet (page contents,
// fonts, ToUnicode maps), on up to `threads` threads at once, so that MuPDF's
// writer, which would deflate them one after the other, only copies them. A
// stream written for a PNG predictor is deflated even when that saves nothing,
// as only FlateDecode reads the predictor.
// False, with MuPDF's message in caught, when MuPDF fails; the streams it did
// not reach are then left as they were, for the writer to deflate.
bool deflateStreams(fz_context* ctx, pdf_document* pdf, size_t threads, Caught* caught);

} // namespace xps2img
