// The PDF's text kept findable: the glyphs each page draws read from its
// display list with their characters, each font's ToUnicode map written again
// from them, and the fonts handed to the subsetter (PdfSubset.h).
#include "output/PdfText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace xps2img {

namespace {

using PageFonts = std::map<fz_font*, PdfFonts::Glyphs>;

// A device that only reads text: every glyph's characters, by its font. A
// glyph of -1 carries one more character of the glyph before it (a ligature);
// a character of -1, one more glyph of the character before (which reads as
// nothing of its own). Where the page's markup says what each glyph stands
// for (PdfGlyphs.h), that is taken instead.
struct TextReader {
    fz_device base;
    PageFonts* fonts;
    const std::vector<GlyphRun>* runs;
    size_t nextRun; // the first of runs not yet matched
};

// Spans of the same font share one entry, so a font's glyphs add up over all the text of the page.
void readSpans(PageFonts& fonts, const fz_text* text)
{
    for (const fz_text_span* span = text->head; span; span = span->next) {
        PdfFonts::Glyphs& glyphs = fonts[span->font];
        // The string that further characters go to, or null when they are to be passed over. It
        // starts null in each span, so a -1 glyph at the start of a span has nothing to join.
        std::u32string* current = nullptr;
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item& item = span->items[i];
            if (item.gid >= 0) {
                // The entry is made even when the item has no character, because subset has to
                // keep every glyph drawn. A glyph seen before leaves current null, so its
                // characters are not added a second time.
                const auto [entry, added] = glyphs.try_emplace(item.gid);
                // The first characters a glyph is seen with are its own.
                current = added && item.ucs >= 0 ? &entry->second : nullptr;
                if (current)
                    current->push_back(static_cast<char32_t>(item.ucs));
            } else if (current && item.ucs >= 0) {
                // A ligature's further characters: the items (40, 'f') and (-1, 'i') give glyph 40
                // the text "fi". When glyph 40 comes again, both are passed over, or it would grow
                // to "fifi".
                current->push_back(static_cast<char32_t>(item.ucs));
            }
        }
    }
}

std::vector<DrawnGlyph> glyphsOf(const fz_text* text)
{
    std::vector<DrawnGlyph> glyphs;
    for (const fz_text_span* span = text->head; span; span = span->next)
        for (int i = 0; i < span->len; ++i)
            if (span->items[i].gid >= 0)
                glyphs.push_back({span->items[i].gid, span->items[i].ucs});
    return glyphs;
}

// The characters of the markup's element that text draws, the first such
// element from the reader's place on; false when none is.
bool readMarkup(TextReader& reader, const fz_text* text)
{
    if (!reader.runs)
        return false;
    const std::vector<DrawnGlyph> drawn = glyphsOf(text);
    const std::vector<GlyphRun>& runs = *reader.runs;
    for (size_t at = reader.nextRun; at < runs.size(); ++at) {
        if (!sameGlyphs(runs[at], drawn))
            continue;
        reader.nextRun = at + 1;
        size_t glyph = 0;
        for (const fz_text_span* span = text->head; span; span = span->next) {
            PdfFonts::Glyphs& glyphs = (*reader.fonts)[span->font];
            for (int i = 0; i < span->len; ++i) {
                if (span->items[i].gid < 0)
                    continue;
                const std::u32string& characters = runs[at][glyph++].text;
                glyphs.try_emplace(span->items[i].gid, characters);
            }
        }
        return true;
    }
    return false;
}

// MuPDF calls the device from inside its own frames: what we allocate there
// fails as a MuPDF error, not as a C++ exception through them.
void readText(fz_context* ctx, fz_device* device, const fz_text* text)
{
    bool failed = false;
    try {
        TextReader& reader = *reinterpret_cast<TextReader*>(device);
        if (!readMarkup(reader, text))
            readSpans(*reader.fonts, text);
    } catch (...) {
        failed = true;
    }
    if (failed)
        fz_throw(ctx, FZ_ERROR_MEMORY, "not enough memory for the text's characters");
}

