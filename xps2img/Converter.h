#pragma once

#include "Diagnostics.h"
#include "DocumentLog.h"
#include "Locks.h"
#include "MuPdf.h"
#include "Options.h"

#include <memory>

namespace xps2img {

class WorkerSet;

// Converts the documents of one run, one after the other, with one MuPDF
// context, one set of workers and their glyph caches for all of them.
class Converter {
public:
    explicit Converter(Reporter& reporter);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Renders the pages that options select of options.input into OUTDIR and
    // returns the exit code (ExitCode.h). Throws UsageError for a page list
    // that does not fit the document; reports every other failure through
    // the reporter and log.
    int convert(const Options& options, DocumentLog& log);

private:
    Reporter& m_reporter;
    Locks m_locks;
    ContextPtr m_main;
    std::unique_ptr<WorkerSet> m_workers;
};

} // namespace xps2img
