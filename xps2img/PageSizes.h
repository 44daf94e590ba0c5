#pragma once

#include <mupdf/fitz.h>

#include <string>
#include <vector>

namespace xps2img {

struct PageSize {
    double width = 0; // XPS units, 1/96 inch
    double height = 0;
    std::string part; // the FixedPage's zip entry name
};

// The exact Width and Height of every FixedPage, in the document's page order.
// MuPDF 1.21 reads them with atoi(), so an A4 page (793.7 × 1122.5) would lose
// most of a unit on each side; this reads the package's FixedDocumentSequence
// and FixedDocuments the way MuPDF does and takes the attributes from the start
// of each page. Returns an empty list when the walk does not find the same
// number of pages as MuPDF (the caller then uses MuPDF's sizes).
std::vector<PageSize> readPageSizes(fz_context* ctx, const char* path, int pageCount);

struct PageUnits {
    double width = 0; // XPS units
    double height = 0;
};

// A page's size: MuPDF's bounds hold it in whole XPS units; the exact size is
// used when it is known and agrees with them.
PageUnits pageUnits(fz_rect bounds, const PageSize& exact);

} // namespace xps2img
