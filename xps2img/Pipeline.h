#pragma once

#include "Locks.h"
#include "Package.h"
#include "PageSizes.h"
#include "RunState.h"

#include <vector>

namespace xps2img {

// The document as the pipeline reads it: the main context and its document,
// the pages to render and their exact sizes (empty when unknown).
struct Document {
    fz_context* ctx = nullptr;
    fz_document* doc = nullptr;
    const char* path = nullptr;          // for the other document threads (InputFile)
    ContextMessages* messages = nullptr; // the main context's
    const std::vector<int>* pages = nullptr;
    const std::vector<PageSize>* sizes = nullptr;
    const DocumentSource* source = nullptr; // what every document thread opens
};

// Renders every page with up to `workers` worker threads. The main thread,
// and one more document thread for every eight workers, each on a document of
// its own, turn pages into display lists; the workers render and encode them.
// However few threads can be started, the same path runs: fewer workers, or
// none, when the main thread then does their work between pages. Failures are
// reported and counted in run; throws std::bad_alloc when not even one worker
// can be set up.
void renderPages(RunState& run, Locks& locks, const Document& document, size_t workers);

} // namespace xps2img
