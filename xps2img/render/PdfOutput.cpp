// One PDF for the document: each page interpreted into a display list and
// drawn by MuPDF's PDF device into one pdf_document (a page that fails is a
// blank page of its size), then the pages' links, the outline and the
// metadata are added, and the document is written into a file without a name
// that gets its name once it is complete. Long because the links and the
// outline lead to the PDF's own pages, known only once every page is in, and
// each MuPDF call it makes is a small frame of its own.
#include "render/PdfOutput.h"

#include "base/InterpreterThread.h"
#include "base/MemoryBudget.h"
#include "base/Posix.h"
#include "output/PdfMetadata.h"
#include "output/PdfStreams.h"
#include "output/PdfText.h"
#include "package/PageSizes.h"

#include <mupdf/pdf.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace xps2img {

namespace {

using Clock = std::chrono::steady_clock;
using PdfPtr = FzPtr<pdf_document, pdf_drop_document>;
using PdfObjectPtr = FzPtr<pdf_obj, pdf_drop_obj>;
using LinkPtr = FzPtr<fz_link, fz_drop_link>;
using OutlinePtr = FzPtr<fz_outline, fz_drop_outline>;

constexpr double kPointsPerUnit = 72.0 / 96.0;
// The size of a failed page that neither the package nor MuPDF gave: US
// Letter, the size XPS writers fall back on.
constexpr PageUnits kUnknownSize{816, 1056};
constexpr const char* kInPlace = "; the PDF has a blank page in its place";

// A link on a page, in the PDF's space: to an address, or to a page of the PDF.
struct PageLink {
    fz_rect rect{};
    std::string uri; // when it leaves the document
    int target = -1; // else the index of the page in the PDF
};

// A page as the PDF has it.
struct PdfPage {
    int number = 0; // in the XPS document
    fz_rect box{};  // the media box, in points
    int object = 0; // the page object's number
    bool drawn = false;
    std::vector<PageLink> links;
    Clock::time_point started;
};

// An outline entry, in the order of the outline; parent is an index into the
// same list, or -1 at the top.
struct OutlineEntry {
    std::string title;
    std::string uri;
    int target = -1;
    int parent = -1;
};

// The page's drawing: its resources and content stream.
struct Contents {
    PdfObjectPtr resources;
    BufferPtr stream;
};

// MuPDF calls, each in a frame with nothing to destroy (setjmp/longjmp).
pdf_document* createPdf(fz_context* ctx, Caught* caught)
{
    pdf_document* pdf = nullptr;
    tryMuPdf(ctx, caught, [&] { pdf = pdf_create_document(ctx); });
    return pdf;
}

// Draws list (nothing, for a blank page) on a page of box through transform;
// drawing stopped through the cookie fails.
bool drawContents(fz_context* ctx, pdf_document* pdf, fz_rect box, fz_matrix transform,
                  fz_display_list* list, fz_cookie* cookie, pdf_obj** resources, fz_buffer** stream,
                  Caught* caught)
{
    fz_device* device = nullptr;
    const bool ok = tryMuPdf(ctx, caught, [&] {
        device = pdf_page_write(ctx, pdf, box, resources, stream);
        if (list)
            fz_run_display_list(ctx, list, device, transform, fz_infinite_rect, cookie);
        fz_close_device(ctx, device);
        if (cookie && cookie->abort)
            fz_throw(ctx, FZ_ERROR_ABORT, "stopped");
    });
    fz_drop_device(ctx, device);
    return ok;
}

// Appends the page to the PDF; its object number in *object.
bool appendPage(fz_context* ctx, pdf_document* pdf, fz_rect box, const Contents& contents,
                int* object, Caught* caught)
{
    pdf_obj* page = nullptr;
    const bool ok = tryMuPdf(ctx, caught, [&] {
        page = pdf_add_page(ctx, pdf, box, 0, contents.resources.get(), contents.stream.get());
        pdf_insert_page(ctx, pdf, -1, page);
        *object = pdf_to_num(ctx, page);
    });
    pdf_drop_obj(ctx, page);
    return ok;
}

fz_link* loadLinks(fz_context* ctx, fz_page* page, Caught* caught)
{
    fz_link* links = nullptr;
    if (!tryMuPdf(ctx, caught, [&] { links = fz_load_links(ctx, page); }))
        return nullptr;
    return links;
}

fz_outline* loadOutline(fz_context* ctx, fz_document* doc, Caught* caught)
{
    fz_outline* outline = nullptr;
    if (!tryMuPdf(ctx, caught, [&] { outline = fz_load_outline(ctx, doc); }))
        return nullptr;
    return outline;
}

// The page number (from 1) a link inside the document leads to; 0 for none.
int linkTarget(fz_context* ctx, fz_document* doc, const char* uri)
{
    Caught ignored;
    int number = -1;
    tryMuPdf(ctx, &ignored, [&] {
        float x = 0, y = 0;
        number = fz_page_number_from_location(ctx, doc, fz_resolve_link(ctx, doc, uri, &x, &y));
    });
    return number + 1;
}

int locationNumber(fz_context* ctx, fz_document* doc, fz_location location)
{
    Caught ignored;
    int number = -1;
    tryMuPdf(ctx, &ignored, [&] { number = fz_page_number_from_location(ctx, doc, location); });
    return number + 1;
}

// [page /Fit]: the whole page.
void putDestination(fz_context* ctx, pdf_document* pdf, pdf_obj* dict, int pageObject)
{
    pdf_obj* destination = pdf_dict_put_array(ctx, dict, PDF_NAME(Dest), 2);
    pdf_array_push_drop(ctx, destination, pdf_new_indirect(ctx, pdf, pageObject, 0));
    pdf_array_push(ctx, destination, PDF_NAME(Fit));
}

void putUriAction(fz_context* ctx, pdf_obj* dict, const std::string& uri)
{
    pdf_obj* action = pdf_dict_put_dict(ctx, dict, PDF_NAME(A), 2);
    pdf_dict_put(ctx, action, PDF_NAME(S), PDF_NAME(URI));
    pdf_dict_put_string(ctx, action, PDF_NAME(URI), uri.c_str(), uri.size());
}

// The links of the PDF's page at index, as link annotations.
bool addLinks(fz_context* ctx, pdf_document* pdf, size_t index, const std::vector<PdfPage>& pages,
              Caught* caught)
{
    const PdfPage& page = pages[index];
    return tryMuPdf(ctx, caught, [&] {
        pdf_obj* annotations =
            pdf_dict_put_array(ctx, pdf_lookup_page_obj(ctx, pdf, static_cast<int>(index)),
                               PDF_NAME(Annots), static_cast<int>(page.links.size()));
        for (const PageLink& link : page.links) {
            pdf_obj* annotation = pdf_add_new_dict(ctx, pdf, 6);
            pdf_array_push_drop(ctx, annotations, annotation);
            pdf_dict_put(ctx, annotation, PDF_NAME(Type), PDF_NAME(Annot));
            pdf_dict_put(ctx, annotation, PDF_NAME(Subtype), PDF_NAME(Link));
            pdf_dict_put_rect(ctx, annotation, PDF_NAME(Rect), link.rect);
            pdf_obj* border = pdf_dict_put_array(ctx, annotation, PDF_NAME(Border), 3);
            for (int i = 0; i < 3; ++i)
                pdf_array_push_int(ctx, border, 0);
            if (link.target >= 0)
                putDestination(ctx, pdf, annotation,
                               pages[static_cast<size_t>(link.target)].object);
            else
                putUriAction(ctx, annotation, link.uri);
        }
    });
}

// The outline's items, each linked to its parent, its neighbours and its
// children as PDF wants them; closed, so /Count is minus the children.
bool addOutline(fz_context* ctx, pdf_document* pdf, const std::vector<OutlineEntry>& entries,
                const std::vector<PdfPage>& pages, Caught* caught)
{
    std::vector<pdf_obj*> items(entries.size(), nullptr);
    std::vector<int> children(entries.size() + 1, 0); // the last: the outline's own
    std::vector<int> previous(entries.size(), -1);
    std::vector<int> lastChild(entries.size() + 1, -1);
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t parent = entries[i].parent < 0 ? entries.size() : size_t(entries[i].parent);
        ++children[parent];
        previous[i] = lastChild[parent];
        lastChild[parent] = static_cast<int>(i);
    }
    pdf_obj* outlines = nullptr;
    const bool ok = tryMuPdf(ctx, caught, [&] {
        outlines = pdf_add_new_dict(ctx, pdf, 4);
        for (pdf_obj*& item : items)
            item = pdf_add_new_dict(ctx, pdf, 8);
        pdf_dict_put(ctx, outlines, PDF_NAME(Type), PDF_NAME(Outlines));
        for (size_t i = 0; i < entries.size(); ++i) {
            const OutlineEntry& entry = entries[i];
            pdf_obj* parent = entry.parent < 0 ? outlines : items[size_t(entry.parent)];
            pdf_dict_put_text_string(ctx, items[i], PDF_NAME(Title), entry.title.c_str());
            pdf_dict_put(ctx, items[i], PDF_NAME(Parent), parent);
            if (previous[i] < 0) {
                pdf_dict_put(ctx, parent, PDF_NAME(First), items[i]);
            } else {
                pdf_dict_put(ctx, items[i], PDF_NAME(Prev), items[size_t(previous[i])]);
                pdf_dict_put(ctx, items[size_t(previous[i])], PDF_NAME(Next), items[i]);
            }
            if (children[i] > 0) {
                pdf_dict_put(ctx, items[i], PDF_NAME(Last), items[size_t(lastChild[i])]);
                pdf_dict_put_int(ctx, items[i], PDF_NAME(Count), -children[i]);
            }
            if (entry.target >= 0)
                putDestination(ctx, pdf, items[i], pages[size_t(entry.target)].object);
            else if (!entry.uri.empty())
                putUriAction(ctx, items[i], entry.uri);
        }
        pdf_dict_put(ctx, outlines, PDF_NAME(Last), items[size_t(lastChild[entries.size()])]);
        pdf_dict_put_int(ctx, outlines, PDF_NAME(Count), children[entries.size()]);
        pdf_obj* catalog = pdf_dict_get(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Root));
        pdf_dict_put(ctx, catalog, PDF_NAME(Outlines), outlines);
        pdf_dict_put(ctx, catalog, PDF_NAME(PageMode), PDF_NAME(UseOutlines));
    });
    for (pdf_obj* item : items)
        pdf_drop_obj(ctx, item);
    pdf_drop_obj(ctx, outlines);
    return ok;
}

