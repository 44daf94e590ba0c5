// Markup repairs for the faults of MuPDF 1.21's XPS reader that loop forever
// or run memory out: path data, segment points, arc angles, glyph indices and
// gradients that repeat past any pixel. Each repair copies how MuPDF itself
// splits and reads the markup, so a mended page draws as far as its data goes.
// Long because each fault needs its own small reader, and they share the
// tokenizer and number rules that must match MuPDF's.
#include "Mend.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

#include <pugixml.hpp>

namespace xps2img {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The end of a plain decimal number at p ([+-] digits [. digits] [e [+-] digits]),
// or p when there is none. Every such number is read whole by strtof as well,
// so where this stops, MuPDF stops no later.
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
    if (digits == 0)
        return p;
    if (q < s.size() && (s[q] == 'e' || s[q] == 'E')) {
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

// MuPDF reduces an angle by adding or subtracting 360 until it lies in
// [0, 360): from about 1e10 on, a float no longer changes by 360 and the loop
// never ends; long before that it takes millions of steps. Returns the angle
// reduced here when it is that large; otherwise nothing to do.
bool reducedAngle(const std::string& text, std::string& reduced)
{
    float value = std::strtof(text.c_str(), nullptr);
    if (std::isnan(value))
        return false;                             // MuPDF reads NaN as 1
    value = std::clamp(value, -FLT_MAX, FLT_MAX); // as fz_atof does
    if (std::fabs(value) < 360000.0f)
        return false;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", std::fmod(static_cast<double>(value), 360.0));
    reduced = buffer;
    return true;
}

// Abbreviated geometry as MuPDF 1.21 splits it: one token per ASCII letter,
// one per run of digits, '.', '+', '-', 'e', 'E' that starts with anything but
// a letter; all else separates.
struct Token {
    size_t start = 0;
    size_t end = 0;
    bool number = false;
};

// Into tokens, whose storage is reused from call to call.
void tokenize(const std::string& s, std::vector<Token>& tokens)
{
    tokens.clear();
    const auto inNumber = [](char c) {
        return isDigit(c) || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
    };
    size_t p = 0;
    while (p < s.size()) {
        if (isAsciiLetter(s[p])) {
            tokens.push_back({p, p + 1, false});
            ++p;
        } else if (inNumber(s[p])) {
            const size_t start = p;
            while (p < s.size() && inNumber(s[p]))
                ++p;
            tokens.push_back({start, p, true});
        } else {
            ++p;
        }
    }
}

// How many numbers a command takes; -1 for what MuPDF ignores with its numbers.
int argumentCount(char command)
{
    switch (command) {
    case 'F':
    case 'H':
    case 'h':
    case 'V':
    case 'v':
        return 1;
    case 'M':
    case 'm':
    case 'L':
    case 'l':
        return 2;
    case 'S':
    case 's':
    case 'Q':
    case 'q':
        return 4;
    case 'C':
    case 'c':
        return 6;
    case 'A':
    case 'a':
        return 7;
    case 'Z':
    case 'z':
        return 0;
    default:
        return -1;
    }
}

double parseDouble(const std::string& text, double fallback)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end == text.c_str() || !std::isfinite(value) ? fallback : value;
}

bool parsePair(const std::string& text, double& x, double& y)
{
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        return false;
    x = parseDouble(text.substr(0, comma), NAN);
    y = parseDouble(text.substr(comma + 1), NAN);
    return std::isfinite(x) && std::isfinite(y);
}

// The area scale of a "m11,m12,m21,m22,dx,dy" matrix; 1 when there is none.
double matrixScale(const char* text)
{
    if (!text || !*text)
        return 1;
    double m[6] = {1, 0, 0, 1, 0, 0};
    std::string rest = text;
    for (double& value : m) {
        const size_t comma = rest.find(',');
        value = parseDouble(rest.substr(0, comma), value);
        if (comma == std::string::npos)
            break;
        rest = rest.substr(comma + 1);
    }
    return std::sqrt(std::fabs(m[0] * m[3] - m[1] * m[2]));
}

std::string_view localName(const pugi::xml_node& node)
{
    const char* name = node.name();
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

// The average of the stops' "#[AA]RRGGBB" colours; the first stop's colour
// as written when one is given another way (scRGB, ContextColor).
std::string averageColor(const pugi::xml_node& brush)
{
    double sum[4] = {};
    int count = 0;
    std::string first;
    bool plain = true;
    for (pugi::xml_node stops : brush.children()) {
        for (pugi::xml_node stop : stops.children()) {
            if (localName(stop) != "GradientStop")
                continue;
            const std::string color = stop.attribute("Color").value();
            if (first.empty())
                first = color;
            const bool argb = color.size() == 9;
            if (color.empty() || color[0] != '#' || (color.size() != 7 && !argb) ||
                !std::all_of(color.begin() + 1, color.end(),
                             [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
                plain = false;
                continue;
            }
            const unsigned long value = std::strtoul(color.c_str() + 1, nullptr, 16);
            sum[0] += argb ? static_cast<double>((value >> 24) & 0xFF) : 255.0;
            sum[1] += static_cast<double>((value >> 16) & 0xFF);
            sum[2] += static_cast<double>((value >> 8) & 0xFF);
            sum[3] += static_cast<double>(value & 0xFF);
            ++count;
        }
    }
    if (!plain || count == 0)
        return first.empty() ? std::string("#00000000") : first;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X%02X",
                  static_cast<unsigned>(std::lround(sum[0] / count)),
                  static_cast<unsigned>(std::lround(sum[1] / count)),
                  static_cast<unsigned>(std::lround(sum[2] / count)),
                  static_cast<unsigned>(std::lround(sum[3] / count)));
    return buffer;
}

// MuPDF draws a Reflect or Repeat gradient as one shading per repetition over
// the whole area it fills, keeping each in the page's display list: a vector
// a ten-thousandth of a unit long over a page is millions of them. Beyond
// this many, the stripes are finer than any pixel, and their average is drawn.
constexpr double kMaxRepetitions = 1000;

double repetitions(const pugi::xml_node& brush, double pageDiagonal)
{
    double scale = matrixScale(brush.attribute("Transform").as_string(nullptr));
    for (pugi::xml_node child : brush.children())
        for (pugi::xml_node transform : child.children())
            if (localName(transform) == "MatrixTransform")
                scale *= matrixScale(transform.attribute("Matrix").as_string(nullptr));
    double length = 0;
    if (localName(brush) == "LinearGradientBrush") {
        double x0 = 0, y0 = 0, x1 = 1, y1 = 1;
        parsePair(brush.attribute("StartPoint").value(), x0, y0);
        parsePair(brush.attribute("EndPoint").value(), x1, y1);
        length = std::hypot(x1 - x0, y1 - y0);
    } else {
        // MuPDF draws radii below 0.01 as 0.01.
        length = std::max(0.01, std::min(parseDouble(brush.attribute("RadiusX").value(), 1),
                                         parseDouble(brush.attribute("RadiusY").value(), 1)));
    }
    const double size = length * scale;
    if (!(size > 0) || !std::isfinite(size))
        return 0; // MuPDF draws nothing repeated for a vector of no length
    return pageDiagonal / size;
}

bool mendGradient(pugi::xml_node brush, double pageDiagonal)
{
    const std::string spread = brush.attribute("SpreadMethod").value();
    if (spread != "Reflect" && spread != "Repeat")
        return false;
    if (repetitions(brush, pageDiagonal) <= kMaxRepetitions)
        return false;
    const std::string color = averageColor(brush);
    const std::string key = brush.attribute("x:Key").value();
    const std::string opacity = brush.attribute("Opacity").value();
    pugi::xml_node solid = brush.parent().insert_child_before("SolidColorBrush", brush);
    if (!key.empty())
        solid.append_attribute("x:Key") = key.c_str();
    if (!opacity.empty())
        solid.append_attribute("Opacity") = opacity.c_str();
    solid.append_attribute("Color") = color.c_str();
    brush.parent().remove_child(brush);
    return true;
}

// Replaces the value of an attribute through a mend function; true when it changed.
template <typename Mend> bool mendAttribute(pugi::xml_node node, const char* name, Mend&& mend)
{
    pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute)
        return false;
    // Most values need nothing: the copy reuses one buffer.
    thread_local std::string value;
    value.assign(attribute.value());
    if (!mend(value))
        return false;
    attribute.set_value(value.c_str());
    return true;
}

bool mendGeometryAttribute(pugi::xml_node node, const char* name)
{
    return mendAttribute(node, name, [](std::string& value) {
        return !(value.size() > 0 && value[0] == '{') && mendPathData(value); // '{': a resource
    });
}

struct Writer : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override
    {
        out.append(static_cast<const char*>(data), size);
    }
};

} // namespace