void fillText(fz_context* ctx, fz_device* device, const fz_text* text, fz_matrix, fz_colorspace*,
              const float*, float, fz_color_params)
{
    readText(ctx, device, text);
}

// Text both filled and stroked arrives twice; the second pass finds its glyphs known and changes
// nothing.
void strokeText(fz_context* ctx, fz_device* device, const fz_text* text, const fz_stroke_state*,
                fz_matrix, fz_colorspace*, const float*, float, fz_color_params)
{
    readText(ctx, device, text);
}

// Text used as a clip still refers to the font's glyphs, so they must survive the cut too.
void clipText(fz_context* ctx, fz_device* device, const fz_text* text, fz_matrix, fz_rect)
{
    readText(ctx, device, text);
}

void clipStrokeText(fz_context* ctx, fz_device* device, const fz_text* text, const fz_stroke_state*,
                    fz_matrix, fz_rect)
{
    readText(ctx, device, text);
}

// Invisible text, such as the layer over a scanned page: it paints nothing, but it is there to be
// searched and copied.
void ignoreText(fz_context* ctx, fz_device* device, const fz_text* text, fz_matrix)
{
    readText(ctx, device, text);
}

bool readPage(fz_context* ctx, fz_display_list* list, const std::vector<GlyphRun>* runs,
              PageFonts* fonts, Caught* caught)
{
    fz_device* device = nullptr;
    const bool ok = tryMuPdf(ctx, caught, [&] {
        device = fz_new_device_of_size(ctx, sizeof(TextReader));
        auto* reader = reinterpret_cast<TextReader*>(device);
        reader->fonts = fonts;
        reader->runs = runs;
        device->fill_text = fillText;
        device->stroke_text = strokeText;
        device->clip_text = clipText;
        device->clip_stroke_text = clipStrokeText;
        device->ignore_text = ignoreText;
        fz_run_display_list(ctx, list, device, fz_identity, fz_infinite_rect, nullptr);
        fz_close_device(ctx, device);
    });
    fz_drop_device(ctx, device);
    return ok;
}

// The object number of the PDF font the PDF device made for font; 0 for none.
int pdfFont(fz_context* ctx, pdf_document* pdf, fz_font* font)
{
    // An error counts as "no such font": the number stays 0 and collect skips it.
    Caught ignored;
    int number = 0;
    tryMuPdf(ctx, &ignored, [&] {
        // Filled in by the lookup and not needed afterwards. The resource type and the encoding 0
        // are part of what is looked up, so they have to match what the PDF device registered.
        pdf_font_resource_key key;
        pdf_obj* found = pdf_find_font_resource(ctx, pdf, PDF_CID_FONT_RESOURCE, 0, font, &key);
        number = pdf_to_num(ctx, found);
        pdf_drop_obj(ctx, found);
    });
    return number;
}

// The font's ToUnicode stream as it is; nullptr when it has none.
fz_buffer* loadToUnicode(fz_context* ctx, pdf_document* pdf, int font, Caught* caught)
{
    fz_buffer* cmap = nullptr;
    pdf_obj* reference = nullptr;
    tryMuPdf(ctx, caught, [&] {
        reference = pdf_new_indirect(ctx, pdf, font, 0);
        if (pdf_obj* stream = pdf_dict_get(ctx, reference, PDF_NAME(ToUnicode)))
            cmap = pdf_load_stream(ctx, stream);
    });
    // The stream found in the dictionary is borrowed from it; the reference made here is the one
    // to drop.
    pdf_drop_obj(ctx, reference);
    return cmap;
}

