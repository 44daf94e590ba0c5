// A page made ready for a worker on a document thread: its exact size fitted
// to pixels, its transform, and its display list recorded.
#include "render/PageJob.h"

#include "base/MemoryBudget.h"
#include "output/PageFit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace xps2img {

std::optional<PageJob> preparePage(fz_context* ctx, fz_document* doc, int number, PageSize exact,
                                   ContextMessages& messages, RunState& run)
{
    const Options& options = run.options;
    const auto started = std::chrono::steady_clock::now();
    Caught caught;
    messages.page = number;
    auto fail = [&](std::initializer_list<std::string_view> reason) {
        run.reporter.about(options.input, number, reason);
        run.pageFailed = true;
        if (run.log) {
            std::string text;
            for (std::string_view piece : reason)
                text += piece;
            run.log->pageFailed(number, text, 0, 0, started);
        }
        messages.settle(caught.text);
        return std::nullopt;
    };
    const size_t refused = MemoryBudget::refusedOnThisThread();
    fz_rect bounds{};
    const PagePtr page(ctx, loadPage(ctx, doc, number - 1, &bounds, &caught));
    if (!page)
        return fail({"cannot load the page: ", caught.text});

    // The page's size in inches times the resolution, rounded: A4 at 300 dpi
    // is 2480 × 3508. MuPDF's bounds hold the size in whole XPS units; the
    // exact size is used when it is known and agrees with them.
    const PageUnits units = pageUnits(bounds, exact);
    const PagePixels pixels = pagePixels(units.width, units.height, options);
    const double width = pixels.width;
    const double height = pixels.height;
    if (!(width >= 1 && height >= 1))
        return fail({"the page has no area"});
    if (width > kMaxImageSide || height > kMaxImageSide) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "the page is too big: at %d dpi it would be %.0f × %.0f pixels, and an "
                      "image can be at most %d pixels a side",
                      static_cast<int>(std::lround(pixels.dpi)), width, height, kMaxImageSide);
        return fail({text});
    }
    PageJob job;
    job.page = number;
    job.width = static_cast<int>(width);
    job.height = static_cast<int>(height);
    job.dpi = static_cast<int>(std::clamp(std::lround(pixels.dpi), 1L, 65535L));
    job.started = started;
    // One scale for the whole page, the resolution/96 pixels to the XPS unit,
    // as MuPDF's own raster has it: stretching the content to the rounded
    // pixel size would move its edges by up to a pixel. The last row or
    // column may then be only partly covered.
    const float scale = static_cast<float>(pixels.dpi / 72.0);
    job.ctm = fz_concat(fz_translate(-bounds.x0, -bounds.y0), fz_scale(scale, scale));
    job.list = DisplayListPtr(ctx, recordPage(ctx, page.get(), &caught));
    if (!job.list)
        return fail({"cannot read the page: ", caught.text});
    // MuPDF leaves out what it could not load (an image, a font) and says so;
    // when that was for want of memory, the page is not whole.
    if (!messages.errors.empty() && MemoryBudget::refusedOnThisThread() != refused)
        return fail({"not enough memory to read all of the page"});
    messages.settle(nullptr);
    return job;
}

} // namespace xps2img
