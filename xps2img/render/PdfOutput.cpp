// One PDF for the document, page by page: each page interpreted into a display
// list and drawn into the PDF (output/PdfFile.h), or a blank page of its size
// when it fails, each told to the run's log as it goes in; then the links, the
// outline, the fonts and the metadata, and the file, which gets its name once
// it is complete.
#include "render/PdfOutput.h"

#include "base/InterpreterThread.h"
#include "base/MemoryBudget.h"
#include "output/PdfFile.h"
#include "package/PageSizes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace xps2img {

namespace {

using Clock = std::chrono::steady_clock;

// An XPS unit is 1/96 inch and a PDF point 1/72, so a Letter page of 816 × 1056 units becomes 612
// × 792 points.
constexpr double kPointsPerUnit = 72.0 / 96.0;
// The size of a failed page that neither the package nor MuPDF gave: US
// Letter, the size XPS writers fall back on.
constexpr PageUnits kUnknownSize{816, 1056};
constexpr const char* kInPlace = "; the PDF has a blank page in its place";

// A page as the PDF has it.
struct PdfPage {
    // Counted from 1, whatever pages were selected; the page's place in the PDF is its index in
    // m_pages.
    int number = 0; // in the XPS document
    fz_rect box{};  // the media box, in points
    // Filled in by append; links and the outline reach the page through it.
    int object = 0; // the page object's number
    bool drawn = false;
    // Held back until the last page is in, since a link may lead to a page whose object does not
    // exist yet.
    std::vector<PageLink> links;
    Clock::time_point started;
};

fz_rect boxOf(PageUnits units)
{
    return fz_make_rect(0, 0, static_cast<float>(units.width * kPointsPerUnit),
                        static_cast<float>(units.height * kPointsPerUnit));
}

class PdfBuilder {
public:
    PdfBuilder(RunState& run, const Document& document)
        : m_run(run)
        , m_document(document)
        , m_ctx(document.ctx)
        , m_name(pdfName(run.options))
        , m_path(run.outputPath(m_name))
        , m_pdf(document.ctx)
    {
        for (size_t i = 0; i < document.pages->size(); ++i)
            m_indexOf[(*document.pages)[i]] = static_cast<int>(i);
    }

    void build()
    {
        Caught caught;
        if (!m_pdf.start(&caught))
            return failAll({"cannot start the PDF: ", caught.text});
        // When addPage gives up it has reported the failure and logged the pages left, so nothing
        // more is written.
        for (const int number : *m_document.pages)
            if (!addPage(number))
                return;
        // Needs the object number of each page, blank ones included, hence after the loop.
        addLinksAndOutline();
        if (!m_pdf.finishFonts(&caught))
            warn({"the PDF's text may not be found by a search: ", caught.text});
        const std::string producer =
            std::string("xps2img ") + XPS2IMG_VERSION + " (MuPDF " + FZ_VERSION + ")";
        if (!m_pdf.addMetadata(m_document.path, producer, &caught))
            warn({"the PDF has no metadata: ", caught.text});
        save();
    }

private:
    // Adds the page, drawn or blank; false when not even a blank page could
    // be added, and the document has failed.
    bool addPage(int number)
    {
        // Entered before anything can fail: failAll takes the pages in m_pages as told and logs
        // only those after them. The reference stays good because nothing else is added during
        // this call.
        PdfPage& page = m_pages.emplace_back();
        page.number = number;
        page.started = Clock::now();
        if (m_run.log)
            m_run.log->pageStarted(number);
        // Sizes are indexed by the document's page number, not by the place in the PDF.
        const PageSize exact = m_document.sizes->empty()
                                   ? PageSize{}
                                   : (*m_document.sizes)[static_cast<size_t>(number - 1)];
        // The size is settled in steps, each better than the last: the previous page's box (US
        // Letter for the first), the package's exact size, then what draw works out from MuPDF's
        // bounds. A page that fails early keeps the best one known so far.
        page.box = m_lastBox;
        if (exact.width > 0 && exact.height > 0)
            page.box = boxOf({exact.width, exact.height});
        PdfContents contents;
        std::string failure;
        const std::vector<int>& blank = m_run.options.blankPages;
        // Such a page is never loaded, so one that brought down an earlier process cannot do so
        // again here.
        if (std::find(blank.begin(), blank.end(), number) != blank.end()) {
            failure = "not rendered, as --blank-pages asks";
        } else if (const std::string* refusal = m_document.source->refusal(exact.part)) {
            failure = "cannot read the page: " + *refusal;
        } else {
            // DocumentReport::handle knows a warning by this exact prefix and cuts it off for the
            // log.
            for (const std::string& what : m_document.source->notes(exact.part))
                m_run.reporter.about(m_run.options.input, number, {"warning: ", what});
            failure = draw(page, exact, contents);
        }
        // draw may have replaced the box with an empty one, for a page without area; its blank
        // page still needs a size.
        if (page.box.x1 <= 0 || page.box.y1 <= 0)
            page.box = m_lastBox;
        m_lastBox = page.box;
        Caught caught;
        // Contents join the PDF only here, so a page that failed halfway through drawing leaves
        // none of them in it.
        if (failure.empty() && m_pdf.append(page.box, contents, &page.object, &caught)) {
            page.drawn = true;
            if (m_run.log)
                m_run.log->pageWritten(page.number, m_path, points(page.box.x1),
                                       points(page.box.y1), page.started);
            return true;
        }
        if (failure.empty())
            failure = std::string("cannot add the page to the PDF: ") + caught.text;
        // Links are read before the page is drawn and may be there although drawing failed; a
        // blank page must not carry them.
        page.links.clear();
        failure += kInPlace;
        m_run.pageFailed = true;
        m_run.reporter.about(m_run.options.input, number, {failure});
        logFailed(page, failure);
        PdfContents blankContents;
        // No display list: the contents are empty, on a page of the same box.
        if (m_pdf.draw(page.box, fz_identity, nullptr, nullptr, blankContents, &caught) &&
            m_pdf.append(page.box, blankContents, &page.object, &caught))
            return true;
        failAll({"cannot add a blank page to the PDF: ", caught.text});
        return false;
    }

