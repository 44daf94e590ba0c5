#pragma once

// The characters each glyph of a page's Glyphs elements stands for, read
// from the page's markup as XPS means it. MuPDF 1.21 gives a cluster's glyph
// only the cluster's last character ("fi" drawn as one glyph reads "i") and
// counts a cluster's UTF-16 code units as characters, so a character beyond
// U+FFFF shifts the rest of its element.

#include "base/MuPdf.h"

#include <string>
#include <vector>

namespace xps2img {

// One glyph of a Glyphs element: its index as Indices gives it (-1 when the
// font's own map gives it), and the characters it stands for (none for a
// glyph after the first of its cluster).
struct MarkupGlyph {
    int index = -1;
    std::u32string text;
    char32_t drawn = 0; // the character MuPDF gives it, when known
};
using GlyphRun = std::vector<MarkupGlyph>;

// A Glyphs element's glyphs as MuPDF draws them, from its UnicodeString
// (UTF-8, as MuPDF's parser gives it, a leading "{}" escape included) and
// Indices: each cluster "(units:glyphs)" counts UTF-16 code units, its
// characters going to its first glyph; past Indices, a glyph for each
// character that MuPDF has not yet taken (it takes a cluster's count of
// characters, not of code units). Empty when Indices cannot be read.
GlyphRun glyphRun(const std::string& unicode, const std::string& indices);

// The Glyphs elements of the page part of doc (an XPS document) named part,
// in the order of its markup; none when it cannot be read.
std::vector<GlyphRun> pageGlyphRuns(fz_context* ctx, fz_document* doc, const std::string& part);

// A glyph as MuPDF drew it: its index and its character (-1 for none).
struct DrawnGlyph {
    int index = 0;
    int character = -1;
};

// Whether run is the element MuPDF drew as glyphs, in order.
bool sameGlyphs(const GlyphRun& run, const std::vector<DrawnGlyph>& glyphs);

} // namespace xps2img
