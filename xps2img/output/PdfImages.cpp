// The PDF's images once each: every image object read (its bytes and its
// dictionary, less its length and soft mask, with its soft mask's in turn),
// the same ones pointed at the first, and each given what MuPDF's writer
// leaves out.
#include "output/PdfImages.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace xps2img {

namespace {

using Digest = std::array<unsigned char, 16>;

struct ImageObject {
    int number = 0;
    int mask = 0;   // its soft mask's object number, or 0
    Digest shape{}; // its dictionary, its length included
    Digest own{};   // its bytes and dictionary, once another has its shape; else its shape
};

// The digest of image's dictionary (less its soft mask) and, when raw is
// given, of its bytes, then less its length.
void digestOf(fz_context* ctx, pdf_obj* image, fz_buffer* raw, Digest* digest)
{
    fz_md5 md5;
    fz_md5_init(&md5);
    if (raw) {
        unsigned char* data = nullptr;
        const size_t size = fz_buffer_storage(ctx, raw, &data);
        fz_md5_update(&md5, data, size);
    }
    pdf_obj* dictionary = pdf_copy_dict(ctx, image);
    char small[512];
    char* printed = small;
    fz_var(printed);
    fz_try(ctx)
    {
        if (raw)
            pdf_dict_del(ctx, dictionary, PDF_NAME(Length));
        pdf_dict_del(ctx, dictionary, PDF_NAME(SMask));
        size_t length = 0;
        printed = pdf_sprint_obj(ctx, small, sizeof small, &length, dictionary, 1, 0);
        fz_md5_update(&md5, reinterpret_cast<const unsigned char*>(printed), length);
        fz_md5_final(&md5, digest->data());
    }
    fz_always(ctx)
    {
        if (printed != small)
            fz_free(ctx, printed);
        pdf_drop_obj(ctx, dictionary);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

// Object number read: whether it is an image and, if so, what tells it apart.
bool readImage(fz_context* ctx, pdf_document* pdf, int number, bool* isImage, ImageObject* image,
               Caught* caught)
{
    pdf_obj* object = nullptr;
    const bool ok = tryMuPdf(ctx, caught, [&] {
        object = pdf_new_indirect(ctx, pdf, number, 0);
        *isImage = pdf_is_stream(ctx, object) &&
                   pdf_name_eq(ctx, pdf_dict_get(ctx, object, PDF_NAME(Subtype)), PDF_NAME(Image));
        if (!*isImage)
            return;
        image->number = number;
        image->mask = pdf_to_num(ctx, pdf_dict_get(ctx, object, PDF_NAME(SMask)));
        digestOf(ctx, object, nullptr, &image->shape);
        image->own = image->shape;
    });
    pdf_drop_obj(ctx, object);
    return ok;
}

// The digest of the image's bytes and dictionary, for one whose shape
// another image has.
bool readContent(fz_context* ctx, pdf_document* pdf, ImageObject* image, Caught* caught)
{
    pdf_obj* object = nullptr;
    fz_buffer* raw = nullptr;
    const bool ok = tryMuPdf(ctx, caught, [&] {
        object = pdf_new_indirect(ctx, pdf, image->number, 0);
        raw = pdf_load_raw_stream_number(ctx, pdf, image->number);
        digestOf(ctx, object, raw, &image->own);
    });
    fz_drop_buffer(ctx, raw);
    pdf_drop_obj(ctx, object);
    return ok;
}

// Each image that is the same as one before it, by number, with that one's
// number: the same bytes and dictionary, and the same soft mask's.
std::map<int, int> sameImages(const std::vector<ImageObject>& images)
{
    std::map<int, Digest> own;
    for (const ImageObject& image : images)
        own[image.number] = image.own;
    std::map<std::array<unsigned char, 32>, int> first;
    std::map<int, int> same;
    for (const ImageObject& image : images) {
        std::array<unsigned char, 32> whole{};
        std::memcpy(whole.data(), image.own.data(), 16);
        if (const auto mask = own.find(image.mask); mask != own.end())
            std::memcpy(whole.data() + 16, mask->second.data(), 16);
        const auto [at, added] = first.try_emplace(whole, image.number);
        if (!added)
            same[image.number] = at->second;
    }
    return same;
}

// Points the entry of dictionary at key, and every entry of what it holds
// when within, from an image in same to the one it is the same as.
void pointAtFirst(fz_context* ctx, pdf_document* pdf, pdf_obj* dictionary, pdf_obj* key,
                  bool within, const std::map<int, int>& same)
{
    pdf_obj* held = pdf_dict_get(ctx, dictionary, key);
    if (!held)
        return;
    auto point = [&](pdf_obj* in, pdf_obj* name, pdf_obj* value) {
        if (!pdf_is_indirect(ctx, value))
            return;
        if (const auto found = same.find(pdf_to_num(ctx, value)); found != same.end())
            pdf_dict_put_drop(ctx, in, name, pdf_new_indirect(ctx, pdf, found->second, 0));
    };
    if (!within)
        return point(dictionary, key, held);
    for (int i = 0; i < pdf_dict_len(ctx, held); ++i)
        point(held, pdf_dict_get_key(ctx, held, i), pdf_dict_get_val(ctx, held, i));
}

bool pointAllAtFirst(fz_context* ctx, pdf_document* pdf, const std::map<int, int>& same,
                     Caught* caught)
{
    const int count = pdf_xref_len(ctx, pdf);
    for (int number = 1; number < count; ++number) {
        pdf_obj* object = nullptr;
        const bool ok = tryMuPdf(ctx, caught, [&] {
            object = pdf_new_indirect(ctx, pdf, number, 0);
            if (!pdf_is_dict(ctx, object))
                return;
            pointAtFirst(ctx, pdf, object, PDF_NAME(SMask), false, same);
            pointAtFirst(ctx, pdf, object, PDF_NAME(XObject), true, same);
            if (pdf_obj* resources = pdf_dict_get(ctx, object, PDF_NAME(Resources)))
                pointAtFirst(ctx, pdf, resources, PDF_NAME(XObject), true, same);
        });
        pdf_drop_obj(ctx, object);
        if (!ok)
            return false;
    }
    return true;
}

// Samples of rows of stride bytes, each row as PNG's Up filter writes it
// (its tag, 2, then each byte less the one above it), into predicted, which
// has room for them.
void predict(const unsigned char* samples, size_t stride, int rows, unsigned char* predicted)
{
    for (int y = 0; y < rows; ++y) {
        const unsigned char* row = samples + static_cast<size_t>(y) * stride;
        *predicted++ = 2;
        if (y == 0) {
            std::memcpy(predicted, row, stride);
        } else {
            for (size_t i = 0; i < stride; ++i)
                predicted[i] = static_cast<unsigned char>(row[i] - row[i - stride]);
        }
        predicted += stride;
    }
}

int componentsOf(fz_context* ctx, pdf_obj* space)
{
    if (pdf_name_eq(ctx, space, PDF_NAME(DeviceGray)))
        return 1;
    if (pdf_name_eq(ctx, space, PDF_NAME(DeviceRGB)))
        return 3;
    return pdf_name_eq(ctx, space, PDF_NAME(DeviceCMYK)) ? 4 : 0;
}

// The image's samples as PNG's Up predictor writes them, for the streams'
// deflating to take (PdfStreams.h).
void predictSamples(fz_context* ctx, pdf_document* pdf, pdf_obj* image, int number)
{
    const int n = componentsOf(ctx, pdf_dict_get(ctx, image, PDF_NAME(ColorSpace)));
    const int columns = pdf_dict_get_int(ctx, image, PDF_NAME(Width));
    const int rows = pdf_dict_get_int(ctx, image, PDF_NAME(Height));
    if (n == 0 || columns <= 0 || rows <= 0 || pdf_dict_get(ctx, image, PDF_NAME(Filter)) ||
        pdf_dict_get_int(ctx, image, PDF_NAME(BitsPerComponent)) != 8)
        return;
    fz_buffer* raw = pdf_load_raw_stream_number(ctx, pdf, number);
    fz_buffer* predicted = nullptr;
    fz_var(predicted);
    fz_try(ctx)
    {
        unsigned char* samples = nullptr;
        const size_t size = fz_buffer_storage(ctx, raw, &samples);
        const size_t stride = static_cast<size_t>(columns) * static_cast<size_t>(n);
        if (size == stride * static_cast<size_t>(rows)) {
            predicted = fz_new_buffer(ctx, size + static_cast<size_t>(rows));
            predict(samples, stride, rows, predicted->data);
            predicted->len = size + static_cast<size_t>(rows);
            pdf_update_stream(ctx, pdf, image, predicted, 0);
            pdf_obj* parameters = pdf_dict_put_dict(ctx, image, PDF_NAME(DecodeParms), 4);
            pdf_dict_put_int(ctx, parameters, PDF_NAME(Predictor), 15);
            pdf_dict_put_int(ctx, parameters, PDF_NAME(Colors), n);
            pdf_dict_put_int(ctx, parameters, PDF_NAME(BitsPerComponent), 8);
            pdf_dict_put_int(ctx, parameters, PDF_NAME(Columns), columns);
        }
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, predicted);
        fz_drop_buffer(ctx, raw);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

void predictIfImage(fz_context* ctx, pdf_document* pdf, const int number)
{
    pdf_obj* object = pdf_new_indirect(ctx, pdf, number, 0);
    fz_try(ctx)
    {
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, object, PDF_NAME(Subtype)), PDF_NAME(Image)))
            predictSamples(ctx, pdf, object, number);
    }
    fz_always(ctx) pdf_drop_obj(ctx, object);
    fz_catch(ctx) fz_rethrow(ctx);
}

// Adds what MuPDF's writer leaves out of the image object number.
bool completeImage(fz_context* ctx, pdf_document* pdf, int number, Caught* caught)
{
    pdf_obj* image = nullptr;
    fz_buffer* raw = nullptr;
    const bool ok = tryMuPdf(ctx, caught, [&] {
        image = pdf_new_indirect(ctx, pdf, number, 0);
        const bool jpeg =
            pdf_name_eq(ctx, pdf_dict_get(ctx, image, PDF_NAME(Filter)), PDF_NAME(DCTDecode));
        // The raster smooths a decoded image (PNG, TIFF, HD Photo) drawn
        // larger than its pixels; a JPEG it draws as it is.
        if (!jpeg && !pdf_dict_get_bool(ctx, image, PDF_NAME(ImageMask))) {
            pdf_dict_put_bool(ctx, image, PDF_NAME(Interpolate), 1);
        }
        if (!jpeg ||
            !pdf_name_eq(ctx, pdf_dict_get(ctx, image, PDF_NAME(ColorSpace)),
                         PDF_NAME(DeviceCMYK)) ||
            pdf_dict_get(ctx, image, PDF_NAME(Decode)))
            return;
        raw = pdf_load_raw_stream_number(ctx, pdf, number);
        unsigned char* data = nullptr;
        const size_t size = fz_buffer_storage(ctx, raw, &data);
        if (!hasAdobeMarker(data, size))
            return;
        pdf_obj* decode = pdf_dict_put_array(ctx, image, PDF_NAME(Decode), 8);
        for (int i = 0; i < 4; ++i) {
            pdf_array_push_int(ctx, decode, 1);
            pdf_array_push_int(ctx, decode, 0);
        }
    });
    fz_drop_buffer(ctx, raw);
    pdf_drop_obj(ctx, image);
    return ok;
}

// Nothing points at the image any more, and the writer leaves it out; its
// bytes go now, so that nothing deflates them before.
bool emptyImage(fz_context* ctx, pdf_document* pdf, int number, Caught* caught)
{
    pdf_obj* image = nullptr;
    fz_buffer* nothing = nullptr;
    const bool ok = tryMuPdf(ctx, caught, [&] {
        image = pdf_new_indirect(ctx, pdf, number, 0);
        nothing = fz_new_buffer(ctx, 1);
        pdf_update_stream(ctx, pdf, image, nothing, 1);
    });
    fz_drop_buffer(ctx, nothing);
    pdf_drop_obj(ctx, image);
    return ok;
}

} // namespace

