// A conversion from start to end: MuPDF is started, the document opened and
// its pages counted, OUTDIR checked, then the pipeline renders the pages
// (Pipeline.h) and the outcome becomes the exit code.
#include "Converter.h"

#include "ExitCode.h"
#include "InputFile.h"
#include "Locks.h"
#include "MemoryBudget.h"
#include "MuPdf.h"
#include "OutputDir.h"
#include "Package.h"
#include "PageSizes.h"
#include "Pipeline.h"
#include "RunState.h"
#include "Watchdog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

namespace xps2img {

namespace {

size_t workersFor(const Options& options, size_t pages)
{
    const size_t threads = options.threads > 0 ? static_cast<size_t>(options.threads)
                                               : std::max(1u, std::thread::hardware_concurrency());
    return std::min(threads, pages);
}

} // namespace

int convert(const Options& options, Reporter& reporter)
{
    const std::string& file = options.input;
    Locks locks;
    MemoryBudget budget(options.memoryLimit > 0 ? size_t(options.memoryLimit) << 20
                                                : MemoryBudget::defaultLimit());
    ContextMessages messages;
    messages.reporter = &reporter;
    messages.file = file;
    const ContextPtr main(nullptr,
                          fz_new_context(budget.context(), locks.context(), FZ_STORE_DEFAULT));
    if (!main) {
        reporter.about(file, 0, {"cannot start MuPDF"});
        return ExitCannotOpen;
    }
    fz_context* ctx = main.get();
    listen(ctx, &messages);

    // The plain cases get plain words rather than a zip reader's complaint.
    const InputFile input(file);
    if (!input.ok()) {
        reporter.about(file, 0, {"cannot open the document: ", input.failure()});
        return ExitCannotOpen;
    }
    // Our own reading first: what MuPDF would crash on is refused, what it
    // would loop on is mended, before it sees the package.
    std::optional<DocumentSource> source;
    try {
        source.emplace(ctx, input.path());
    } catch (const PackageError& error) {
        reporter.about(file, 0, {error.what()});
        return ExitCannotOpen;
    }
    Caught caught;
    const DocumentPtr document(ctx, openXps(ctx, input.path(), &caught, source->mended()));
    if (!document) {
        reporter.about(file, 0, {"cannot open the document as an XPS package: ", caught.text});
        messages.settle(caught.text);
        return ExitCannotOpen;
    }
    const int pageCount = countPages(ctx, document.get(), &caught);
    if (pageCount < 0) {
        reporter.about(file, 0, {"cannot read the document's pages: ", caught.text});
        messages.settle(caught.text);
        return ExitCannotOpen;
    }
    messages.settle(nullptr);
    if (pageCount == 0) {
        reporter.about(file, 0,
                       {"cannot open the document: it has no pages (no FixedDocumentSequence, or "
                        "one that lists no pages)"});
        return ExitCannotOpen;
    }
    const std::vector<int> pages = selectPages(options.pages, pageCount); // may throw UsageError
    const std::vector<PageSize> exactSizes = readPageSizes(ctx, input.path(), pageCount);
    messages.errors.clear(); // that walk's own stumbles are not the document's

    std::optional<OutputDir> dir;
    try {
        dir.emplace(options.outdir);
    } catch (const OutputError& error) {
        reporter.line({"xps2img: ", error.what()});
        return ExitCannotWrite;
    }

    if (exactSizes.empty() && source->refusesPages()) {
        // Which page holds the refused markup is not known: nothing is rendered.
        reporter.about(file, 0, {"cannot open the document: ", source->refusedText()});
        return ExitCannotOpen;
    }
    if (exactSizes.empty()) // the pages' parts are unknown: the mended ones are named here
        for (const auto& [part, notes] : source->allNotes())
            for (const std::string& what : notes)
                reporter.about(file, 0, {"warning: ", part, ": ", what});

    RunState run(options, *dir, reporter);
    Watchdog watchdog(options.pageTimeout, run);
    run.watchdog = &watchdog;
    renderPages(
        run, locks,
        Document{ctx, document.get(), input.path(), &messages, &pages, &exactSizes, &*source},
        workersFor(options, pages.size()));
    if (watchdog.abandonedRunning() > 0) {
        // A thread is still stuck inside MuPDF, with the main context's locks
        // and its document: nothing may be dropped under it, so the process
        // ends here. Every page was written or reported by now.
        std::fflush(stderr);
        std::_Exit(run.outputFailed ? ExitCannotWrite : ExitPagesFailed);
    }
    fz_flush_warnings(ctx);
    messages.settle(nullptr);
    stopListening(ctx);

    if (run.outputFailed) {
        if (run.pagesSkipped)
            reporter.about(file, 0,
                           {"stopped: the output cannot be written, so the remaining pages were "
                            "not rendered"});
        return ExitCannotWrite;
    }
    return run.pageFailed ? ExitPagesFailed : ExitOk;
}

} // namespace xps2img
