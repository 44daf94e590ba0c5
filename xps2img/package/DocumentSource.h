#pragma once

// The package as every document reader opens it: read, checked and corrected
// once.

#include "package/Package.h"
#include "package/PackageCheck.h"
#include "package/PageSizes.h"
#include "package/PageVerdict.h"

#include <mupdf/fitz.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace xps2img {

// What every document reader opens: the file itself when nothing needed
// mending (as fast as before), else the mended copy from memory, shared by the
// readers read-only.
//
// Streamed, the check goes on beside the rendering: the pages' markup is
// checked on threads of its own, in page order, and a page the check leaves
// as the file holds it (asIs) may be drawn from the file at once; any other
// waits for the whole check (finish) and is drawn from what it leaves. A
// package is streamed only when its metadata and its images need nothing,
// so that what a page names is drawn the same from the file as from a copy.
class DocumentSource {
public:
    // Reads and guards the package (guardPackage), on up to threads at once;
    // with stream, returns once the metadata is read when the package may be
    // streamed, and checks its pages on fewer threads. Throws PackageError.
    DocumentSource(fz_context* ctx, const std::string& path, PackageLimits limits = {},
                   int threads = 1, bool stream = false);
    ~DocumentSource();
    DocumentSource(const DocumentSource&) = delete;
    DocumentSource& operator=(const DocumentSource&) = delete;

    bool streaming() const { return m_streaming; }
    // The pages the metadata names.
    size_t pageCount() const { return m_pageCount; }
    // Streamed: waits for page index's check; true when it may be drawn from
    // the file as it is, with sizeOf(index), and has nothing to be told.
    bool asIs(size_t index) const;
    // Waits for the whole check, and throws its PackageError (each time). Then
    // everything below is known; unstreamed, it is from the start.
    void finish() const;
    // Ends the streaming: finish(), and from then on the package is as if
    // checked whole first (no page asIs, the readers open mended()). For a
    // document whose pages MuPDF counts otherwise than the metadata.
    void checkWhole();

    // What the document readers open first: the file while streamed, else
    // mended().
    fz_buffer* openedFirst() const { return m_streaming ? nullptr : m_buffer; }
    // The mended package for openXps (MuPdf.h), or nullptr for the file itself.
    fz_buffer* mended() const { return m_buffer; }
    // What was mended in a part, one line per kind of repair, and what could
    // not be corrected for drawing (DrawPasses.h).
    const std::vector<std::string>& notes(const std::string& part) const;
    // Every part that was mended, and how, by lower-case name.
    const std::map<std::string, PartNotes>& allNotes() const { return m_notes; }
    // Why the page in part is not to be rendered; nullptr when it is.
    const std::string* refusal(const std::string& part) const;
    bool refusesPages() const { return !m_refused.empty(); }
    // "PART: reason" of the first page refused.
    std::string refusedText() const;
    // The verdict of every page, in the document's page order, from the pass
    // that checked its markup: a renderer may take page i as soon as it asks.
    const std::vector<PageVerdict>& pages() const { return m_pages; }
    // Their exact sizes, for a document of pageCount pages as MuPDF counts
    // them; empty when the check found another number of pages.
    std::vector<PageSize> pageSizes(int pageCount) const;
    // Page index's exact size, once asIs(index) or finish() has told it.
    PageSize sizeOf(size_t index) const;

private:
    class Check;
    // The check from the package's reading to its corrected copy, on ctx;
    // check (streamed) is told of it as it goes.
    void guard(fz_context* ctx, const std::string& path, PackageLimits limits, int threads,
               Check* check);

    fz_context* m_ctx;
    bool m_streaming = false;
    size_t m_pageCount = 0;
    std::vector<PageVerdict> m_pages;
    fz_buffer* m_buffer = nullptr;
    std::map<std::string, PartNotes> m_notes;
    std::map<std::string, std::pair<std::string, std::string>> m_refused;
    std::unique_ptr<Check> m_check; // streamed: the thread that checks
};

} // namespace xps2img