bool mendPathData(std::string& data)
{
    thread_local std::vector<Token> tokens;
    tokenize(data, tokens);
    const size_t n = tokens.size();
    std::vector<std::pair<size_t, std::string>> angles; // token index, new text
    size_t cut = n;
    size_t i = 0;
    char old = 0;
    while (i < n) {
        const bool number = tokens[i].number;
        const char command = number ? old : data[tokens[i].start];
        if (!number)
            ++i;
        const int count = argumentCount(command);
        if (count < 0) {
            while (i < n && tokens[i].number)
                ++i;
        } else if (count == 0 || i + static_cast<size_t>(count) > n) {
            if (number) { // repeated without end
                cut = i;
                break;
            }
        } else {
            if (command == 'A' || command == 'a') {
                const Token& angle = tokens[i + 2];
                std::string reduced;
                if (angle.number &&
                    reducedAngle(data.substr(angle.start, angle.end - angle.start), reduced))
                    angles.emplace_back(i + 2, reduced);
            }
            i += static_cast<size_t>(count);
        }
        old = command;
    }
    if (cut == n && angles.empty())
        return false;
    std::string mended = data.substr(0, cut < n ? tokens[cut].start : data.size());
    for (auto it = angles.rbegin(); it != angles.rend(); ++it) {
        const Token& token = tokens[it->first];
        mended.replace(token.start, token.end - token.start, it->second);
    }
    data = std::move(mended);
    return true;
}

