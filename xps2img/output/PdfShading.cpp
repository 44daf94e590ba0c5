// A gradient as a PDF shading: its colours sampled into a type 0 function
// as MuPDF sampled them, its geometry into an axial or radial shading, and a
// form that paints it, put where the PDF device drew a one-pixel image.
#include "output/PdfShading.h"

#include "output/PdfRaster.h"

#include <algorithm>
#include <cmath>

namespace xps2img {

namespace {

constexpr int kSamples = 256; // as many as MuPDF samples a gradient into

bool sayable(fz_context* ctx, const fz_shade* shade)
{
    if ((shade->type != FZ_LINEAR && shade->type != FZ_RADIAL) || !shade->use_function ||
        (shade->colorspace != fz_device_rgb(ctx) && shade->colorspace != fz_device_gray(ctx)))
        return false;
    return true;
}

bool opaque(fz_context* ctx, const fz_shade* shade)
{
    const int n = fz_colorspace_n(ctx, shade->colorspace);
    for (int i = 0; i < kSamples; ++i)
        if (shade->function[i][n] < 1)
            return false;
    return true;
}

pdf_obj* numbers(fz_context* ctx, pdf_document* doc, const float* values, int count)
{
    pdf_obj* array = pdf_new_array(ctx, doc, count);
    for (int i = 0; i < count; ++i)
        pdf_array_push_real(ctx, array, values[i]);
    return array;
}

// The shade's samples of components [first, first + n) (its colours, or
// after them its alpha) as a sampled function of one input, [0, 1].
pdf_obj* addFunction(fz_context* ctx, pdf_document* doc, const fz_shade* shade, int first, int n)
{
    fz_buffer* samples = fz_new_buffer(ctx, static_cast<size_t>(kSamples * n));
    pdf_obj* function = nullptr;
    pdf_obj* added = nullptr;
    fz_var(function);
    fz_try(ctx)
    {
        for (int i = 0; i < kSamples; ++i)
            for (int c = 0; c < n; ++c)
                fz_append_byte(ctx, samples,
                               static_cast<int>(std::lround(
                                   std::clamp(shade->function[i][first + c], 0.0f, 1.0f) * 255)));
        function = pdf_new_dict(ctx, doc, 6);
        pdf_dict_put_int(ctx, function, PDF_NAME(FunctionType), 0);
        const float domain[] = {0, 1};
        pdf_dict_put_drop(ctx, function, PDF_NAME(Domain), numbers(ctx, doc, domain, 2));
        const float range[] = {0, 1, 0, 1, 0, 1};
        pdf_dict_put_drop(ctx, function, PDF_NAME(Range), numbers(ctx, doc, range, 2 * n));
        pdf_obj* size = pdf_dict_put_array(ctx, function, PDF_NAME(Size), 1);
        pdf_array_push_int(ctx, size, kSamples);
        pdf_dict_put_int(ctx, function, PDF_NAME(BitsPerSample), 8);
        added = pdf_add_stream(ctx, doc, samples, function, 0);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, function);
        fz_drop_buffer(ctx, samples);
    }
    fz_catch(ctx) fz_rethrow(ctx);
    return added;
}

// The shade's colours, or its alpha as grey, as an axial or radial shading.
pdf_obj* addShading(fz_context* ctx, pdf_document* doc, const fz_shade* shade, bool alpha)
{
    const int colours = fz_colorspace_n(ctx, shade->colorspace);
    const int n = alpha ? 1 : colours;
    pdf_obj* function = addFunction(ctx, doc, shade, alpha ? colours : 0, n);
    pdf_obj* shading = nullptr;
    pdf_obj* added = nullptr;
    fz_var(shading);
    fz_try(ctx)
    {
        shading = pdf_new_dict(ctx, doc, 5);
        const bool radial = shade->type == FZ_RADIAL;
        pdf_dict_put_int(ctx, shading, PDF_NAME(ShadingType), radial ? 3 : 2);
        pdf_dict_put(ctx, shading, PDF_NAME(ColorSpace),
                     n == 1 ? PDF_NAME(DeviceGray) : PDF_NAME(DeviceRGB));
        const auto& c = shade->u.l_or_r.coords;
        const float axial[] = {c[0][0], c[0][1], c[1][0], c[1][1]};
        const float circles[] = {c[0][0], c[0][1], c[0][2], c[1][0], c[1][1], c[1][2]};
        pdf_dict_put_drop(ctx, shading, PDF_NAME(Coords),
                          radial ? numbers(ctx, doc, circles, 6) : numbers(ctx, doc, axial, 4));
        pdf_obj* extend = pdf_dict_put_array(ctx, shading, PDF_NAME(Extend), 2);
        pdf_array_push_bool(ctx, extend, shade->u.l_or_r.extend[0]);
        pdf_array_push_bool(ctx, extend, shade->u.l_or_r.extend[1]);
        pdf_dict_put(ctx, shading, PDF_NAME(Function), function);
        added = pdf_add_object(ctx, doc, shading);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, shading);
        pdf_drop_obj(ctx, function);
    }
    fz_catch(ctx) fz_rethrow(ctx);
    return added;
}