// The PDF's bytes go straight into the file; MuPDF needs to know how many it
// has written for the cross-reference table.
struct FileSink {
    int fd = -1;
    int64_t written = 0;
    int error = 0;
};

void writeToFile(fz_context* ctx, void* state, const void* data, size_t size)
{
    auto* sink = static_cast<FileSink*>(state);
    if (const int error = writeAll(sink->fd, data, size)) {
        sink->error = error;
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write");
    }
    sink->written += static_cast<int64_t>(size);
}

int64_t writtenToFile(fz_context*, void* state)
{
    return static_cast<FileSink*>(state)->written;
}

// Compressed, and with the objects that failed pages left behind taken out.
bool savePdf(fz_context* ctx, pdf_document* pdf, FileSink* sink, Caught* caught)
{
    fz_output* out = nullptr;
    const bool ok = tryMuPdf(ctx, caught, [&] {
        out = fz_new_output(ctx, 64 << 10, sink, writeToFile, nullptr, nullptr);
        out->tell = writtenToFile;
        pdf_write_options options = pdf_default_write_options;
        options.do_compress = 1;
        options.do_compress_images = 1;
        options.do_compress_fonts = 1;
        options.do_garbage = 2;
        pdf_write_document(ctx, pdf, out, &options);
        fz_close_output(ctx, out);
    });
    fz_drop_output(ctx, out);
    return ok;
}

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
        , m_path(run.dir.path() + "/" + m_name)
    {
        for (size_t i = 0; i < document.pages->size(); ++i)
            m_indexOf[(*document.pages)[i]] = static_cast<int>(i);
    }

    void build()
    {
        Caught caught;
        m_pdf = PdfPtr(m_ctx, createPdf(m_ctx, &caught));
        if (!m_pdf)
            return failAll({"cannot start the PDF: ", caught.text});
        for (const int number : *m_document.pages)
            if (!addPage(number))
                return;
        addLinksAndOutline();
        m_fonts.subset(m_ctx, m_pdf.get());
        if (!m_fonts.rewrite(m_ctx, m_pdf.get(), &caught))
            warn({"the PDF's text may not be found by a search: ", caught.text});
        const std::string producer =
            std::string("xps2img ") + XPS2IMG_VERSION + " (MuPDF " + FZ_VERSION + ")";
        if (!addMetadata(m_ctx, m_pdf.get(), readCoreProperties(m_ctx, m_document.path), producer,
                         &caught))
            warn({"the PDF has no metadata: ", caught.text});
        save();
    }

