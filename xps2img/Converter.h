#pragma once

#include "Diagnostics.h"
#include "Options.h"

namespace xps2img {

// Renders the pages that options select into OUTDIR and returns the exit code
// (ExitCode.h). Throws UsageError for a page list that does not fit the
// document; reports every other failure through reporter.
int convert(const Options& options, Reporter& reporter);

} // namespace xps2img