// Adds a new stream object and points the font's ToUnicode at it, in place of any earlier one. It
// is stored without a filter, so deflateStreams picks it up if it runs later.
bool storeToUnicode(fz_context* ctx, pdf_document* pdf, int font, const std::string& cmap,
                    Caught* caught)
{
    fz_buffer* data = nullptr;
    pdf_obj* reference = nullptr;
    const bool ok = tryMuPdf(ctx, caught, [&] {
        data = fz_new_buffer_from_copied_data(
            ctx, reinterpret_cast<const unsigned char*>(cmap.data()), cmap.size());
        reference = pdf_new_indirect(ctx, pdf, font, 0);
        pdf_dict_put_drop(ctx, reference, PDF_NAME(ToUnicode),
                          pdf_add_stream(ctx, pdf, data, nullptr, 0));
    });
    pdf_drop_obj(ctx, reference);
    fz_drop_buffer(ctx, data);
    return ok;
}

// Characters as UTF-16BE in hex; empty when one cannot be written so.
std::string utf16Hex(const std::u32string& characters)
{
    std::string hex;
    char unit[8];
    for (const char32_t c : characters) {
        // One bad character, a lone surrogate or a value past U+10FFFF, empties the whole string,
        // and toUnicodeCMap then leaves the glyph out.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return {};
        if (c < 0x10000) {
            std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(c));
            hex += unit;
        } else {
            // U+1F600 as an example: v is F600, its upper bits 3D give D83D, its lower ten bits
            // 200 give DE00, so the text is "D83DDE00".
            const char32_t v = c - 0x10000;
            std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(0xD800 + (v >> 10)));
            hex += unit;
            std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
            hex += unit;
        }
    }
    return hex;
}

// The hex digits between '<' and '>' at text[at]; false when there are none.
bool hexString(const std::string& text, size_t& at, std::string& digits)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    if (at >= text.size() || text[at] != '<')
        return false;
    const size_t end = text.find('>', at);
    if (end == std::string::npos)
        return false;
    digits = text.substr(at + 1, end - at - 1);
    // Left just behind the '>', so the next call reads the next string: in "<0041> <0066>" the
    // first call ends at 6.
    at = end + 1;
    return !digits.empty() &&
           digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::u32string fromUtf16Hex(const std::string& digits)
{
    std::u32string characters;
    if (digits.size() % 4 != 0)
        return characters;
    for (size_t i = 0; i < digits.size(); i += 4) {
        // stoul cannot throw here as long as the digits have passed hexString.
        const auto unit = static_cast<char32_t>(std::stoul(digits.substr(i, 4), nullptr, 16));
        // A low surrogate joins the high one before it: D83D, DE00 become 1F600 again. An unpaired
        // one is kept as it is, and utf16Hex refuses it when the map is written.
        if (unit >= 0xDC00 && unit <= 0xDFFF && !characters.empty() &&
            characters.back() >= 0xD800 && characters.back() <= 0xDBFF)
            characters.back() = 0x10000 + ((characters.back() - 0xD800) << 10) + (unit - 0xDC00);
        else
            characters.push_back(unit);
    }
    return characters;
}

} // namespace

bool PdfFonts::collect(fz_context* ctx, pdf_document* pdf, fz_display_list* list,
                       const std::vector<GlyphRun>& runs, Caught* caught)
{
    PageFonts fonts;
    if (!readPage(ctx, list, runs.empty() ? nullptr : &runs, &fonts, caught))
        return false;
    for (auto& [font, glyphs] : fonts) {
        const int number = pdfFont(ctx, pdf, font);
        if (number <= 0)
            continue; // drawn some other way: a Type 3 font, or as paths
        Glyphs& kept = m_fonts[number];
        for (auto& [glyph, characters] : glyphs) {
            std::u32string& known = kept[glyph];
            if (known.empty())
                known = std::move(characters);
        }
    }
    return true;
}

