// Numbers and attribute values of page markup, read as MuPDF 1.21 reads them,
// for the markup repairs.
#include "package/MendValues.h"

#include "package/Markup.h"

#include <cmath>
#include <cstdlib>

namespace xps2img {

// Finds where numbers end, converts them and fetches attribute values for the repairs, leaving the
// text it reads unchanged. numberEnd walks the characters itself and returns a position, while
// parseDouble leaves the conversion to strtod.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

size_t numberEnd(const std::string& s, size_t p)
{
    size_t q = p;
    if (q < s.size() && (s[q] == '+' || s[q] == '-'))
        ++q;
    size_t digits = 0;
    while (q < s.size() && isDigit(s[q]))
        ++q, ++digits;
    if (q < s.size() && s[q] == '.') {
        ++q;
        while (q < s.size() && isDigit(s[q]))
            ++q, ++digits;
    }
    // A sign or point without digits is no number: "-." gives back p, which mendPoints and
    // readGlyph meet as a position that did not move.
    if (digits == 0)
        return p;
    if (q < s.size() && (s[q] == 'e' || s[q] == 'E')) {
        // The exponent counts only with a digit after it: "2e+" read from 0 ends at 1, behind the
        // 2.
        size_t e = q + 1;
        if (e < s.size() && (s[e] == '+' || s[e] == '-'))
            ++e;
        if (e < s.size() && isDigit(s[e])) {
            while (e < s.size() && isDigit(s[e]))
                ++e;
            q = e;
        }
    }
    return q;
}

double parseDouble(const std::string& text, double fallback)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end == text.c_str() || !std::isfinite(value) ? fallback : value;
}

bool isResource(const std::string& value)
{
    return !value.empty() && value[0] == '{';
}

std::string textOf(const Markup& markup, int element, std::string_view name)
{
    const std::string* value = markup.attribute(element, name);
    return value ? *value : std::string();
}

} // namespace xps2img
