#pragma once

// Repairs of Reflect and Repeat gradients that MuPDF 1.21 would draw one copy
// per repetition of, across the page or without bound, as its
// source/xps/xps-gradient.c does (Mend.h applies them to markup).
namespace xps2img {

class Markup;

// A Reflect/Repeat gradient brush so short for a page of this diagonal that
// MuPDF would draw millions of copies of it becomes a solid brush of its
// average colour, keeping its key and opacity. Returns whether it did.
bool mendGradient(Markup& markup, int brush, double pageDiagonal);

// Whether a Path has nothing to draw and is painted with a Reflect/Repeat
// gradient: MuPDF repeats the gradient over an unbounded area for it, while it
// draws nothing. A brush named by a key this markup does not define counts as
// such a gradient, since it may be one of a remote dictionary.
bool isEmptyPathWithRepeatingGradient(const Markup& markup, int path);

} // namespace xps2img
