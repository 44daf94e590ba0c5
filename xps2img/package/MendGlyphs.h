#pragma once

#include <string>

// The repair of a Glyphs element's Indices that MuPDF 1.21 would add glyphs
// without end for, reading them as MuPDF's source/xps/xps-glyphs.c does
// (Mend.h applies it to markup).
namespace xps2img {

// Glyphs Indices: an entry MuPDF cannot read ("x", "-5", "inf") stops its
// parser in place while it adds glyphs without end; such an entry is dropped
// (the glyph then comes from the UnicodeString, as if no index were given).
// Cluster counts beyond what the string holds are lowered to that.
bool mendIndices(std::string& indices, const std::string& unicode);

} // namespace xps2img
