#pragma once

#include "base/Locks.h"
#include "package/DocumentSource.h"
#include "package/PageSizes.h"
#include "render/RunState.h"

#include <memory>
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
    // What every document thread opens. Streamed, the check goes on beside
    // the rendering (DocumentSource::asIs), and the sizes come from it, page
    // by page.
    const DocumentSource* source = nullptr;
};

class Worker;

// The workers of a run, kept from document to
// document: a run of many small documents starts their contexts and fills
// their glyph caches once, not once per document.
class WorkerSet {
public:
    WorkerSet(Locks& locks, fz_context* main);
    ~WorkerSet();
    WorkerSet(const WorkerSet&) = delete;
    WorkerSet& operator=(const WorkerSet&) = delete;

    // Up to `wanted` workers, made as needed, each attached to run; fewer
    // when no more can be made, none only when not even one can.
    std::vector<Worker*> attach(RunState& run, size_t wanted);

private:
    Locks& m_locks;
    fz_context* m_main;
    std::vector<std::unique_ptr<Worker>> m_workers;
};

// Renders every page with up to `workers` worker threads. The main thread,
// and one more document thread for every eight workers, each on a document of
// its own, turn pages into display lists; the workers render and encode them.
// However few threads can be started, the same path runs: fewer workers, or
// none, when the main thread then does their work between pages. Failures are
// reported and counted in run; throws std::bad_alloc when not even one worker
// can be set up.
void renderPages(RunState& run, WorkerSet& workers, const Document& document, size_t wanted);

} // namespace xps2img
