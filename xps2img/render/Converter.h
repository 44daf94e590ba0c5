#pragma once

// One document's conversion in a render process: opened, checked, rendered.

#include "base/Locks.h"
#include "base/MemoryBudget.h"
#include "base/MuPdf.h"
#include "base/Options.h"
#include "report/Diagnostics.h"
#include "report/PageLog.h"

#include <atomic>
#include <memory>

namespace xps2img {

class WorkerSet;

// What a render process is handed by its supervisor, already open.
struct RenderInput {
    std::string path;                         // the document (a /proc/self/fd name)
    RenderReportPipe* handOver = nullptr;     // where the files' bytes go
    const std::atomic<bool>* drain = nullptr; // set: start no new page
    int spreadSlot = -1;                      // of the processes of a spread (Spread.h)
};

// Converts one document in a render process: one MuPDF context, one set of
// workers and their glyph caches.
class Converter {
public:
    // run: the render process's options (its threads and MuPDF's budget).
    Converter(Reporter& reporter, const Options& run);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Renders the pages that options select of options.input (opened as
    // given.path) into OUTDIR and returns the exit code (ExitCode.h). Throws
    // UsageError for a page list that does not fit the document; reports
    // every other failure through the reporter and log.
    int convert(const Options& options, const RenderInput& given, PageLog& log);

private:
    Reporter& m_reporter;
    MemoryBudget m_budget;
    Locks m_locks;
    ContextPtr m_main;
    std::unique_ptr<WorkerSet> m_workers;
};

} // namespace xps2img
