#pragma once

// What every thread of a render process's conversion shares.

#include "base/Options.h"
#include "output/PageFile.h"
#include "report/Diagnostics.h"
#include "report/PageLog.h"

#include <atomic>
#include <chrono>
#include <string_view>

namespace xps2img {

// What a page that ran out of memory is told as, wherever it ran out.
inline constexpr const char* kNoMemoryForPage = "not enough memory to render the page";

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

    // A page failed: told on its line and to the log, and the run's exit
    // code says so (output: it could not be written).
    void failPage(int page, std::string_view text, int width = 0, int height = 0,
                  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now(),
                  bool output = false)
    {
        (output ? outputFailed : pageFailed) = true;
        reporter.about(options.input, page, {text});
        if (log)
            log->pageFailed(page, text, width, height, started);
    }

    // Once the output cannot be written, no further page is rendered.
    bool stopped() const { return outputFailed; }
    // The supervisor gives the pages not started yet to a fresh process.
    bool draining() const { return drain && drain->load(std::memory_order_relaxed); }
};

} // namespace xps2img
