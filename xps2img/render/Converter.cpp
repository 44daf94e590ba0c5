// A conversion in a render process from start to end: MuPDF is started, the
// document opened and its pages counted, OUTDIR checked, then the pipeline
// renders the pages (Pipeline.h) and the outcome becomes the exit code.
#include "render/Converter.h"

#include "base/ExitCode.h"
#include "base/MuPdf.h"
#include "package/DocumentSource.h"
#include "package/PageSizes.h"
#include "package/PartNames.h"
#include "render/PdfOutput.h"
#include "render/Pipeline.h"
#include "render/RunState.h"
#include "render/Spread.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

namespace xps2img {

namespace {

// The pages this process renders, and its threads: the whole selection, or
// its share of a spread over the processes that the page count gives, which
// is none when the document has fewer pages than were started.
struct OwnShare {
    std::vector<int> pages;
    int threads = 1;
};

OwnShare ownShare(const Options& options, const RenderInput& given, std::vector<int> selection)
{
    if (given.spreadSlot < 0 || options.format == Format::Pdf)
        return {std::move(selection), std::max(1, options.threads)};
    const int processes = spreadProcesses(options.threads, selection.size());
    if (given.spreadSlot >= processes)
        return {};
    return {spreadPages(selection, processes, given.spreadSlot),
            spreadThreads(options.threads, processes, given.spreadSlot, selection.size())};
}

// The document as a whole has failed: told on its line and to the log.
struct DocumentFailure {
    Reporter& reporter;
    PageLog& log;
    const std::string& file;

