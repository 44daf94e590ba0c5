// Markup repairs for the faults of MuPDF 1.21's XPS reader that loop forever
// or run memory out: path data, segment points, arc angles, glyph indices and
// gradients that repeat past any pixel. Each repair copies how MuPDF itself
// splits and reads the markup, so a mended page draws as far as its data goes.
// Long because each fault needs its own small reader, and they share the
// tokenizer and number rules that must match MuPDF's.
#include "package/Mend.h"

#include "package/Markup.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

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

// MuPDF's walk over abbreviated geometry: each command with all its numbers
// goes to visit(command, first, repeated), first the token of its first
// number, repeated whether the numbers repeat the command before them.
// Returns the token where MuPDF would stand still, repeating the last command
// for numbers too few for it (also after Z), or the number of tokens.
template <typename Visit>
size_t walkGeometry(const std::string& data, const std::vector<Token>& tokens, const Visit& visit)
{
    const size_t n = tokens.size();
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
            if (number)
                return i;
        } else {
            visit(command, i, number);
            i += static_cast<size_t>(count);
        }
        old = command;
    }
    return n;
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

using Attributes = std::vector<std::pair<std::string, std::string>>;

const char* valueOf(const Markup& markup, int element, std::string_view name)
{
    const std::string* value = markup.attribute(element, name);
    return value ? value->c_str() : nullptr;
}

std::string textOf(const Markup& markup, int element, std::string_view name)
{
    const std::string* value = markup.attribute(element, name);
    return value ? *value : std::string();
}

// The elements among the children of element, in order.
template <typename Visit> void forEachChild(const Markup& markup, int element, const Visit& visit)
{
    for (int child = markup.node(element).first; child != Markup::kNone;
         child = markup.node(child).next)
        if (markup.isElement(child))
            visit(child);
}