// Draws a one-pixel image over the unit square under place, in a group of
// its own when grouped; the number of the image object the PDF device made
// for it, 0 if none.
int drawStandIn(fz_context* ctx, fz_device* pdf, pdf_document* doc, fz_matrix place, float alpha,
                fz_color_params params, bool grouped)
{
    const int before = pdf_xref_len(ctx, doc);
    fz_pixmap* pixel = fz_new_pixmap(ctx, fz_device_gray(ctx), 1, 1, nullptr, 0);
    fz_image* image = nullptr;
    fz_var(image);
    fz_try(ctx)
    {
        fz_clear_pixmap(ctx, pixel);
        image = fz_new_image_from_pixmap(ctx, pixel, nullptr);
        if (grouped)
            beginGroupAt(ctx, pdf, fz_transform_rect(fz_unit_rect, place), nullptr, 1, 0,
                         FZ_BLEND_NORMAL, 1);
        fz_fill_image(ctx, pdf, image, place, alpha, params);
        if (grouped)
            endGroupAt(ctx, pdf);
    }
    fz_always(ctx)
    {
        fz_drop_image(ctx, image);
        fz_drop_pixmap(ctx, pixel);
    }
    fz_catch(ctx) fz_rethrow(ctx);
    for (int number = before; number < pdf_xref_len(ctx, doc); ++number) {
        pdf_obj* object = pdf_load_object(ctx, doc, number);
        const bool isImage =
            pdf_name_eq(ctx, pdf_dict_get(ctx, object, PDF_NAME(Subtype)), PDF_NAME(Image));
        pdf_drop_obj(ctx, object);
        if (isImage)
            return number;
    }
    return 0;
}

// A graphics state whose soft mask is the shade's alpha: a luminosity group
// of bounds (in the shading's space) painting the alpha as grey.
pdf_obj* addSoftMask(fz_context* ctx, pdf_document* doc, const fz_shade* shade, fz_rect bounds)
{
    pdf_obj* alpha = addShading(ctx, doc, shade, true);
    pdf_obj* group = nullptr;
    pdf_obj* state = nullptr;
    fz_buffer* content = nullptr;
    fz_var(group);
    fz_var(state);
    fz_var(content);
    fz_try(ctx)
    {
        group = pdf_new_dict(ctx, doc, 5);
        pdf_dict_put(ctx, group, PDF_NAME(Type), PDF_NAME(XObject));
        pdf_dict_put(ctx, group, PDF_NAME(Subtype), PDF_NAME(Form));
        pdf_dict_put_rect(ctx, group, PDF_NAME(BBox), bounds);
        pdf_obj* transparency = pdf_dict_put_dict(ctx, group, PDF_NAME(Group), 2);
        pdf_dict_put(ctx, transparency, PDF_NAME(S), PDF_NAME(Transparency));
        pdf_dict_put(ctx, transparency, PDF_NAME(CS), PDF_NAME(DeviceGray));
        pdf_obj* resources = pdf_dict_put_dict(ctx, group, PDF_NAME(Resources), 1);
        pdf_dict_puts(ctx, pdf_dict_put_dict(ctx, resources, PDF_NAME(Shading), 1), "Sh0", alpha);
        content = fz_new_buffer_from_copied_data(
            ctx, reinterpret_cast<const unsigned char*>("/Sh0 sh\n"), 8);
        state = pdf_new_dict(ctx, doc, 2);
        pdf_dict_put(ctx, state, PDF_NAME(Type), PDF_NAME(ExtGState));
        pdf_obj* mask = pdf_dict_put_dict(ctx, state, PDF_NAME(SMask), 3);
        pdf_dict_put(ctx, mask, PDF_NAME(Type), PDF_NAME(Mask));
        pdf_dict_put(ctx, mask, PDF_NAME(S), PDF_NAME(Luminosity));
        pdf_dict_put_drop(ctx, mask, PDF_NAME(G), pdf_add_stream(ctx, doc, content, group, 0));
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, content);
        pdf_drop_obj(ctx, group);
        pdf_drop_obj(ctx, alpha);
    }
    fz_catch(ctx)
    {
        pdf_drop_obj(ctx, state);
        fz_rethrow(ctx);
    }
    return state;
}

