// The floor for xps2img on one document: the time MuPDF alone needs to
// interpret and rasterise every page, plus libjpeg-turbo alone to encode them,
// on one thread with nothing else (no files, no queue). Prints seconds.
//
//   xps2img_floor FILE DPI [QUALITY]
#include "Encoders.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <mupdf/fitz.h>

extern "C" fz_document* xps_open_document_with_stream(fz_context* ctx, fz_stream* file);

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each step in its own frame: fz_try is setjmp/longjmp.
fz_document* openXps(fz_context* ctx, const char* path)
{
    fz_stream* stream = nullptr;
    fz_document* doc = nullptr;
    fz_var(stream);
    fz_var(doc);
    fz_try(ctx)
    {
        stream = fz_open_file(ctx, path);
        doc = xps_open_document_with_stream(ctx, stream);
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        doc = nullptr;
    }
    return doc;
}

fz_display_list* interpret(fz_context* ctx, fz_document* doc, int index, fz_rect* bounds)
{
    fz_page* page = nullptr;
    fz_display_list* list = nullptr;
    fz_var(page);
    fz_var(list);
    fz_try(ctx)
    {
        page = fz_load_page(ctx, doc, index);
        *bounds = fz_bound_page(ctx, page);
        list = fz_new_display_list_from_page(ctx, page);
    }
    fz_always(ctx)
    {
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx)
    {
        list = nullptr;
    }
    return list;
}

fz_pixmap* rasterise(fz_context* ctx, fz_display_list* list, fz_rect bounds, int dpi)
{
    fz_pixmap* pixmap = nullptr;
    fz_device* device = nullptr;
    fz_var(pixmap);
    fz_var(device);
    fz_try(ctx)
    {
        const fz_matrix ctm = fz_scale(dpi / 72.0f, dpi / 72.0f);
        const fz_irect box = fz_round_rect(fz_transform_rect(bounds, ctm));
        pixmap = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0);
        fz_clear_pixmap_with_value(ctx, pixmap, 255);
        device = fz_new_draw_device(ctx, fz_identity, pixmap);
        fz_run_display_list(ctx, list, device, ctm, fz_rect_from_irect(box), nullptr);
        fz_close_device(ctx, device);
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, device);
    }
    fz_catch(ctx)
    {
        fz_drop_pixmap(ctx, pixmap);
        pixmap = nullptr;
    }
    return pixmap;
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
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_set_warning_callback(
        ctx, [](void*, const char*) {}, nullptr);
    fz_document* doc = openXps(ctx, argv[1]);
    if (!doc) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 3;
    }
    const int pages = fz_count_pages(ctx, doc);
    xps2img::JpegEncoder encoder;
    double interpreting = 0, rasterising = 0, encoding = 0;
    size_t bytes = 0;
    for (int i = 0; i < pages; ++i) {
        fz_rect bounds{};
        auto start = Clock::now();
        fz_display_list* list = interpret(ctx, doc, i, &bounds);
        interpreting += since(start);
        if (!list)
            continue;
        start = Clock::now();
        fz_pixmap* pixmap = rasterise(ctx, list, bounds, dpi);
        rasterising += since(start);
        if (pixmap) {
            start = Clock::now();
            bytes += encoder
                         .encode(pixmap->samples, pixmap->w, static_cast<size_t>(pixmap->stride),
                                 pixmap->h, quality, dpi)
                         .second;
            encoding += since(start);
        }
        fz_drop_pixmap(ctx, pixmap);
        fz_drop_display_list(ctx, list);
    }
    std::printf("pages %d interpret %.3f rasterise %.3f encode %.3f floor %.3f bytes %zu\n", pages,
                interpreting, rasterising, encoding, interpreting + rasterising + encoding, bytes);
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return 0;
}