private:
    // Adds the page, drawn or blank; false when not even a blank page could
    // be added, and the document has failed.
    bool addPage(int number)
    {
        PdfPage& page = m_pages.emplace_back();
        page.number = number;
        page.started = Clock::now();
        if (m_run.log)
            m_run.log->pageStarted(number);
        const PageSize exact = m_document.sizes->empty()
                                   ? PageSize{}
                                   : (*m_document.sizes)[static_cast<size_t>(number - 1)];
        page.box = m_lastBox;
        if (exact.width > 0 && exact.height > 0)
            page.box = boxOf({exact.width, exact.height});
        Contents contents;
        std::string failure;
        const std::vector<int>& blank = m_run.options.blankPages;
        if (std::find(blank.begin(), blank.end(), number) != blank.end()) {
            failure = "not rendered, as --blank-pages asks";
        } else if (const std::string* refusal = m_document.source->refusal(exact.part)) {
            failure = "cannot read the page: " + *refusal;
        } else {
            for (const std::string& what : m_document.source->notes(exact.part))
                m_run.reporter.about(m_run.options.input, number, {"warning: ", what});
            failure = draw(page, exact, contents);
        }
        if (page.box.x1 <= 0 || page.box.y1 <= 0)
            page.box = m_lastBox;
        m_lastBox = page.box;
        Caught caught;
        if (failure.empty() &&
            appendPage(m_ctx, m_pdf.get(), page.box, contents, &page.object, &caught)) {
            page.drawn = true;
            if (m_run.log)
                m_run.log->pageWritten(page.number, m_path, points(page.box.x1),
                                       points(page.box.y1), page.started);
            return true;
        }
        if (failure.empty())
            failure = std::string("cannot add the page to the PDF: ") + caught.text;
        page.links.clear();
        failure += kInPlace;
        m_run.pageFailed = true;
        m_run.reporter.about(m_run.options.input, number, {failure});
        logFailed(page, failure);
        Contents blankContents;
        pdf_obj* resources = nullptr;
        fz_buffer* stream = nullptr;
        const bool blankDrawn = drawContents(m_ctx, m_pdf.get(), page.box, fz_identity, nullptr,
                                             nullptr, &resources, &stream, &caught);
        blankContents.resources = PdfObjectPtr(m_ctx, resources);
        blankContents.stream = BufferPtr(m_ctx, stream);
        if (blankDrawn &&
            appendPage(m_ctx, m_pdf.get(), page.box, blankContents, &page.object, &caught))
            return true;
        failAll({"cannot add a blank page to the PDF: ", caught.text});
        return false;
    }

    // Interprets and draws the page; the failure, or empty when it was drawn.
    std::string draw(PdfPage& page, const PageSize& exact, Contents& contents)
    {
        ContextMessages& messages = *m_document.messages;
        messages.page = page.number;
        Caught caught;
        const std::string failure = interpretAndDraw(page, exact, contents, caught);
        fz_flush_warnings(m_ctx);
        messages.settle(failure.empty() ? nullptr : caught.text);
        messages.page = 0;
        return failure;
    }

    std::string interpretAndDraw(PdfPage& page, const PageSize& exact, Contents& contents,
                                 Caught& caught)
    {
        const size_t refused = MemoryBudget::refusedOnThisThread();
        fz_rect bounds{};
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
            if (!m_document.messages->errors.empty() &&
                MemoryBudget::refusedOnThisThread() != refused)
                return "not enough memory to read all of the page";
            keepLinks(page, bounds, LinkPtr(m_ctx, loadLinks(m_ctx, loaded.get(), &caught)));
        }
        if (page.box.x1 <= 0 || page.box.y1 <= 0)
            return "the page has no area";
        // The PDF's page starts where MuPDF's does.
        const fz_matrix transform = fz_translate(-bounds.x0, -bounds.y0);
        fz_cookie cookie{};
        pdf_obj* resources = nullptr;
        fz_buffer* stream = nullptr;
        bool drawn = false;
        drawn = drawContents(m_ctx, m_pdf.get(), page.box, transform, list.get(), &cookie,
                             &resources, &stream, &caught);
        contents.resources = PdfObjectPtr(m_ctx, resources);
        contents.stream = BufferPtr(m_ctx, stream);
        if (!drawn)
            return std::string("cannot draw the page into the PDF: ") + caught.text;
        if (cookie.errors > 0 && MemoryBudget::refusedOnThisThread() != refused)
            return "not enough memory to draw all of the page";
        if (!m_fonts.collect(m_ctx, m_pdf.get(), list.get(), &caught))
            return std::string("cannot read the page's text: ") + caught.text;
        return {};
    }

    // The page's links in the PDF's space (its y axis up from the bottom):
    // to an address, or to a page the PDF has.
    void keepLinks(PdfPage& page, fz_rect bounds, const LinkPtr& links)
    {
        for (fz_link* link = links.get(); link; link = link->next) {
            if (!link->uri || !*link->uri)
                continue;
            PageLink kept;
            const fz_rect r = link->rect;
            kept.rect = fz_make_rect(r.x0 - bounds.x0, page.box.y1 - (r.y1 - bounds.y0),
                                     r.x1 - bounds.x0, page.box.y1 - (r.y0 - bounds.y0));
            if (fz_is_external_link(m_ctx, link->uri)) {
                kept.uri = link->uri;
            } else {
                kept.target = indexOf(linkTarget(m_ctx, m_document.doc, link->uri));
                if (kept.target < 0)
                    continue; // to a page that is not in the PDF
            }
            page.links.push_back(std::move(kept));
        }
    }

    int indexOf(int number) const
    {
        const auto found = m_indexOf.find(number);
        return found == m_indexOf.end() ? -1 : found->second;
    }

    void addLinksAndOutline()
    {
        Caught caught;
        for (size_t i = 0; i < m_pages.size(); ++i)
            if (!m_pages[i].links.empty() && !addLinks(m_ctx, m_pdf.get(), i, m_pages, &caught))
                m_run.reporter.about(
                    m_run.options.input, m_pages[i].number,
                    {"warning: the PDF has not all of the page's links: ", caught.text});
        const OutlinePtr outline(m_ctx, loadOutline(m_ctx, m_document.doc, &caught));
        const std::vector<OutlineEntry> entries = outlineEntries(outline.get());
        if (!entries.empty() && !addOutline(m_ctx, m_pdf.get(), entries, m_pages, &caught))
            warn({"the PDF has no outline: ", caught.text});
    }

    // The outline, depth first, without recursion: its depth is the package's
    // to choose.
    std::vector<OutlineEntry> outlineEntries(fz_outline* top) const
    {
        std::vector<OutlineEntry> entries;
        std::vector<std::pair<fz_outline*, int>> pending; // an item and its parent's index
        for (fz_outline* item = top; item; item = item->next)
            pending.emplace_back(item, -1);
        std::reverse(pending.begin(), pending.end());
        while (!pending.empty()) {
            const auto [item, parent] = pending.back();
            pending.pop_back();
            OutlineEntry entry;
            entry.title = item->title ? item->title : "";
            entry.parent = parent;
            if (item->uri && fz_is_external_link(m_ctx, item->uri)) {
                entry.uri = item->uri;
            } else {
                int number = locationNumber(m_ctx, m_document.doc, item->page);
                if (number <= 0 && item->uri)
                    number = linkTarget(m_ctx, m_document.doc, item->uri);
                entry.target = indexOf(number);
            }
            entries.push_back(std::move(entry));
            const size_t first = pending.size();
            for (fz_outline* child = item->down; child; child = child->next)
                pending.emplace_back(child, static_cast<int>(entries.size() - 1));
            std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
        }
        return entries;
    }

    void save()
    {
        Caught deflating;
        if (!deflateStreams(m_ctx, m_pdf.get(), workerThreads(m_run.options), &deflating))
            warn({"the PDF is written more slowly: ", deflating.text});
        try {
            PageFile file(m_run.dir, m_name);
            FileSink sink;
            sink.fd = file.fd();
            Caught caught;
            if (!savePdf(m_ctx, m_pdf.get(), &sink, &caught)) {
                m_document.messages->settle(caught.text); // told here, not as a warning
                if (sink.error)
                    file.fail("cannot write", sink.error);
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

    void warn(std::initializer_list<std::string_view> pieces)
    {
        std::string text = "warning: ";
        for (std::string_view piece : pieces)
            text += piece;
        m_run.reporter.about(m_run.options.input, 0, {text});
    }

    static size_t workerThreads(const Options& options)
    {
        return options.threads > 0 ? static_cast<size_t>(options.threads)
                                   : std::max(1u, std::thread::hardware_concurrency());
    }

    static int points(float value) { return static_cast<int>(std::lround(value)); }

    RunState& m_run;
    const Document& m_document;
    fz_context* m_ctx;
    const std::string m_name;
    const std::string m_path;
    std::map<int, int> m_indexOf; // page number → index in the PDF
    PdfPtr m_pdf;
    std::vector<PdfPage> m_pages;
    PdfFonts m_fonts;
    fz_rect m_lastBox = boxOf(kUnknownSize);
};

} // namespace

void writePdf(RunState& run, const Document& document)
{
    // On a thread with a large stack, as MuPDF walks nested markup recursively.
    std::exception_ptr failure;
    PdfBuilder builder(run, document);
    auto body = [&builder, &failure]() noexcept {
        try {
            builder.build();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    InterpreterThread thread;
    if (!thread.start(InterpreterThread::largeStack(), body))
        body();
    thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace xps2img