void predictImages(fz_context* ctx, pdf_document* pdf, int first)
{
    for (int number = first; number < pdf_xref_len(ctx, pdf); ++number)
        predictIfImage(ctx, pdf, number);
}

bool hasAdobeMarker(const unsigned char* jpeg, size_t size)
{
    constexpr unsigned char kApp14 = 0xEE, kStartOfScan = 0xDA;
    if (size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return false;
    size_t at = 2;
    while (at + 4 <= size && jpeg[at] == 0xFF) {
        const unsigned char marker = jpeg[at + 1];
        if (marker == kStartOfScan)
            return false;
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (length < 2)
            return false;
        if (marker == kApp14 && length >= 7 && at + 4 + 5 <= size &&
            std::memcmp(jpeg + at + 4, "Adobe", 5) == 0)
            return true;
        at += 2 + length;
    }
    return false;
}

bool finishImages(fz_context* ctx, pdf_document* pdf, Caught* caught)
{
    std::vector<ImageObject> images;
    const int count = pdf_xref_len(ctx, pdf);
    for (int number = 1; number < count; ++number) {
        bool isImage = false;
        ImageObject image;
        if (!readImage(ctx, pdf, number, &isImage, &image, caught))
            return false;
        if (isImage)
            images.push_back(image);
    }
    // Only an image whose shape another has can be the same as another: the
    // bytes of the others are not read.
    std::map<Digest, int> shapes;
    for (const ImageObject& image : images)
        ++shapes[image.shape];
    for (ImageObject& image : images)
        if (shapes[image.shape] > 1 && !readContent(ctx, pdf, &image, caught))
            return false;
    const std::map<int, int> same = sameImages(images);
    if (!same.empty() && !pointAllAtFirst(ctx, pdf, same, caught))
        return false;
    for (const ImageObject& image : images) {
        if (same.count(image.number)) {
            if (!emptyImage(ctx, pdf, image.number, caught))
                return false;
        } else if (!completeImage(ctx, pdf, image.number, caught)) {
            return false;
        }
    }
    return true;
}

} // namespace xps2img
