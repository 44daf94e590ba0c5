#include "output/PageFit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace xps2img {

PagePixels pagePixels(double widthUnits, double heightUnits, const Options& options)
{
    const double inches[2] = {widthUnits / 96.0, heightUnits / 96.0};
    const int box[2] = {options.maxWidth, options.maxHeight};
    const bool fitted = box[0] > 0 || box[1] > 0;
    double dpi = fitted && !options.dpiGiven ? std::numeric_limits<double>::infinity()
                                             : static_cast<double>(options.dpi);
    for (int axis = 0; axis < 2; ++axis)
        if (box[axis] > 0 && inches[axis] > 0)
            dpi = std::min(dpi, box[axis] / inches[axis]);
    if (!std::isfinite(dpi)) // a page without area: nothing to fit
        dpi = options.dpi;
    PagePixels pixels;
    pixels.dpi = dpi;
    // Rounded, but a side that has any size at all is at least a pixel, as
    // MuPDF's own renderer rounds it out.
    for (int axis = 0; axis < 2; ++axis) {
        const double side = std::round(inches[axis] * dpi);
        (axis == 0 ? pixels.width : pixels.height) = inches[axis] > 0 ? std::max(1.0, side) : side;
    }
    return pixels;
}

} // namespace xps2img
