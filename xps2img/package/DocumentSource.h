#pragma once

// The package as every document reader opens it: read, checked and corrected
// once.

#include "package/Package.h"
#include "package/PageSizes.h"
#include "package/PageVerdict.h"

#include <mupdf/fitz.h>

#include <map>
#include <string>
#include <vector>

namespace xps2img {

// What every document reader opens: the file itself when nothing needed
// mending (as fast as before), else the mended copy from memory, shared by the
// readers read-only.
class DocumentSource {
public:
    // Reads and guards the package (guardPackage), on up to threads at once.
    // Throws PackageError.
    DocumentSource(fz_context* ctx, const std::string& path, PackageLimits limits = {},
                   int threads = 1);
    ~DocumentSource();
    DocumentSource(const DocumentSource&) = delete;
    DocumentSource& operator=(const DocumentSource&) = delete;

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

private:
    fz_context* m_ctx;
    std::vector<PageVerdict> m_pages;
    fz_buffer* m_buffer = nullptr;
    std::map<std::string, PartNotes> m_notes;
    std::map<std::string, std::pair<std::string, std::string>> m_refused;
};

} // namespace xps2img
