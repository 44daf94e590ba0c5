// Reflect and Repeat gradients mended before MuPDF 1.21 draws them one copy
// per repetition: one finer than a pixel becomes a solid brush of its average
// colour, and a path with nothing to draw that is painted with one is found,
// so that the tree walk (Mend.h) can leave it out.
#include "package/MendGradients.h"

#include "package/Markup.h"
#include "package/MendGeometry.h"
#include "package/MendValues.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace xps2img {

namespace {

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

bool isEmptyPathWithRepeatingGradient(const Markup& markup, int path)
{
    return isEmptyPath(markup, path) && paintsRepeatingGradient(markup, path);
}

} // namespace xps2img
