// The exact page sizes from the package check, and the size each page is
// drawn at (PageSizes.h).
#include "package/PageSizes.h"

#include <cmath>

namespace xps2img {

std::vector<PageSize> exactSizes(const std::vector<PageVerdict>& pages, int pageCount)
{
    std::vector<PageSize> sizes;
    if (pages.size() != static_cast<size_t>(pageCount))
        return sizes;
    for (const PageVerdict& page : pages)
        sizes.push_back({page.width, page.height, page.part});
    return sizes;
}

PageUnits pageUnits(fz_rect bounds, const PageSize& exact)
{
    double units[2] = {(static_cast<double>(bounds.x1) - bounds.x0) * 96.0 / 72.0,
                       (static_cast<double>(bounds.y1) - bounds.y0) * 96.0 / 72.0};
    const double given[2] = {exact.width, exact.height};
    for (int axis = 0; axis < 2; ++axis)
        if (given[axis] > 0 && std::isfinite(given[axis]) &&
            std::trunc(given[axis]) == std::round(units[axis]))
            units[axis] = given[axis];
    return {units[0], units[1]};
}

} // namespace xps2img
