#pragma once

#include <mupdf/fitz.h>

#include <string>
#include <vector>

// Repairs of page markup that Debian's MuPDF 1.21 would loop on forever or
// exhaust memory with. Each one only touches markup that would fail that way,
// so every other page reaches MuPDF byte for byte as written (a mended one is
// written anew from the tree MuPDF's parser read), and each mirrors the MuPDF
// parser it protects: path geometry (MendGeometry.h), glyph indices
// (MendGlyphs.h) and gradients (MendGradients.h). When MuPDF is upgraded, the
// test rows show which can go.
namespace xps2img {

class Markup;

// Mends page or resource markup in place, each rule on its own attribute: the
// geometry and glyph repairs; Reflect/Repeat gradients so short that MuPDF
// would draw one copy per repetition across the page (millions of them),
// which become a solid brush of their average colour; and a Path with nothing
// to draw that is painted with a Reflect/Repeat gradient (MuPDF repeats it
// over an unbounded area), which is left out. Mending what was mended changes
// nothing. notes: one line per kind of repair, for the user. Returns whether
// anything changed.
bool mendTree(Markup& markup, std::vector<std::string>& notes);

// The same on the bytes of a part, parsed as MuPDF parses them (Markup.h) on
// ctx; markup MuPDF cannot parse is left alone. When something changed, xml
// is the mended tree written out again.
bool mendMarkup(fz_context* ctx, std::string& xml, std::vector<std::string>& notes);

} // namespace xps2img