    // Interprets and draws the page; the failure, or empty when it was drawn.
    std::string draw(PdfPage& page, const PageSize& exact, PdfContents& contents)
    {
        // While the page number is set, MuPDF's messages are put down to this page; it goes back
        // to 0, the document as a whole, afterwards.
        ContextMessages& messages = *m_document.messages;
        messages.page = page.number;
        Caught caught;
        const std::string failure = interpretAndDraw(page, exact, contents, caught);
        // MuPDF holds back a repeated warning to count it; flushing before settle keeps it with
        // the page it came from.
        fz_flush_warnings(m_ctx);
        messages.settle(failure.empty() ? nullptr : caught.text);
        messages.page = 0;
        return failure;
    }

    std::string interpretAndDraw(PdfPage& page, const PageSize& exact, PdfContents& contents,
                                 Caught& caught)
    {
        // Compared again below: a changed count means that the memory budget refused something
        // during this page.
        const size_t refused = MemoryBudget::refusedOnThisThread();
        fz_rect bounds{};
        // Outlives the block below, which frees the loaded page before the drawing starts; the
        // list is enough to draw from.
        DisplayListPtr list;
        {
            const PagePtr loaded(
                m_ctx, loadPage(m_ctx, m_document.doc, page.number - 1, &bounds, &caught));
            if (!loaded)
                return std::string("cannot load the page: ") + caught.text;
            page.box = boxOf(pageUnits(bounds, exact));
            list = DisplayListPtr(m_ctx, recordPage(m_ctx, loaded.get(), &caught));
            if (!list)
                return std::string("cannot read the page: ") + caught.text;
            // Errors alone do not fail the page, as MuPDF carries on without a broken image or
            // font. Only together with a refused allocation do they mean that content was lost for
            // want of memory.
            if (!m_document.messages->errors.empty() &&
                MemoryBudget::refusedOnThisThread() != refused)
                return "not enough memory to read all of the page";
            page.links = readPageLinks(m_ctx, m_document.doc, loaded.get(), bounds, page.box,
                                       m_indexOf, &caught);
        }
        if (page.box.x1 <= 0 || page.box.y1 <= 0)
            return "the page has no area";
        // The PDF's page starts where MuPDF's does.
        const fz_matrix transform = fz_translate(-bounds.x0, -bounds.y0);
        // MuPDF counts here the errors it drew past, so draw can succeed with parts missing; the
        // same test on refused memory decides.
        fz_cookie cookie{};
        if (!m_pdf.draw(page.box, transform, list.get(), &cookie, contents, &caught))
            return std::string("cannot draw the page into the PDF: ") + caught.text;
        if (cookie.errors > 0 && MemoryBudget::refusedOnThisThread() != refused)
            return "not enough memory to draw all of the page";
        // Comes before the page is appended, so a failure here still turns it into a blank page.
        if (!m_pdf.collectText(list.get(), &caught))
            return std::string("cannot read the page's text: ") + caught.text;
        return {};
    }

