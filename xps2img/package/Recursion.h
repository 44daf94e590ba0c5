#pragma once

// How deep MuPDF 1.21 recurses into a part's markup, which the package check
// bounds (PackageCheck.h).

namespace xps2img {

class Markup;

// How MuPDF walks a part's markup: metadata (relationships, the
// FixedDocumentSequence, FixedDocuments) element by element, down to the
// last; page and resource markup as its page reader does
// (source/xps/xps-common.c, xps-tile.c, xps-path.c, xps-glyphs.c): the
// children of a FixedPage or a Canvas drawn in turn, and a property element
// giving only its first child, a brush or a visual, to the element that
// reads it; any other element passed over with all it holds.
enum class Walk { Metadata, Drawing };

// How deep MuPDF recurses into markup it walks so, counted without recursion:
// an element a level, a property element none of its own.
int recursionDepth(const Markup& markup, Walk walk);

} // namespace xps2img
