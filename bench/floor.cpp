// The floor for xps2img on one document: the time MuPDF alone needs to
// interpret and rasterise every page, plus libjpeg-turbo alone to encode them,
// on one thread with nothing else (no files, no queue). Prints seconds.
//
//   xps2img_floor FILE DPI [QUALITY]
#include "base/MuPdf.h"
#include "output/Encoders.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace xps2img;
using Clock = std::chrono::steady_clock;

// Reads the steady clock, so a change of the system time during a run cannot distort a
// measurement.
double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: xps2img_floor FILE DPI [QUALITY]\n");
        return 2;
    }
    const int dpi = std::atoi(argv[2]);
    const int quality = argc > 3 ? std::atoi(argv[3]) : 90;
    // No lock callbacks are passed: this one thread is the context's only user.
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_set_warning_callback(
        ctx, [](void*, const char*) {}, nullptr);
    Caught failure;
    fz_document* doc = openXps(ctx, argv[1], &failure);
    if (!doc) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 3;
    }
    Caught caught;
    const int pages = countPages(ctx, doc, &caught);
    xps2img::JpegEncoder encoder;
    double interpreting = 0, rasterising = 0, encoding = 0;
    size_t bytes = 0;
    for (int i = 0; i < pages; ++i) {
        fz_rect bounds{};
        auto start = Clock::now();
        const PagePtr page(ctx, loadPage(ctx, doc, i, &bounds, &caught));
        const DisplayListPtr list(ctx, page ? recordPage(ctx, page.get(), &caught) : nullptr);
        interpreting += since(start);
        // A page that fails to load or record still counts in the printed page total and its time
        // in interpreting, but it is neither drawn nor encoded.
        if (!list)
            continue;
        start = Clock::now();
        // Moves the page's top-left corner to the origin first, then scales from points to pixels.
        // At 300 dpi, a page 612 points wide becomes 612 * 300 / 72 = 2550 pixels.
        const fz_matrix ctm =
            fz_concat(fz_translate(-bounds.x0, -bounds.y0), fz_scale(dpi / 72.0f, dpi / 72.0f));
        // With the corner at the origin, x1 and y1 of the box serve directly as the pixmap's width
        // and height.
        const fz_irect box = fz_round_rect(fz_transform_rect(bounds, ctm));
        const PixmapPtr pixmap(ctx, newPixmap(ctx, box.x1, box.y1, dpi, 3, &caught));
        fz_cookie cookie{};
        const bool drawn = pixmap && drawBand(ctx, list.get(), ctm, pixmap.get(), &cookie, &caught);
        rasterising += since(start);
        if (drawn) {
            start = Clock::now();
            // Only the size of the encoded image is kept, so no disk time enters the figure.
            bytes += encoder
                         .encode(pixmap->samples, pixmap->w, static_cast<size_t>(pixmap->stride),
                                 pixmap->h, quality, dpi)
                         .second;
            encoding += since(start);
        }
    }
    std::printf("pages %d interpret %.3f rasterise %.3f encode %.3f floor %.3f bytes %zu\n", pages,
                interpreting, rasterising, encoding, interpreting + rasterising + encoding, bytes);
    // The document goes before the context it was opened with; each page, list and pixmap was
    // already released at the end of its turn.
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return 0;
}
