#pragma once

#include "Options.h"
#include "Pipeline.h"
#include "RunState.h"

#include <string>

namespace xps2img {

// The PDF's name inside OUTDIR: PREFIX.pdf with -i, else the input's name
// without its extension ("report.xps" → "report.pdf").
std::string pdfName(const Options& options);

// Writes the pages of document that it selects as one PDF, OUTDIR/pdfName:
// drawn by MuPDF's PDF device (text as text, its fonts embedded), each page at
// its exact size, with the pages' links, the document's outline and the
// package's core properties. A page that fails, or that options.blankPages
// names, is a blank page of its size there, reported as failed; the file is
// written complete or not at all. Every page's end goes to run.log once the
// file has its name; failures are counted in run as for images.
void writePdf(RunState& run, const Document& document);

} // namespace xps2img
