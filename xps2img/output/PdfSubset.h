#pragma once

// An embedded TrueType font cut down to the glyphs the pages draw.

#include <mupdf/pdf.h>

#include <map>
#include <string>

namespace xps2img {

// A font's glyphs as the pages draw them: glyph → its characters (none when
// the text gave none).
using FontGlyphs = std::map<int, std::u32string>;

// Cuts the TrueType font of the Type 0 font object `font` down to glyphs
// (their numbers kept, so the content streams stay as they are) with
// HarfBuzz's subsetter, and marks it a subset in its names. Leaves the font
// whole when it is not TrueType or cannot be cut; false then.
bool subsetFont(fz_context* ctx, pdf_document* pdf, int font, const FontGlyphs& glyphs);

// The six capital letters that name a subset ("ABCDEF+Name"), from its glyphs.
std::string subsetTag(const FontGlyphs& glyphs);

} // namespace xps2img
