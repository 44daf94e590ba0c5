#include "PageSizes.h"

#include "Package.h"

#include <new>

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

std::vector<PageSize> readPageSizes(fz_context* ctx, const char* path, int pageCount)
{
    try {
        Package package(ctx, path);
        return exactSizes(guardPackage(package), pageCount);
    } catch (const PackageError&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace xps2img
