// An embedded TrueType font cut down to the glyphs the pages draw, with
// HarfBuzz's subsetter, and stored back in the PDF under a subset's name.
#include "output/PdfSubset.h"

#include "base/MuPdf.h"

#include <hb-subset.h>
#include <hb.h>

#include <memory>

namespace xps2img {

namespace {

// The font's parts: the descendant font, its descriptor and its font file.
struct FontParts {
    int descendant = 0;
    int descriptor = 0;
    int file = 0; // FontFile2: TrueType; 0 when it has none
};

FontParts partsOf(fz_context* ctx, pdf_document* pdf, int font)
{
    FontParts parts;
    Caught ignored;
    pdf_obj* reference = nullptr;
    tryMuPdf(ctx, &ignored, [&] {
        reference = pdf_new_indirect(ctx, pdf, font, 0);
        pdf_obj* descendant =
            pdf_array_get(ctx, pdf_dict_get(ctx, reference, PDF_NAME(DescendantFonts)), 0);
        pdf_obj* descriptor = pdf_dict_get(ctx, descendant, PDF_NAME(FontDescriptor));
        parts.descendant = pdf_to_num(ctx, descendant);
        parts.descriptor = pdf_to_num(ctx, descriptor);
        parts.file = pdf_to_num(ctx, pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2)));
    });
    pdf_drop_obj(ctx, reference);
    return parts;
}

fz_buffer* loadFontFile(fz_context* ctx, pdf_document* pdf, int file)
{
    Caught ignored;
    fz_buffer* data = nullptr;
    tryMuPdf(ctx, &ignored, [&] { data = pdf_load_stream_number(ctx, pdf, file); });
    return data;
}

struct HbDeleter {
    void operator()(hb_blob_t* blob) const { hb_blob_destroy(blob); }
    void operator()(hb_face_t* face) const { hb_face_destroy(face); }
    void operator()(hb_subset_input_t* input) const { hb_subset_input_destroy(input); }
};
template <class T> using HbPtr = std::unique_ptr<T, HbDeleter>;

// The font cut down to glyphs (and .notdef), or empty. HarfBuzz reads the
// bytes in place and keeps no pointer to them past the call.
std::string cut(const unsigned char* data, size_t size, const FontGlyphs& glyphs)
{
    const HbPtr<hb_blob_t> blob(hb_blob_create(reinterpret_cast<const char*>(data),
                                               static_cast<unsigned>(size), HB_MEMORY_MODE_READONLY,
                                               nullptr, nullptr));
    const HbPtr<hb_face_t> face(hb_face_create(blob.get(), 0));
    const HbPtr<hb_subset_input_t> input(hb_subset_input_create_or_fail());
    if (!input || hb_face_get_glyph_count(face.get()) == 0)
        return {};
    hb_set_t* kept = hb_subset_input_glyph_set(input.get());
    hb_set_add(kept, 0);
    for (const auto& [glyph, characters] : glyphs)
        hb_set_add(kept, static_cast<hb_codepoint_t>(glyph));
    // A PDF reader finds the glyphs by number and the text in ToUnicode:
    // the layout tables are not needed.
    hb_subset_input_set_flags(input.get(),
                              HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NOTDEF_OUTLINE);
    hb_set_t* dropped = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const char* tag : {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "DSIG", "kern"})
        hb_set_add(dropped, hb_tag_from_string(tag, 4));
    const HbPtr<hb_face_t> subset(hb_subset_or_fail(face.get(), input.get()));
    if (!subset)
        return {};
    const HbPtr<hb_blob_t> result(hb_face_reference_blob(subset.get()));
    unsigned length = 0;
    const char* bytes = hb_blob_get_data(result.get(), &length);
    if (!bytes || length == 0 || length >= size)
        return {};
    return std::string(bytes, length);
}

bool storeSubset(fz_context* ctx, pdf_document* pdf, int font, const FontParts& parts,
                 const std::string& data, const std::string& tag)
{
    Caught ignored;
    fz_buffer* buffer = nullptr;
    pdf_obj* file = nullptr;
    pdf_obj* objects[3] = {};
    const bool ok = tryMuPdf(ctx, &ignored, [&] {
        buffer = fz_new_buffer_from_copied_data(
            ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        file = pdf_new_indirect(ctx, pdf, parts.file, 0);
        pdf_update_stream(ctx, pdf, file, buffer, 0);
        pdf_dict_put_int(ctx, file, PDF_NAME(Length1), static_cast<int64_t>(data.size()));
        // A subset's names start with its tag: "ABCDEF+Name".
        const int numbers[3] = {font, parts.descendant, parts.descriptor};
        pdf_obj* keys[3] = {PDF_NAME(BaseFont), PDF_NAME(BaseFont), PDF_NAME(FontName)};
        for (int i = 0; i < 3; ++i) {
            objects[i] = pdf_new_indirect(ctx, pdf, numbers[i], 0);
            const char* name = pdf_to_name(ctx, pdf_dict_get(ctx, objects[i], keys[i]));
            char tagged[256];
            fz_snprintf(tagged, sizeof tagged, "%s+%s", tag.c_str(), name);
            pdf_dict_put_name(ctx, objects[i], keys[i], tagged);
        }
    });
    for (pdf_obj* object : objects)
        pdf_drop_obj(ctx, object);
    pdf_drop_obj(ctx, file);
    fz_drop_buffer(ctx, buffer);
    return ok;
}

} // namespace

bool subsetFont(fz_context* ctx, pdf_document* pdf, int font, const FontGlyphs& glyphs)
{
    const FontParts parts = partsOf(ctx, pdf, font);
    if (parts.file <= 0 || parts.descendant <= 0 || parts.descriptor <= 0)
        return false;
    const BufferPtr original(ctx, loadFontFile(ctx, pdf, parts.file));
    if (!original)
        return false;
    unsigned char* data = nullptr;
    const size_t size = fz_buffer_storage(ctx, original.get(), &data);
    const std::string subset = cut(data, size, glyphs);
    return !subset.empty() && storeSubset(ctx, pdf, font, parts, subset, subsetTag(glyphs));
}

std::string subsetTag(const FontGlyphs& glyphs)
{
    // FNV-1a over the glyph numbers, six letters of it.
    uint64_t hash = 1469598103934665603u;
    for (const auto& [glyph, characters] : glyphs) {
        hash ^= static_cast<uint64_t>(glyph);
        hash *= 1099511628211u;
    }
    std::string tag(6, 'A');
    for (char& letter : tag) {
        letter = static_cast<char>('A' + hash % 26);
        hash /= 26;
    }
    return tag;
}

} // namespace xps2img