    int operator()(int exitCode, std::initializer_list<std::string_view> reason) const
    {
        reporter.about(file, 0, reason);
        std::string text;
        for (std::string_view piece : reason)
            text += piece;
        log.documentFailed(text);
        return exitCode;
    }
};

// The package as MuPDF has it, after our own reading of it.
struct OpenDocument {
    std::optional<DocumentSource> source;
    DocumentPtr document;
    int pageCount = 0;
};

// Opens input into opened: our own reading first, on up to threads at once
// (what MuPDF would crash on is refused, what it would loop on is mended,
// before it sees the package), then MuPDF's, which counts the pages. With
// stream, our reading of the pages goes on beside the rendering where the
// package allows it (DocumentSource.h). Returns 0, or the exit code once the
// failure is told.
int openDocument(fz_context* ctx, const char* path, int threads, bool stream,
                 ContextMessages& messages, const DocumentFailure& fail, OpenDocument& opened)
{
    try {
        opened.source.emplace(ctx, path, PackageLimits{}, threads, stream);
    } catch (const PackageError& error) {
        return fail(ExitCannotOpen, {error.what()});
    }
    Caught caught;
    const auto openAs = [&](fz_buffer* copy) {
        opened.document = DocumentPtr(ctx, openXps(ctx, path, &caught, copy));
        if (opened.document)
            return 0;
        messages.settle(caught.text);
        return fail(ExitCannotOpen, {"cannot open the document as an XPS package: ", caught.text});
    };
    if (const int failed = openAs(opened.source->openedFirst()))
        return failed;
    opened.pageCount = countPages(ctx, opened.document.get(), &caught);
    if (opened.pageCount < 0) {
        messages.settle(caught.text);
        return fail(ExitCannotOpen, {"cannot read the document's pages: ", caught.text});
    }
    messages.settle(nullptr);
    if (opened.pageCount == 0)
        return fail(ExitCannotOpen,
                    {"cannot open the document: it has no pages (no FixedDocumentSequence, "
                     "or one that lists no pages)"});
    if (opened.source->streaming() &&
        opened.source->pageCount() != static_cast<size_t>(opened.pageCount)) {
        // Which page is which is known only to MuPDF: the whole check first,
        // and MuPDF reads what it leaves.
        try {
            opened.source->checkWhole();
        } catch (const PackageError& error) {
            return fail(ExitCannotOpen, {error.what()});
        }
        if (fz_buffer* mended = opened.source->mended())
            return openAs(mended);
    }
    return 0;
}

// What was mended in parts that are not pages (or in pages, when which page
// is which is not known) is told here, by part; the rest with its page.
void tellPartNotes(Reporter& reporter, const std::string& file, const DocumentSource& source,
                   const std::vector<PageSize>& exactSizes)
{
    std::set<std::string> pageParts;
    for (const PageSize& size : exactSizes)
        pageParts.insert(partKey(size.part));
    for (const auto& [key, part] : source.allNotes())
        if (!pageParts.count(key))
            for (const std::string& what : part.lines)
                reporter.about(file, 0, {"warning: ", part.name, ": ", what});
}

// The exit code of the pages rendered.
int outcome(const RunState& run, const DocumentFailure& fail)
{
    if (run.outputFailed) {
        if (run.pagesSkipped)
            fail(ExitCannotWrite, {"stopped: the output cannot be written, so the "
                                   "remaining pages were not rendered"});
        return ExitCannotWrite;
    }
    return run.pageFailed ? ExitPagesFailed : ExitOk;
}

// The threads that check the package: in a spread, each process checks it
// (they share no memory) on the threads it had before the count was known,
// not on the document's.
int checkThreads(const Options& options, const RenderInput& given)
{
    if (given.spreadSlot < 0)
        return options.threads;
    const int processes = spreadProcesses(options.threads, 0);
    return spreadThreads(options.threads, processes, given.spreadSlot, 0);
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
    const DocumentFailure fail{m_reporter, log, file};
    if (!m_main)
        return fail(ExitCannotOpen, {"cannot start MuPDF"});
    fz_context* ctx = m_main.get();
    ContextMessages messages;
    messages.reporter = &m_reporter;
    messages.file = file;
    listen(ctx, &messages);
    struct Deaf { // the messages end with this document
        fz_context* ctx;
        ~Deaf() { stopListening(ctx); }
    } deaf{ctx};

    OpenDocument opened;
    // A PDF is written page by page from the main document alone.
    const bool stream = options.format != Format::Pdf;
    if (const int failed = openDocument(ctx, given.path.c_str(), checkThreads(options, given),
                                        stream, messages, fail, opened))
        return failed;
    const std::vector<int> selection =
        selectPages(options.pages, opened.pageCount); // may throw UsageError
    const bool streamed = opened.source->streaming();
    const std::vector<PageSize> exactSizes =
        streamed ? std::vector<PageSize>() : opened.source->pageSizes(opened.pageCount);
    messages.errors.clear(); // that walk's own stumbles are not the document's

    if (!streamed) {
        if (exactSizes.empty() && opened.source->refusesPages()) {
            // Which page holds the refused markup is not known: nothing is rendered.
            return fail(ExitCannotOpen,
                        {"cannot open the document: ", opened.source->refusedText()});
        }
        tellPartNotes(m_reporter, file, *opened.source, exactSizes);
    }

    RunState run(options, *given.handOver, m_reporter);
    run.log = &log;
    run.drain = given.drain;
    run.padWidth = options.pad ? pageNumberWidth(opened.pageCount) : 0;
    log.opened(selection, opened.pageCount); // the whole selection: the supervisor spreads it
    const OwnShare own = ownShare(options, given, selection);
    if (own.pages.empty())
        return ExitOk;
    const Document read{ctx,        opened.document.get(), given.path.c_str(), &messages,
                        &own.pages, &exactSizes,           &*opened.source};
    // As many workers as threads, however few pages: a JPEG page's bands are
    // encoded by every free worker, so a one-page document still keeps the
    // threads busy (one page at 300 dpi came out in two thirds of the time).
    if (options.format == Format::Pdf)
        writePdf(run, read);
    else
        renderPages(run, *m_workers, read, size_t(own.threads));
    fz_flush_warnings(ctx);
    messages.settle(nullptr);
    if (streamed) {
        // The check ended beside the pages; what it found of parts that are
        // not pages is told now.
        log.documentResumed();
        try {
            opened.source->finish();
        } catch (const PackageError& error) {
            return fail(ExitCannotOpen, {error.what()});
        }
        tellPartNotes(m_reporter, file, *opened.source, opened.source->pageSizes(opened.pageCount));
    }
    return outcome(run, fail);
}

} // namespace xps2img