bool PdfFonts::rewrite(fz_context* ctx, pdf_document* pdf, Caught* caught) const
{
    for (const auto& [font, seen] : m_fonts) {
        const BufferPtr own(ctx, loadToUnicode(ctx, pdf, font, caught));
        Glyphs glyphs;
        if (own) {
            unsigned char* data = nullptr;
            const size_t size = fz_buffer_storage(ctx, own.get(), &data);
            glyphs = parseToUnicode(std::string(reinterpret_cast<const char*>(data), size));
        }
        // Laid over the font's own map, so the page's text wins where both have the glyph; a glyph
        // seen without characters keeps what the font said.
        for (const auto& [glyph, characters] : seen)
            if (!characters.empty())
                glyphs[glyph] = characters;
        if (!storeToUnicode(ctx, pdf, font, toUnicodeCMap(glyphs), caught))
            return false;
    }
    return true;
}

// Comes after the last collect, since glyphs not collected by then lose their outlines. The result
// is not looked at because a font left whole still draws correctly.
void PdfFonts::subset(fz_context* ctx, pdf_document* pdf) const
{
    for (const auto& [font, glyphs] : m_fonts)
        subsetFont(ctx, pdf, font, glyphs);
}

std::string toUnicodeCMap(const PdfFonts::Glyphs& glyphs)
{
    // Gathered first because each block has to state its number of entries before them.
    std::vector<std::string> lines;
    char code[16];
    for (const auto& [glyph, characters] : glyphs) {
        const std::string hex = utf16Hex(characters);
        // Codes are two bytes wide, as the codespace range below says, so other glyph numbers have
        // no code. Glyph 40 with "fi" gives "<0028> <00660069>".
        if (glyph < 0 || glyph > 0xFFFF || hex.empty())
            continue;
        std::snprintf(code, sizeof code, "<%04X> <", static_cast<unsigned>(glyph));
        lines.push_back(code + hex + ">\n");
    }
    std::string cmap = "/CIDInit /ProcSet findresource begin\n"
                       "12 dict begin\n"
                       "begincmap\n"
                       "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                       "/CMapName /Adobe-Identity-UCS def\n"
                       "/CMapType 2 def\n"
                       "1 begincodespacerange\n"
                       "<0000> <FFFF>\n"
                       "endcodespacerange\n";
    // At most 100 entries a block, as the CMap format wants.
    for (size_t first = 0; first < lines.size(); first += 100) {
        // 250 lines make blocks of 100, 100 and 50; with no lines there is no block at all.
        const size_t count = std::min<size_t>(100, lines.size() - first);
        cmap += std::to_string(count) + " beginbfchar\n";
        for (size_t i = first; i < first + count; ++i)
            cmap += lines[i];
        cmap += "endbfchar\n";
    }
    cmap += "endcmap\n"
            "CMapName currentdict /CMap defineresource pop\n"
            "end\n"
            "end\n";
    return cmap;
}

// Works line by line and expects one entry a line, the layout toUnicodeCMap writes, so a map
// written by rewrite can be read back.
PdfFonts::Glyphs parseToUnicode(const std::string& cmap)
{
    PdfFonts::Glyphs glyphs;
    bool inBlock = false;
    size_t start = 0;
    while (start < cmap.size()) {
        size_t end = cmap.find('\n', start);
        // The last line may lack its newline.
        if (end == std::string::npos)
            end = cmap.size();
        const std::string line = cmap.substr(start, end - start);
        start = end + 1;
        if (line.find("beginbfchar") != std::string::npos) {
            inBlock = true;
            continue;
        }
        if (line.find("endbfchar") != std::string::npos) {
            inBlock = false;
            continue;
        }
        size_t at = 0;
        std::string code, characters;
        // Lines outside a bfchar block, bfrange entries among them, are passed over. At most four
        // digits keep the code within FFFF, the range toUnicodeCMap accepts.
        if (!inBlock || !hexString(line, at, code) || !hexString(line, at, characters) ||
            code.size() > 4)
            continue;
        std::u32string text = fromUtf16Hex(characters);
        // A code given twice keeps its later text.
        if (!text.empty())
            glyphs[static_cast<int>(std::stoul(code, nullptr, 16))] = std::move(text);
    }
    return glyphs;
}

} // namespace xps2img
