#pragma once

// The PDF's fonts as the pages use them: their text kept findable, the
// fonts cut down to the glyphs drawn.

#include "base/MuPdf.h"
#include "output/PdfGlyphs.h"
#include "output/PdfSubset.h"

#include <mupdf/pdf.h>

#include <map>
#include <string>
#include <vector>

namespace xps2img {

// The PDF's embedded fonts, as the pages use them. MuPDF's PDF device maps
// each font's glyphs back to characters through the font's own cmap, which
// misses ligatures, glyphs the cmap does not reach (subset and symbol fonts)
// and characters beyond U+FFFF, so a reader could not find the words; the
// page's own text (the Glyphs' UnicodeString, as MuPDF read it) has them.
// And it embeds each font whole, where the pages draw a few of its glyphs.
// This collects the glyphs each font draws and their characters, writes each
// font's ToUnicode map again and cuts the fonts down to those glyphs.
class PdfFonts {
public:
    // The glyphs that list draws and their characters, by the PDF font that
    // the PDF device made for each of their fonts: as runs, the page's
    // Glyphs elements, say where they match what is drawn, else as MuPDF
    // read them. Runs the list once more, into a device of ours. False, with
    // MuPDF's message in caught, when that fails.
    bool collect(fz_context* ctx, pdf_document* pdf, fz_display_list* list,
                 const std::vector<GlyphRun>& runs, Caught* caught);
    // Writes the ToUnicode map of every font collected: the characters seen
    // with its glyphs, and the font's own map for the glyphs never seen with
    // one. False, with MuPDF's message in caught, when MuPDF fails.
    bool rewrite(fz_context* ctx, pdf_document* pdf, Caught* caught) const;
    // Cuts every TrueType font collected down to the glyphs drawn, their
    // numbers kept (the text refers to glyphs by number). A font that cannot
    // be cut stays whole.
    void subset(fz_context* ctx, pdf_document* pdf) const;

    using Glyphs = FontGlyphs;

private:
    std::map<int, Glyphs> m_fonts; // by the PDF font's object number
};

// A ToUnicode CMap for Identity-H glyph codes.
std::string toUnicodeCMap(const PdfFonts::Glyphs& glyphs);
// The glyph codes and characters of a ToUnicode CMap's bfchar entries (what
// MuPDF writes); nothing for what it does not understand.
PdfFonts::Glyphs parseToUnicode(const std::string& cmap);

} // namespace xps2img