// The object number becomes a form over the unit square painting shading,
// seen through inside (the shading's space to the form's), under the soft
// mask of state when there is one.
void becomeForm(fz_context* ctx, pdf_document* doc, int number, pdf_obj* shading, pdf_obj* state,
                fz_matrix inside)
{
    pdf_obj* form = pdf_new_dict(ctx, doc, 5);
    fz_buffer* content = nullptr;
    pdf_obj* reference = nullptr;
    fz_var(content);
    fz_var(reference);
    fz_try(ctx)
    {
        pdf_dict_put(ctx, form, PDF_NAME(Type), PDF_NAME(XObject));
        pdf_dict_put(ctx, form, PDF_NAME(Subtype), PDF_NAME(Form));
        pdf_dict_put_rect(ctx, form, PDF_NAME(BBox), fz_unit_rect);
        pdf_obj* resources = pdf_dict_put_dict(ctx, form, PDF_NAME(Resources), 2);
        pdf_obj* shadings = pdf_dict_put_dict(ctx, resources, PDF_NAME(Shading), 1);
        pdf_dict_puts(ctx, shadings, "Sh0", shading);
        if (state)
            pdf_dict_puts(ctx, pdf_dict_put_dict(ctx, resources, PDF_NAME(ExtGState), 1), "GS0",
                          state);
        pdf_update_object(ctx, doc, number, form);
        content = fz_new_buffer(ctx, 96);
        fz_append_printf(ctx, content, "q %M cm %s/Sh0 sh Q\n", &inside, state ? "/GS0 gs " : "");
        reference = pdf_new_indirect(ctx, doc, number, 0);
        pdf_update_stream(ctx, doc, reference, content, 0);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, reference);
        fz_drop_buffer(ctx, content);
        pdf_drop_obj(ctx, form);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

} // namespace

bool writeShading(fz_context* ctx, fz_device* pdf, pdf_document* doc, fz_shade* shade,
                  fz_matrix ctm, float alpha, fz_color_params params, fz_rect area, bool masked)
{
    if (!doc || !sayable(ctx, shade) || fz_is_empty_rect(area) || fz_is_infinite_rect(area))
        return false;
    const fz_matrix place =
        fz_make_matrix(area.x1 - area.x0, 0, 0, area.y1 - area.y0, area.x0, area.y0);
    // The PDF device turns an image upside down, as PDF images are.
    const fz_matrix drawn = fz_pre_translate(fz_pre_scale(place, 1, -1), 0, -1);
    const fz_matrix inside = fz_concat(fz_concat(shade->matrix, ctm), fz_invert_matrix(drawn));
    const bool clear = !opaque(ctx, shade);
    // The shading's own soft mask would take the place of the opacity mask
    // in force: a group keeps both.
    const int number = drawStandIn(ctx, pdf, doc, place, alpha, params, clear && masked);
    if (number <= 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "the PDF device wrote no image for a gradient");
    pdf_obj* shading = addShading(ctx, doc, shade, false);
    pdf_obj* state = nullptr;
    fz_var(state);
    fz_try(ctx)
    {
        if (clear)
            state = addSoftMask(ctx, doc, shade,
                                fz_transform_rect(fz_unit_rect, fz_invert_matrix(inside)));
        becomeForm(ctx, doc, number, shading, state, inside);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, state);
        pdf_drop_obj(ctx, shading);
    }
    fz_catch(ctx) fz_rethrow(ctx);
    return true;
}

} // namespace xps2img
