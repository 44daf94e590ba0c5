#pragma once

#include "Diagnostics.h"
#include "DocumentLog.h"
#include "Locks.h"
#include "MemoryBudget.h"
#include "MuPdf.h"
#include "Options.h"

#include <memory>

namespace xps2img {

class WorkerSet;

// Converts the documents of one run, one after the other, with one MuPDF
// context, one set of workers and their glyph caches for all of them.
class Converter {
public:
    // run: the run's options (the memory budget is the whole run's).
    Converter(Reporter& reporter, const Options& run);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Renders the pages that options select of options.input into OUTDIR and
    // returns the exit code (ExitCode.h). Throws UsageError for a page list
    // that does not fit the document; reports every other failure through
    // the reporter and log.
    struct RunSoFar {
        int worst = 0;            // the worst exit code of the documents before
        size_t documentsLeft = 0; // after this one
    };
    int convert(const Options& options, DocumentLog& log, const RunSoFar& soFar);

private:
    Reporter& m_reporter;
    MemoryBudget m_budget;
    Locks m_locks;
    ContextPtr m_main;
    std::unique_ptr<WorkerSet> m_workers;
};

} // namespace xps2img
