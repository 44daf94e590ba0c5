#pragma once

// -f pdf: the document's pages written as one PDF, each told to the run's log.

#include "base/Options.h"
#include "render/Pipeline.h"
#include "render/RunState.h"

#include <string>

namespace xps2img {

// Writes the pages of document that it selects as one PDF, OUTDIR/pdfName:
// drawn by MuPDF's PDF device (text as text, its fonts embedded), each page at
// its exact size, with the pages' links, the document's outline and the
// package's core properties. A page that fails, or that options.blankPages
// names, is a blank page of its size there, reported as failed; the file is
// written complete or not at all. Each page's start and end go to run.log as
// it is added to the PDF (so the supervisor's time budget is the page's); the
// file gets its name at the end, and when it cannot be written the document
// fails (exit code 4). Failures are counted in run as for images.
void writePdf(RunState& run, const Document& document);

} // namespace xps2img
