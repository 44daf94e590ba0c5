#pragma once

// The document's links and outline, read from MuPDF's document and written
// into the PDF, leading to the PDF's own pages.

#include "base/MuPdf.h"

#include <mupdf/pdf.h>

#include <map>
#include <string>
#include <vector>

namespace xps2img {

// Where the document's pages are in the PDF: page number → index in the PDF.
using PdfPageIndex = std::map<int, int>;

// A link on a page, in the PDF's space: to an address, or to a page of the PDF.
struct PageLink {
    fz_rect rect{};
    std::string uri; // when it leaves the document
    int target = -1; // else the index of the page in the PDF
};

// An outline entry, in the order of the outline; parent is an index into the
// same list, or -1 at the top.
struct OutlineEntry {
    std::string title;
    std::string uri;
    int target = -1;
    int parent = -1;
};

// The links of page, a page of doc whose bounds MuPDF gave, in the space of
// the PDF's page of box (its y axis up from the bottom): to an address, or to
// a page the PDF has (in). None, with MuPDF's message in caught, when they
// cannot be read.
std::vector<PageLink> readPageLinks(fz_context* ctx, fz_document* doc, fz_page* page,
                                    fz_rect bounds, fz_rect box, const PdfPageIndex& in,
                                    Caught* caught);

// The document's outline, depth first, led to the pages the PDF has (in).
// None, with MuPDF's message in caught, when it cannot be read.
std::vector<OutlineEntry> readOutline(fz_context* ctx, fz_document* doc, const PdfPageIndex& in,
                                      Caught* caught);

// The links of the PDF's page at index, as link annotations; objects: the
// object number of each of the PDF's pages. False, with MuPDF's message in
// caught, when MuPDF fails.
bool addLinks(fz_context* ctx, pdf_document* pdf, int index, const std::vector<PageLink>& links,
              const std::vector<int>& objects, Caught* caught);

// The outline as the PDF's, shown when it opens; objects as for addLinks.
bool addOutline(fz_context* ctx, pdf_document* pdf, const std::vector<OutlineEntry>& entries,
                const std::vector<int>& objects, Caught* caught);

} // namespace xps2img
