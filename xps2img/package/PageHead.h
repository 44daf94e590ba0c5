#pragma once

// A page's Width and Height as its FixedPage element gives them.

#include "package/PageSizes.h"

#include <mupdf/fitz.h>

#include <string>

namespace xps2img {

class Markup;

// From the page's parsed markup: the Width and Height of its FixedPage root,
// both 0 when the root is no FixedPage or either is missing.
PageUnits fixedPageSize(const Markup& markup);

// From the start of a page's markup alone, for a page too large to hold as a
// tree or one that does not parse as a whole: its beginning up to each '>' in
// turn, as MuPDF's parser reads markup left unclosed, until that parses (a
// UTF-16 '>' takes two bytes). Both 0 when what parses is no FixedPage, or
// when nothing does within 64 KB and 16 tries.
PageUnits startTagSize(fz_context* ctx, const std::string& data);

} // namespace xps2img
