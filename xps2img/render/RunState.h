#pragma once

// What every thread of a render process's conversion shares.

#include "base/Options.h"
#include "output/PageFile.h"
#include "report/Diagnostics.h"
#include "report/PageLog.h"

#include <atomic>

namespace xps2img {

// What every thread of one conversion shares.
struct RunState {
    RunState(const Options& givenOptions, RenderReportPipe& supervisor, Reporter& to)
        : options(givenOptions)
        , handOver(supervisor)
        , reporter(to)
    {
    }

    const Options& options;
    RenderReportPipe& handOver; // the files' bytes go to the supervisor, which writes them
    Reporter& reporter;
    std::atomic<bool> pageFailed{false};
    std::atomic<bool> outputFailed{false};
    std::atomic<bool> pagesSkipped{false}; // left unrendered after an output failure
    PageLog* log = nullptr;                // told of every page's start and end
    int padWidth = 0;                      // --pad: the page count's digits

    std::string outputName(int page) const
    {
        return xps2img::outputName(options.prefix, page, options.format, padWidth);
    }

    // OUTDIR/name, as the messages and the report name a file.
    std::string outputPath(const std::string& name) const { return options.outdir + "/" + name; }
    // The file of page (0: the PDF) named name, made by the supervisor.
    PageFile outputFile(int page, const std::string& name) const
    {
        return PageFile(handOver, page, outputPath(name));
    }

    const std::atomic<bool>* drain = nullptr; // set by the supervisor: no new page

    // Once the output cannot be written, no further page is rendered.
    bool stopped() const { return outputFailed; }
    // The supervisor gives the pages not started yet to a fresh process.
    bool draining() const { return drain && drain->load(std::memory_order_relaxed); }
};

} // namespace xps2img
