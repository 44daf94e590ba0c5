#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Values in page markup read the way MuPDF 1.21's XPS reader reads them, so
// that the markup repairs (Mend.h) stop exactly where MuPDF would.
namespace xps2img {

class Markup;

bool isDigit(char c);

// The end of a plain decimal number at p ([+-] digits [. digits] [e [+-] digits]),
// or p when there is none. Every such number is read whole by strtof as well,
// so where this stops, MuPDF stops no later.
size_t numberEnd(const std::string& s, size_t p);

// The number text starts with; fallback when there is none or it is not finite.
double parseDouble(const std::string& text, double fallback);

// Whether an attribute's value names a resource ("{StaticResource ...}")
// rather than giving the value itself.
bool isResource(const std::string& value);

// An attribute's value; empty when the element has none.
std::string textOf(const Markup& markup, int element, std::string_view name);

} // namespace xps2img
