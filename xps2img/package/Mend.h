#pragma once

#include <mupdf/fitz.h>

#include <string>
#include <vector>

// Repairs of page markup that Debian's MuPDF 1.21 would loop on forever or
// exhaust memory with. Each one only touches markup that would fail that way,
// so every other page reaches MuPDF byte for byte as written (a mended one is
// written anew from the tree MuPDF's parser read), and each mirrors the MuPDF
// parser it protects (source/xps/xps-path.c, xps-glyphs.c,
// xps-gradient.c): when MuPDF is upgraded, the test rows show which can go.
namespace xps2img {

// Abbreviated path data (Data, Clip, Figures). MuPDF repeats the last command
// for every number that follows it and never advances when too few numbers
// remain (also after Z): the data is cut before those numbers, so the path is
// drawn as far as it goes. A rotation angle whose size MuPDF's
// subtract-360-until-small loop cannot reduce (1e10, infinity) is reduced here.
// Returns whether the text changed.
bool mendPathData(std::string& data);

// Points of a PolyLineSegment, PolyBezierSegment or PolyQuadraticBezierSegment:
// cut where a number cannot be read, since MuPDF would stop there and loop.
bool mendPoints(std::string& points);

// A single angle (ArcSegment's RotationAngle), as above.
bool mendAngle(std::string& angle);

// Glyphs Indices: an entry MuPDF cannot read ("x", "-5", "inf") stops its
// parser in place while it adds glyphs without end; such an entry is dropped
// (the glyph then comes from the UnicodeString, as if no index were given).
// Cluster counts beyond what the string holds are lowered to that.
bool mendIndices(std::string& indices, const std::string& unicode);

class Markup;

// Mends page or resource markup in place, each rule on its own attribute: the
// repairs above; Reflect/Repeat gradients so short that MuPDF would draw one
// copy per repetition across the page (millions of them), which become a
// solid brush of their average colour; and a Path with nothing to draw that
// is painted with a Reflect/Repeat gradient (MuPDF repeats it over an
// unbounded area), which is left out. Mending what was mended changes nothing.
// notes: one line per kind of repair, for the user. Returns whether anything
// changed.
bool mendTree(Markup& markup, std::vector<std::string>& notes);

// The same on the bytes of a part, parsed as MuPDF parses them (Markup.h) on
// ctx; markup MuPDF cannot parse is left alone. When something changed, xml
// is the mended tree written out again.
bool mendMarkup(fz_context* ctx, std::string& xml, std::vector<std::string>& notes);

} // namespace xps2img