    void addLinksAndOutline()
    {
        std::vector<int> objects;
        // Same order as m_pages, so the indexes from m_indexOf fit it too; a link to a failed page
        // leads to its blank one.
        for (const PdfPage& page : m_pages)
            objects.push_back(page.object);
        Caught caught;
        for (size_t i = 0; i < m_pages.size(); ++i)
            if (!m_pages[i].links.empty() &&
                !m_pdf.addLinks(static_cast<int>(i), m_pages[i].links, objects, &caught))
                m_run.reporter.about(
                    m_run.options.input, m_pages[i].number,
                    {"warning: the PDF has not all of the page's links: ", caught.text});
        const std::vector<OutlineEntry> entries =
            readOutline(m_ctx, m_document.doc, m_indexOf, &caught);
        if (!entries.empty() && !m_pdf.addOutline(entries, objects, &caught))
            warn({"the PDF has no outline: ", caught.text});
    }

    void save()
    {
        Caught deflating;
        if (!m_pdf.deflate(workerThreads(m_run.options), &deflating))
            warn({"the PDF is written more slowly: ", deflating.text});
        try {
            PageFile file = m_run.outputFile(0, m_name);
            int writeError = 0;
            Caught caught;
            if (!m_pdf.save(file, &writeError, &caught)) {
                m_document.messages->settle(caught.text); // told here, not as a warning
                if (writeError)
                    file.fail("cannot write", writeError);
                return notWritten(std::string("cannot write the PDF: ") + caught.text);
            }
            file.commit();
        } catch (const OutputError& error) {
            notWritten(error.what());
        }
    }

    // The pages are in the PDF, but the file could not be written: there is
    // none, and the document says why.
    void notWritten(const std::string& why)
    {
        // The pages were logged as written when they were appended; this marks the output as
        // failed, not a page.
        m_run.outputFailed = true;
        m_run.reporter.about(m_run.options.input, 0, {why});
        if (m_run.log)
            m_run.log->documentFailed(why);
    }

    // The PDF cannot be made: there is none, and the pages not told of yet fail.
    void failAll(std::initializer_list<std::string_view> reason)
    {
        std::string text;
        for (std::string_view piece : reason)
            text += piece;
        m_run.pageFailed = true;
        m_run.reporter.about(m_run.options.input, 0, {text});
        if (m_run.log)
            m_run.log->documentFailed(text);
        // If the third of five pages cannot even be blank, m_pages holds three and the last two
        // are logged here; if the PDF never started, all five are. Their box is still empty, so
        // the size is logged as 0 × 0.
        for (size_t i = m_pages.size(); i < m_document.pages->size(); ++i) {
            PdfPage page;
            page.number = (*m_document.pages)[i];
            page.started = Clock::now();
            logFailed(page, text);
        }
    }

    void logFailed(const PdfPage& page, std::string_view failure)
    {
        if (m_run.log)
            m_run.log->pageFailed(page.number, failure, points(page.box.x1), points(page.box.y1),
                                  page.started);
    }

    // Sets no failure flag: the PDF is still made, only with something lacking.
    void warn(std::initializer_list<std::string_view> pieces)
    {
        std::string text = "warning: ";
        for (std::string_view piece : pieces)
            text += piece;
        m_run.reporter.about(m_run.options.input, 0, {text});
    }

    static size_t workerThreads(const Options& options)
    {
        // hardware_concurrency may return 0 when the count is unknown; at least one thread is
        // asked for.
        return options.threads > 0 ? static_cast<size_t>(options.threads)
                                   : std::max(1u, std::thread::hardware_concurrency());
    }

    // Whole points for the log: A4 is 595.28 points wide and is logged as 595.
    static int points(float value) { return static_cast<int>(std::lround(value)); }

    RunState& m_run;
    const Document& m_document;
    fz_context* m_ctx;
    const std::string m_name;
    // Built from m_name, so it must stay declared after it: members are initialised in the order
    // of declaration.
    const std::string m_path;
    PdfPageIndex m_indexOf;
    PdfFile m_pdf;
    std::vector<PdfPage> m_pages;
    fz_rect m_lastBox = boxOf(kUnknownSize);
};

} // namespace

void writePdf(RunState& run, const Document& document)
{
    // On a thread with a large stack, as MuPDF walks nested markup recursively.
    std::exception_ptr failure;
    PdfBuilder builder(run, document);
    // An exception that left a thread's function would end the process, so it is kept and thrown
    // again on the calling thread after the join.
    auto body = [&builder, &failure]() noexcept {
        try {
            builder.build();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    InterpreterThread thread;
    // Without the new thread the work is done on this one, with whatever stack it has.
    if (!thread.start(InterpreterThread::largeStack(), body))
        body();
    // The body uses builder and failure by reference, so the thread must end before they are read
    // or go out of scope.
    thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace xps2img