bool mendPoints(std::string& points)
{
    const auto space = [&points](size_t p) {
        const char c = points[p];
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    size_t p = 0;
    while (p < points.size()) {
        const size_t iteration = p;
        while (p < points.size() && points[p] == ' ')
            ++p;
        // MuPDF reads a point from what is left after the spaces, and on
        // nothing left it dereferences a null pointer.
        const size_t point = p;
        for (int k = 0; p < points.size() && k < 2; ++k) {
            while (p < points.size() && space(p))
                ++p;
            p = numberEnd(points, p);
            while (p < points.size() && space(p))
                ++p;
            if (p < points.size() && points[p] == ',')
                ++p;
        }
        if (p == points.size() && point < points.size())
            return false; // the last point was read to the end
        if (p == point) {
            points.erase(iteration);
            return true;
        }
    }
    return false;
}

bool mendAngle(std::string& angle)
{
    std::string reduced;
    if (!reducedAngle(angle, reduced))
        return false;
    angle = reduced;
    return true;
}

bool mendIndices(std::string& indices, const std::string& unicode)
{
    // MuPDF's loop: per cluster "(codes:glyphs)", then per glyph an index,
    // ",advance,u,v" and ';'. Reals are copied into a 64-byte buffer first in
    // some versions, so a longer run is cut too.
    size_t units = unicode.rfind("{}", 0) == 0 ? unicode.size() - 2 : unicode.size();
    bool changed = false;
    size_t p = 0;
    const auto digits = [&indices](size_t& at, long& value) {
        value = 0;
        while (at < indices.size() && isDigit(indices[at]) && value < 1000000)
            value = value * 10 + (indices[at++] - '0');
        while (at < indices.size() && isDigit(indices[at]))
            ++at;
    };
    const auto remainingEntries = [&indices](size_t from) {
        return static_cast<long>(
                   std::count(indices.begin() + static_cast<ptrdiff_t>(from), indices.end(), ';')) +
               1;
    };
    // A cluster's count of codes or glyphs at p, lowered to what the rest of
    // the string could ever hold, so MuPDF never loops over absent entries.
    const auto readCount = [&](long& count) {
        const size_t from = p;
        digits(p, count);
        const long most = remainingEntries(p) + static_cast<long>(units);
        if (count > most) {
            const std::string written = std::to_string(most);
            indices.replace(from, p - from, written);
            p = from + written.size();
            count = most;
            changed = true;
        }
    };
    while (units > 0 || p < indices.size()) {
        const size_t start = p;
        long codes = 1;
        long glyphs = 1;
        if (p < indices.size() && indices[p] == '(') {
            ++p;
            readCount(codes);
        }
        if (p < indices.size() && indices[p] == ':') {
            ++p;
            readCount(glyphs);
        }
        if (p < indices.size() && indices[p] == ')')
            ++p;
        codes = std::max(codes, 1L);
        glyphs = std::max(glyphs, 1L);
        for (; codes > 0 && units > 0; --codes)
            --units; // close enough: only whether characters are left matters
        for (; glyphs > 0; --glyphs) {
            long index = 0;
            if (p < indices.size() && isDigit(indices[p]))
                digits(p, index);
            for (int metric = 0; metric < 3 && p < indices.size() && indices[p] == ','; ++metric) {
                const size_t from = ++p;
                p = numberEnd(indices, p);
                if (p - from > 60) {
                    indices.erase(from);
                    p = from;
                    changed = true;
                }
            }
            if (p < indices.size() && indices[p] == ';')
                ++p;
        }
        if (p == start && p < indices.size()) {
            // Nothing read: the entry is dropped up to its ';'.
            const size_t semicolon = indices.find(';', p);
            indices.erase(p, semicolon == std::string::npos ? std::string::npos : semicolon - p);
            changed = true;
        }
    }
    return changed;
}

bool mendMarkup(std::string& xml, std::vector<std::string>& notes)
{
    pugi::xml_document document;
    const unsigned options = (pugi::parse_default & ~pugi::parse_wconv_attribute) |
                             pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration;
    if (!document.load_buffer(xml.data(), xml.size(), options))
        return false;
    const pugi::xml_node root = document.document_element();
    const double width = parseDouble(root.attribute("Width").value(), 1000);
    const double height = parseDouble(root.attribute("Height").value(), 1000);
    const double diagonal = std::hypot(width, height);

    std::set<std::string> kinds;
    std::vector<pugi::xml_node> gradients; // replaced after the walk
    // Depth first without recursion: the nesting was checked, but our own
    // code does not depend on that.
    for (pugi::xml_node node = root; node;) {
        const std::string_view name = localName(node);
        if (node.type() == pugi::node_element) {
            if ((name == "Path" && mendGeometryAttribute(node, "Data")) ||
                mendGeometryAttribute(node, "Clip") ||
                (name == "PathGeometry" && mendGeometryAttribute(node, "Figures")))
                kinds.insert("path data with too few numbers, or a rotation angle beyond reach, "
                             "cut where it can no longer be read");
            if ((name == "PolyLineSegment" || name == "PolyBezierSegment" ||
                 name == "PolyQuadraticBezierSegment") &&
                mendAttribute(node, "Points", mendPoints))
                kinds.insert("segment points that cannot be read were cut");
            if (name == "ArcSegment" && mendAttribute(node, "RotationAngle", mendAngle))
                kinds.insert("an arc's rotation angle was reduced");
            if (name == "Glyphs") {
                const std::string unicode = node.attribute("UnicodeString").value();
                if (mendAttribute(node, "Indices", [&unicode](std::string& value) {
                        return mendIndices(value, unicode);
                    }))
                    kinds.insert("glyph indices that cannot be read were left out");
            }
            if (name == "LinearGradientBrush" || name == "RadialGradientBrush")
                gradients.push_back(node);
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && node != root && !node.next_sibling())
            node = node.parent();
        if (!node || node == root)
            break;
        node = node.next_sibling();
    }
    // Last first: a brush inside another brush's markup is mended before the
    // outer one replaces (and frees) all of it.
    for (auto brush = gradients.rbegin(); brush != gradients.rend(); ++brush)
        if (mendGradient(*brush, diagonal))
            kinds.insert("a Reflect or Repeat gradient finer than a pixel was drawn as its "
                         "average colour");
    if (kinds.empty())
        return false;
    // Written back as UTF-8 without the declaration, which may name another encoding.
    for (pugi::xml_node child = document.first_child(); child;) {
        pugi::xml_node next = child.next_sibling();
        if (child.type() == pugi::node_declaration)
            document.remove_child(child);
        child = next;
    }
    Writer writer;
    document.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    xml = std::move(writer.out);
    notes.assign(kinds.begin(), kinds.end());
    return true;
}

} // namespace xps2img
