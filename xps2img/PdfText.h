#pragma once

#include "MuPdf.h"

#include <mupdf/pdf.h>

#include <map>
#include <string>

namespace xps2img {

// The characters behind the PDF's glyphs. MuPDF's PDF device maps each
// embedded font's glyphs back to characters through the font's own cmap,
// which misses ligatures, glyphs the cmap does not reach (subset and symbol
// fonts) and characters beyond U+FFFF, so a reader could not find the words.
// The page's own text (the Glyphs' UnicodeString, as MuPDF read it) has them:
// this collects them per font and writes each font's ToUnicode map again.
class FontCharacters {
public:
    // The glyphs that list draws and their characters, by the PDF font that
    // the PDF device made for each of their fonts. Runs the list once more,
    // into a device of ours. False, with MuPDF's message in caught, when that
    // fails.
    bool collect(fz_context* ctx, pdf_document* pdf, fz_display_list* list, Caught* caught);
    // Writes the ToUnicode map of every font collected: the characters seen
    // with its glyphs, and the font's own map for the glyphs never seen with
    // one. False, with MuPDF's message in caught, when MuPDF fails.
    bool rewrite(fz_context* ctx, pdf_document* pdf, Caught* caught) const;

    // glyph → its characters
    using Glyphs = std::map<int, std::u32string>;

private:
    std::map<int, Glyphs> m_fonts; // by the PDF font's object number
};

// A ToUnicode CMap for Identity-H glyph codes.
std::string toUnicodeCMap(const FontCharacters::Glyphs& glyphs);
// The glyph codes and characters of a ToUnicode CMap's bfchar entries (what
// MuPDF writes); nothing for what it does not understand.
FontCharacters::Glyphs parseToUnicode(const std::string& cmap);

} // namespace xps2img