// The average of the stops' "#[AA]RRGGBB" colours; the first stop's colour
// as written when one is given another way (scRGB, ContextColor).
std::string averageColor(const Markup& markup, int brush)
{
    double sum[4] = {};
    int count = 0;
    std::string first;
    bool plain = true;
    forEachChild(markup, brush, [&](int stops) {
        forEachChild(markup, stops, [&](int stop) {
            if (markup.node(stop).name != "GradientStop")
                return;
            const std::string color = textOf(markup, stop, "Color");
            if (first.empty())
                first = color;
            const bool argb = color.size() == 9;
            if (color.empty() || color[0] != '#' || (color.size() != 7 && !argb) ||
                !std::all_of(color.begin() + 1, color.end(),
                             [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
                plain = false;
                return;
            }
            const unsigned long value = std::strtoul(color.c_str() + 1, nullptr, 16);
            sum[0] += argb ? static_cast<double>((value >> 24) & 0xFF) : 255.0;
            sum[1] += static_cast<double>((value >> 16) & 0xFF);
            sum[2] += static_cast<double>((value >> 8) & 0xFF);
            sum[3] += static_cast<double>(value & 0xFF);
            ++count;
        });
    });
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

double repetitions(const Markup& markup, int brush, double pageDiagonal)
{
    double scale = matrixScale(valueOf(markup, brush, "Transform"));
    forEachChild(markup, brush, [&](int child) {
        forEachChild(markup, child, [&](int transform) {
            if (markup.node(transform).name == "MatrixTransform")
                scale *= matrixScale(valueOf(markup, transform, "Matrix"));
        });
    });
    double length = 0;
    if (markup.node(brush).name == "LinearGradientBrush") {
        double x0 = 0, y0 = 0, x1 = 1, y1 = 1;
        parsePair(textOf(markup, brush, "StartPoint"), x0, y0);
        parsePair(textOf(markup, brush, "EndPoint"), x1, y1);
        length = std::hypot(x1 - x0, y1 - y0);
    } else {
        // MuPDF draws radii below 0.01 as 0.01.
        length = std::max(0.01, std::min(parseDouble(textOf(markup, brush, "RadiusX"), 1),
                                         parseDouble(textOf(markup, brush, "RadiusY"), 1)));
    }
    const double size = length * scale;
    if (!(size > 0) || !std::isfinite(size))
        return 0; // MuPDF draws nothing repeated for a vector of no length
    return pageDiagonal / size;
}

bool isRepeatingGradient(const Markup& markup, int element)
{
    const std::string& name = markup.node(element).name;
    if (name != "LinearGradientBrush" && name != "RadialGradientBrush")
        return false;
    const std::string spread = textOf(markup, element, "SpreadMethod");
    return spread == "Reflect" || spread == "Repeat";
}

bool mendGradient(Markup& markup, int brush, double pageDiagonal)
{
    if (!isRepeatingGradient(markup, brush) ||
        repetitions(markup, brush, pageDiagonal) <= kMaxRepetitions)
        return false;
    Attributes solid;
    for (const char* kept : {"x:Key", "Opacity"})
        if (const std::string* value = markup.attribute(brush, kept))
            solid.emplace_back(kept, *value);
    solid.emplace_back("Color", averageColor(markup, brush));
    markup.insertBefore(brush, "SolidColorBrush", std::move(solid));
    markup.remove(brush);
    return true;
}

// Replaces the value of an attribute through a mend function; true when it changed.
template <typename Mend>
bool mendAttribute(Markup& markup, int element, std::string_view name, Mend&& mend)
{
    const std::string* attribute = markup.attribute(element, name);
    if (!attribute)
        return false;
    std::string value = *attribute;
    if (!mend(value))
        return false;
    markup.setAttribute(element, name, std::move(value));
    return true;
}

bool isResource(const std::string& value)
{
    return !value.empty() && value[0] == '{';
}

bool mendGeometryAttribute(Markup& markup, int element, std::string_view name)
{
    return mendAttribute(markup, element, name, [](std::string& value) {
        return !isResource(value) && mendPathData(value);
    });
}

// Whether abbreviated geometry draws any segment, read as mendPathData reads
// it. Numbers repeating a move count as segments: whether MuPDF moves or
// draws lines with them, the path is then not empty.
bool hasSegment(const std::string& data)
{
    std::vector<Token> tokens;
    tokenize(data, tokens);
    bool found = false;
    walkGeometry(data, tokens, [&found](char command, size_t, bool repeated) {
        const bool move = command == 'M' || command == 'm';
        found = found || ((!move || repeated) && command != 'F');
    });
    return found;
}

// Whether a Path's geometry, given in its Data attribute or its Path.Data
// element, has nothing to draw; false when it is a resource (not known here).
bool isEmptyPath(const Markup& markup, int path)
{
    bool given = false;
    if (const std::string* data = markup.attribute(path, "Data")) {
        if (isResource(*data) || hasSegment(*data))
            return false;
        given = true;
    }
    bool drawn = false;
    forEachChild(markup, path, [&](int property) {
        if (markup.node(property).name != "Path.Data")
            return;
        forEachChild(markup, property, [&](int geometry) {
            given = true;
            const std::string* figures = markup.attribute(geometry, "Figures");
            if (markup.node(geometry).name != "PathGeometry" ||
                (figures && (isResource(*figures) || hasSegment(*figures))))
                drawn = true;
            forEachChild(markup, geometry, [&](int figure) {
                if (markup.node(figure).name == "PathFigure" && markup.node(figure).first >= 0)
                    drawn = true;
            });
        });
    });
    return given && !drawn;
}

// The brushes a Path paints with: its Fill, Stroke and OpacityMask, given as
// an element, or as a resource by its key. A key this markup does not define
// may name a gradient of a remote dictionary: that counts as one, since an
// empty path draws nothing whatever its brush.
bool paintsRepeatingGradient(const Markup& markup, int path)
{
    bool repeating = false;
    forEachChild(markup, path, [&](int property) {
        const std::string& name = markup.node(property).name;
        if (name == "Path.Fill" || name == "Path.Stroke" || name == "Path.OpacityMask")
            forEachChild(markup, property,
                         [&](int brush) { repeating |= isRepeatingGradient(markup, brush); });
    });
    for (const char* brush : {"Fill", "Stroke", "OpacityMask"}) {
        const std::string value = textOf(markup, path, brush);
        static constexpr std::string_view kStatic = "{StaticResource ";
        if (value.compare(0, kStatic.size(), kStatic) != 0 || value.back() != '}')
            continue;
        const std::string key = value.substr(kStatic.size(), value.size() - kStatic.size() - 1);
        bool defined = false;
        for (int node = markup.root(); node != Markup::kNone;
             node = markup.following(node, Markup::kNone))
            if (markup.isElement(node) && textOf(markup, node, "x:Key") == key) {
                defined = true;
                repeating |= isRepeatingGradient(markup, node);
            }
        repeating |= !defined;
    }
    return repeating;
}

} // namespace

bool mendPathData(std::string& data)
{
    thread_local std::vector<Token> tokens;
    tokenize(data, tokens);
    const size_t n = tokens.size();
    std::vector<std::pair<size_t, std::string>> angles; // token index, new text
    const size_t cut = walkGeometry(data, tokens, [&](char command, size_t first, bool) {
        if (command != 'A' && command != 'a')
            return;
        const Token& angle = tokens[first + 2];
        std::string reduced;
        if (angle.number &&
            reducedAngle(data.substr(angle.start, angle.end - angle.start), reduced))
            angles.emplace_back(first + 2, reduced);
    });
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

namespace {

// One pass of mendIndices: a count lowered to what the string holds may need
// lowering again once later entries are dropped.
bool mendIndicesOnce(std::string& indices, const std::string& unicode)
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

} // namespace

bool mendIndices(std::string& indices, const std::string& unicode)
{
    // Until nothing changes, so that what comes out needs nothing more: each
    // pass only shortens the text or lowers a count.
    bool changed = false;
    while (mendIndicesOnce(indices, unicode))
        changed = true;
    return changed;
}

bool mendTree(Markup& markup, std::vector<std::string>& notes)
{
    const int root = markup.root();
    if (root == Markup::kNone)
        return false;
    const double width = parseDouble(textOf(markup, root, "Width"), 1000);
    const double height = parseDouble(textOf(markup, root, "Height"), 1000);
    const double diagonal = std::hypot(width, height);

    std::set<std::string> kinds;
    std::vector<int> paths;
    std::vector<int> gradients; // replaced after the walk
    // Every rule looks at its own attribute: one repair never hides another.
    for (int node = root; node != Markup::kNone; node = markup.following(node, Markup::kNone)) {
        if (!markup.isElement(node))
            continue;
        const std::string name = markup.node(node).name;
        bool geometry = mendGeometryAttribute(markup, node, "Clip");
        if (name == "Path") {
            geometry |= mendGeometryAttribute(markup, node, "Data");
            paths.push_back(node);
        }
        if (name == "PathGeometry")
            geometry |= mendGeometryAttribute(markup, node, "Figures");
        if (geometry)
            kinds.insert("path data with too few numbers, or a rotation angle beyond reach, "
                         "cut where it can no longer be read");
        if ((name == "PolyLineSegment" || name == "PolyBezierSegment" ||
             name == "PolyQuadraticBezierSegment") &&
            mendAttribute(markup, node, "Points", mendPoints))
            kinds.insert("segment points that cannot be read were cut");
        if (name == "ArcSegment" && mendAttribute(markup, node, "RotationAngle", mendAngle))
            kinds.insert("an arc's rotation angle was reduced");
        if (name == "Glyphs") {
            const std::string unicode = textOf(markup, node, "UnicodeString");
            if (mendAttribute(markup, node, "Indices", [&unicode](std::string& value) {
                    return mendIndices(value, unicode);
                }))
                kinds.insert("glyph indices that cannot be read were left out");
        }
        if (name == "LinearGradientBrush" || name == "RadialGradientBrush")
            gradients.push_back(node);
    }
    // An empty path bounds nothing, and MuPDF then repeats a Reflect or Repeat
    // gradient over an unbounded area. It draws nothing: it is left out.
    std::vector<bool> gone(markup.size(), false);
    for (const int path : paths) {
        if (!isEmptyPath(markup, path) || !paintsRepeatingGradient(markup, path))
            continue;
        for (int node = path; node != Markup::kNone; node = markup.following(node, path))
            gone[static_cast<size_t>(node)] = true;
        markup.remove(path);
        kinds.insert("a path with nothing to draw, painted with a Reflect or Repeat gradient, "
                     "was left out");
    }
    for (auto brush = gradients.rbegin(); brush != gradients.rend(); ++brush)
        if (!gone[static_cast<size_t>(*brush)] && mendGradient(markup, *brush, diagonal))
            kinds.insert("a Reflect or Repeat gradient finer than a pixel was drawn as its "
                         "average colour");
    if (kinds.empty())
        return false;
    notes.assign(kinds.begin(), kinds.end());
    return true;
}

bool mendMarkup(fz_context* ctx, std::string& xml, std::vector<std::string>& notes)
{
    Markup markup;
    if (!markup.parse(ctx, xml) || !mendTree(markup, notes))
        return false;
    xml = markup.write();
    return true;
}

} // namespace xps2img
