// The characters of a page's glyphs as its markup means them: the page part
// read as MuPDF reads it (its own part reader, so the markup is the one it
// drew, mended or not), every Glyphs element's Indices walked cluster by
// cluster over the UTF-16 code units of its UnicodeString.
#include "output/PdfGlyphs.h"

#include <cstdlib>
#include <cstring>

// MuPDF's own part reader (source/xps/xps-imp.h in MuPDF 1.21), which finds a
// part as its XPS interpreter does: interleaved pieces, mended copies alike.
extern "C" {
struct xps_document;
struct xps_part {
    char* name;
    fz_buffer* data;
};
xps_part* xps_read_part(fz_context* ctx, xps_document* doc, char* partname);
void xps_drop_part(fz_context* ctx, xps_document* doc, xps_part* part);
}

namespace xps2img {

namespace {

constexpr int kMostGlyphs = 1 << 20; // of one element: past this, not read

std::u32string runesOf(const std::string& utf8)
{
    std::u32string runes;
    for (size_t at = 0; at < utf8.size();) {
        int rune = 0;
        const int length = fz_chartorune(&rune, utf8.c_str() + at);
        at += static_cast<size_t>(std::max(1, length));
        runes.push_back(static_cast<char32_t>(rune));
    }
    return runes;
}

std::u16string utf16Of(const std::u32string& runes)
{
    std::u16string units;
    for (const char32_t rune : runes) {
        if (rune >= 0x10000) {
            units.push_back(static_cast<char16_t>(0xD800 + ((rune - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((rune - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(rune));
        }
    }
    return units;
}

// Code units [from, to) as characters, a surrogate pair as one.
std::u32string charactersOf(const std::u16string& units, size_t from, size_t to)
{
    std::u32string text;
    for (size_t i = from; i < to && i < units.size(); ++i) {
        const char32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < to && i + 1 < units.size() &&
            units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            text.push_back(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            text.push_back(unit);
        }
    }
    return text;
}

// A whole number at text[at] (none: fallback); false when something else is there.
bool number(const std::string& text, size_t& at, int fallback, int* value)
{
    const size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        ++at;
    if (at == start) {
        *value = fallback;
        return true;
    }
    if (at - start > 7)
        return false;
    *value = std::atoi(text.substr(start, at - start).c_str());
    return true;
}

// One entry of Indices: its cluster's code units and glyphs, and its glyph index.
struct Entry {
    int units = 1;
    int glyphs = 1;
    int index = -1;
};

bool readEntry(const std::string& text, Entry* entry)
{
    size_t at = 0;
    if (at < text.size() && text[at] == '(') {
        ++at;
        if (!number(text, at, 1, &entry->units))
            return false;
        if (at < text.size() && text[at] == ':' && !number(text, ++at, 1, &entry->glyphs))
            return false;
        if (at >= text.size() || text[at] != ')')
            return false;
        ++at;
    }
    return number(text, at, -1, &entry->index) && (at == text.size() || text[at] == ',');
}

std::vector<std::string> entriesOf(const std::string& indices)
{
    std::vector<std::string> entries;
    size_t start = 0;
    while (!indices.empty() && start <= indices.size()) {
        size_t end = indices.find(';', start);
        if (end == std::string::npos)
            end = indices.size();
        entries.push_back(indices.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

} // namespace

GlyphRun glyphRun(const std::string& unicode, const std::string& indices)
{
    const std::u32string runes = runesOf(unicode.rfind("{}", 0) == 0 ? unicode.substr(2) : unicode);
    const std::u16string units = utf16Of(runes);
    const std::vector<std::string> entries = entriesOf(indices);
    GlyphRun run;
    size_t unit = 0;
    size_t rune = 0; // where MuPDF, which counts a cluster's units as characters, is
    for (size_t next = 0; next < entries.size() && run.size() < kMostGlyphs;) {
        Entry entry;
        if (!readEntry(entries[next++], &entry))
            return {};
        const size_t count = static_cast<size_t>(std::max(entry.units, 0));
        // MuPDF takes the cluster's count of characters and keeps the last.
        rune += std::max<size_t>(count, 1);
        const char32_t drawn = rune <= runes.size() ? runes[rune - 1] : 0;
        run.push_back({entry.index, charactersOf(units, unit, unit + count), drawn});
        unit += count;
        for (int more = 1; more < entry.glyphs && next < entries.size(); ++more) {
            Entry following;
            if (!readEntry(entries[next++], &following))
                return {};
            run.push_back({following.index, {}, 0});
        }
    }
    // Past Indices, MuPDF draws a glyph of the font for each character left.
    for (; rune < runes.size() && run.size() < kMostGlyphs; ++rune)
        run.push_back({-1, std::u32string(1, runes[rune]), runes[rune]});
    return run;
}

bool sameGlyphs(const GlyphRun& run, const std::vector<DrawnGlyph>& glyphs)
{
    if (run.size() != glyphs.size())
        return false;
    for (size_t i = 0; i < run.size(); ++i) {
        if (run[i].index >= 0 && run[i].index != glyphs[i].index)
            return false;
        if (run[i].drawn && static_cast<int>(run[i].drawn) != glyphs[i].character)
            return false;
    }
    return true;
}

namespace {

// The element's tag without its namespace prefix.
bool isGlyphs(fz_xml* element)
{
    const char* tag = fz_xml_tag(element);
    if (!tag)
        return false;
    const char* colon = std::strrchr(tag, ':');
    return std::strcmp(colon ? colon + 1 : tag, "Glyphs") == 0;
}

std::string attribute(fz_xml* element, const char* name)
{
    const char* value = fz_xml_att(element, name);
    return value ? value : "";
}

// The Glyphs elements under root, in document order, walked without recursion.
void collectRuns(fz_xml* root, std::vector<GlyphRun>& runs)
{
    fz_xml* node = root;
    while (node) {
        if (isGlyphs(node))
            runs.push_back(glyphRun(attribute(node, "UnicodeString"), attribute(node, "Indices")));
        if (fz_xml* child = fz_xml_down(node)) {
            node = child;
            continue;
        }
        while (node && node != root && !fz_xml_next(node))
            node = fz_xml_up(node);
        node = node && node != root ? fz_xml_next(node) : nullptr;
    }
}

} // namespace

std::vector<GlyphRun> pageGlyphRuns(fz_context* ctx, fz_document* doc, const std::string& part)
{
    if (part.empty())
        return {};
    std::string name = part.front() == '/' ? part : "/" + part;
    auto* xps = reinterpret_cast<xps_document*>(doc);
    xps_part* read = nullptr;
    fz_xml* markup = nullptr;
    Caught caught;
    const bool ok = tryMuPdf(ctx, &caught, [&] {
        read = xps_read_part(ctx, xps, name.data());
        markup = fz_parse_xml(ctx, read->data, 0);
    });
    std::vector<GlyphRun> runs;
    if (ok) {
        try {
            collectRuns(markup, runs);
        } catch (...) {
            runs.clear(); // without memory for them, MuPDF's own characters
        }
    }
    fz_drop_xml(ctx, markup);
    if (read)
        xps_drop_part(ctx, xps, read);
    return runs;
}

} // namespace xps2img
