#pragma once

// A page's size in pixels: -d, or the largest resolution that fits -W/-H.

#include "base/Options.h"

namespace xps2img {

// A page's image size and the resolution that gives it.
struct PagePixels {
    double width = 0; // whole pixels, rounded
    double height = 0;
    double dpi = 0; // may be fractional when the page was fitted to -W/-H
};

// The image size of a page widthUnits × heightUnits XPS units (1/96 inch):
// its size in inches times the resolution, rounded. With -W and/or -H the
// resolution is the largest that keeps the page inside that box, aspect kept;
// with -d as well, the smaller of the two resolutions.
PagePixels pagePixels(double widthUnits, double heightUnits, const Options& options);

} // namespace xps2img
