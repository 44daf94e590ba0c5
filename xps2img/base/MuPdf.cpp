#include "base/MuPdf.h"

#include "base/DecodeOnce.h"
#include "base/FileStream.h"

#include <cstdio>

// The XPS handler's own entry point: the file is opened as an XPS package
// whatever its name ends with, and nothing else (a PDF renamed .xps is refused).
extern "C" fz_document* xps_open_document_with_stream(fz_context* ctx, fz_stream* file);

namespace xps2img {

void keepMessage(fz_context* ctx, Caught* caught)
{
    // The "%s" keeps percent signs in the message from being read as a format. A message longer
    // than 1023 bytes is cut short but still terminated.
    std::snprintf(caught->text, sizeof caught->text, "%s", fz_caught_message(ctx));
}

fz_document* openXps(fz_context* ctx, const char* path, Caught* caught, fz_buffer* mended)
{
    fz_stream* stream = nullptr;
    fz_document* doc = nullptr;
    fz_var(stream);
    fz_var(doc);
    fz_try(ctx)
    {
        stream = mended ? fz_open_buffer(ctx, mended) : openDocumentStream(ctx, path);
        doc = xps_open_document_with_stream(ctx, stream);
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, caught);
        doc = nullptr;
    }
    return doc;
}

int countPages(fz_context* ctx, fz_document* doc, Caught* caught)
{
    int count = -1;
    fz_var(count);
    fz_try(ctx)
    {
        count = fz_count_pages(ctx, doc);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, caught);
        count = -1;
    }
    return count;
}

fz_page* loadPage(fz_context* ctx, fz_document* doc, int index, fz_rect* bounds, Caught* caught)
{
    fz_page* page = nullptr;
    fz_var(page);
    fz_try(ctx)
    {
        page = fz_load_page(ctx, doc, index);
        *bounds = fz_bound_page(ctx, page);
    }
    fz_catch(ctx)
    {
        // When fz_bound_page throws, the page is already loaded and has to be dropped here.
        fz_drop_page(ctx, page);
        page = nullptr;
        keepMessage(ctx, caught);
    }
    return page;
}

fz_display_list* recordPage(fz_context* ctx, fz_page* page, Caught* caught)
{
    fz_display_list* list = nullptr;
    fz_var(list);
    fz_try(ctx)
    {
        list = fz_new_display_list_from_page(ctx, page);
    }
    fz_catch(ctx)
    {
        list = nullptr;
        keepMessage(ctx, caught);
    }
    return list;
}

fz_pixmap* newPixmap(fz_context* ctx, int width, int height, int dpi, int components,
                     Caught* caught)
{
    fz_pixmap* pixmap = nullptr;
    fz_var(pixmap);
    fz_try(ctx)
    {
        // The null and the 0 ask for no separations and no alpha channel, so a pixel takes 1 byte
        // in grey and 3 in RGB.
        pixmap =
            fz_new_pixmap_with_bbox(ctx, components == 1 ? fz_device_gray(ctx) : fz_device_rgb(ctx),
                                    fz_make_irect(0, 0, width, height), nullptr, 0);
        fz_set_pixmap_resolution(ctx, pixmap, dpi, dpi);
    }
    fz_catch(ctx)
    {
        fz_drop_pixmap(ctx, pixmap);
        pixmap = nullptr;
        keepMessage(ctx, caught);
    }
    return pixmap;
}

bool drawBand(fz_context* ctx, fz_display_list* list, fz_matrix ctm, fz_pixmap* pixmap,
              fz_cookie* cookie, Caught* caught, DecodeOnce* decodes)
{
    fz_device* device = nullptr;
    bool ok = true;
    fz_var(device);
    fz_try(ctx)
    {
        fz_clear_pixmap_with_value(ctx, pixmap, 255);
        device = fz_new_draw_device(ctx, fz_identity, pixmap);
        if (decodes)
            decodeOnceIn(device, *decodes);
        // The pixmap's own box serves as the clip, so list items outside this band can be skipped.
        fz_run_display_list(ctx, list, device, ctm, fz_rect_from_irect(fz_pixmap_bbox(ctx, pixmap)),
                            cookie);
        fz_close_device(ctx, device);
        // An aborted run returns without an error, so the cookie is checked here and the throw
        // turns a half-drawn band into a failed one.
        if (cookie->abort)
            fz_throw(ctx, FZ_ERROR_ABORT, "stopped");
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, device);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, caught);
        ok = false;
    }
    return ok;
}

} // namespace xps2img
