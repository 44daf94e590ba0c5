// A conversion in a render process from start to end: MuPDF is started, the
// document opened and its pages counted, OUTDIR checked, then the pipeline
// renders the pages (Pipeline.h) and the outcome becomes the exit code.
#include "render/Converter.h"

#include "base/ExitCode.h"
#include "base/MuPdf.h"
#include "output/OutputDir.h"
#include "package/DocumentSource.h"
#include "package/InputFile.h"
#include "package/PageSizes.h"
#include "package/PartNames.h"
#include "render/PdfOutput.h"
#include "render/Pipeline.h"
#include "render/RunState.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

namespace xps2img {

namespace {

// As many workers as threads, however few pages: a JPEG page's bands are
// encoded by every free worker, so a one-page document still keeps the
// threads busy (one page at 300 dpi came out in two thirds of the time).
size_t workersFor(const Options& options)
{
    return static_cast<size_t>(std::max(1, options.threads));
}

} // namespace

Converter::Converter(Reporter& reporter, const Options& run)
    : m_reporter(reporter)
    , m_budget(size_t(std::max(1, run.memoryLimit)) << 20)
    , m_main(nullptr, fz_new_context(m_budget.context(), m_locks.context(), FZ_STORE_DEFAULT))
{
    if (m_main)
        m_workers = std::make_unique<WorkerSet>(m_locks, m_main.get());
}

Converter::~Converter() = default;

int Converter::convert(const Options& options, const RenderInput& given, PageLog& log)
{
    const std::string& file = options.input;
    Reporter& reporter = m_reporter;
    auto failDocument = [&](int exitCode, std::initializer_list<std::string_view> reason) {
        reporter.about(file, 0, reason);
        std::string text;
        for (std::string_view piece : reason)
            text += piece;
        log.documentFailed(text);
        return exitCode;
    };
    if (!m_main)
        return failDocument(ExitCannotOpen, {"cannot start MuPDF"});
    fz_context* ctx = m_main.get();
    ContextMessages messages;
    messages.reporter = &reporter;
    messages.file = file;
    listen(ctx, &messages);
    struct Deaf { // the messages end with this document
        fz_context* ctx;
        ~Deaf() { stopListening(ctx); }
    } deaf{ctx};

    // The plain cases get plain words rather than a zip reader's complaint.
    const InputFile input(given.path);
    if (!input.ok())
        return failDocument(ExitCannotOpen, {"cannot open the document: ", input.failure()});
    // Our own reading first: what MuPDF would crash on is refused, what it
    // would loop on is mended, before it sees the package.
    std::optional<DocumentSource> source;
    try {
        source.emplace(ctx, input.path(), PackageLimits{}, options.threads);
    } catch (const PackageError& error) {
        return failDocument(ExitCannotOpen, {error.what()});
    }
    Caught caught;
    const DocumentPtr document(ctx, openXps(ctx, input.path(), &caught, source->mended()));
    if (!document) {
        messages.settle(caught.text);
        return failDocument(ExitCannotOpen,
                            {"cannot open the document as an XPS package: ", caught.text});
    }
    const int pageCount = countPages(ctx, document.get(), &caught);
    if (pageCount < 0) {
        messages.settle(caught.text);
        return failDocument(ExitCannotOpen, {"cannot read the document's pages: ", caught.text});
    }
    messages.settle(nullptr);
    if (pageCount == 0)
        return failDocument(ExitCannotOpen,
                            {"cannot open the document: it has no pages (no FixedDocumentSequence, "
                             "or one that lists no pages)"});
    const std::vector<int> pages = selectPages(options.pages, pageCount); // may throw UsageError
    const std::vector<PageSize> exactSizes = source->pageSizes(pageCount);
    messages.errors.clear(); // that walk's own stumbles are not the document's

    if (given.outdirFd < 0) {
        reporter.line({"xps2img: ", given.outdirFailure});
        log.documentFailed(given.outdirFailure);
        return ExitCannotWrite;
    }
    const OutputDir dir(options.outdir, given.outdirFd);

    if (exactSizes.empty() && source->refusesPages()) {
        // Which page holds the refused markup is not known: nothing is rendered.
        reporter.about(file, 0, {"cannot open the document: ", source->refusedText()});
        return ExitCannotOpen;
    }
    // What was mended in parts that are not pages (or in pages, when which
    // page is which is not known) is told here, by part; the rest with its page.
    std::set<std::string> pageParts;
    for (const PageSize& size : exactSizes)
        pageParts.insert(partKey(size.part));
    for (const auto& [key, part] : source->allNotes())
        if (!pageParts.count(key))
            for (const std::string& what : part.lines)
                reporter.about(file, 0, {"warning: ", part.name, ": ", what});

    RunState run(options, dir, reporter);
    run.log = &log;
    run.drain = given.drain;
    run.padWidth = options.pad ? pageNumberWidth(pageCount) : 0;
    log.opened(pages);
    const Document read{ctx,    document.get(), input.path(), &messages,
                        &pages, &exactSizes,    &*source};
    if (options.format == Format::Pdf)
        writePdf(run, read);
    else
        renderPages(run, *m_workers, read, workersFor(options));
    fz_flush_warnings(ctx);
    messages.settle(nullptr);

    if (run.outputFailed) {
        if (run.pagesSkipped)
            failDocument(ExitCannotWrite, {"stopped: the output cannot be written, so the "
                                           "remaining pages were not rendered"});
        return ExitCannotWrite;
    }
    return run.pageFailed ? ExitPagesFailed : ExitOk;
}

} // namespace xps2img
