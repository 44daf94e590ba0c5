#pragma once

// The exact sizes of a document's pages, which MuPDF reads only in whole units.

#include "package/PageVerdict.h"

#include <mupdf/fitz.h>

#include <string>
#include <vector>

namespace xps2img {

struct PageSize {
    double width = 0; // XPS units, 1/96 inch
    double height = 0;
    std::string part; // the FixedPage's zip entry name
};

// The exact sizes of the pages checked, for a document of pageCount pages as
// MuPDF counts them. MuPDF 1.21 reads Width and Height with atoi(), so an A4
// page (793.7 × 1122.5) would lose most of a unit on each side. Empty when
// the check found another number of pages (the caller then uses MuPDF's sizes).
std::vector<PageSize> exactSizes(const std::vector<PageVerdict>& pages, int pageCount);

struct PageUnits {
    double width = 0; // XPS units
    double height = 0;
};

// A page's size: MuPDF's bounds hold it in whole XPS units; the exact size is
// used when it is known and agrees with them.
PageUnits pageUnits(fz_rect bounds, const PageSize& exact);

} // namespace xps2img
