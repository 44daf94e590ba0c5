// The walk over a page's markup tree that applies each repair to the
// attribute or element it is for, and collects a note per kind of repair.
// The repairs themselves live in MendGeometry, MendGlyphs and MendGradients.
#include "package/Mend.h"

#include "package/Markup.h"
#include "package/MendGeometry.h"
#include "package/MendGlyphs.h"
#include "package/MendGradients.h"
#include "package/MendValues.h"

#include <cmath>
#include <set>
#include <string_view>

namespace xps2img {

namespace {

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

bool mendGeometryAttribute(Markup& markup, int element, std::string_view name)
{
    return mendAttribute(markup, element, name, [](std::string& value) {
        return !isResource(value) && mendPathData(value);
    });
}

// The repairs of one element's own attributes. Every rule looks at its own
// attribute: one repair never hides another.
void mendAttributes(Markup& markup, int element, std::set<std::string>& kinds)
{
    const std::string name = markup.node(element).name;
    bool geometry = mendGeometryAttribute(markup, element, "Clip");
    if (name == "Path")
        geometry |= mendGeometryAttribute(markup, element, "Data");
    if (name == "PathGeometry")
        geometry |= mendGeometryAttribute(markup, element, "Figures");
    if (geometry)
        kinds.insert("path data with too few numbers, or a rotation angle beyond reach, "
                     "cut where it can no longer be read");
    if ((name == "PolyLineSegment" || name == "PolyBezierSegment" ||
         name == "PolyQuadraticBezierSegment") &&
        mendAttribute(markup, element, "Points", mendPoints))
        kinds.insert("segment points that cannot be read were cut");
    if (name == "ArcSegment" && mendAttribute(markup, element, "RotationAngle", mendAngle))
        kinds.insert("an arc's rotation angle was reduced");
    if (name == "Glyphs") {
        const std::string unicode = textOf(markup, element, "UnicodeString");
        if (mendAttribute(markup, element, "Indices",
                          [&unicode](std::string& value) { return mendIndices(value, unicode); }))
            kinds.insert("glyph indices that cannot be read were left out");
    }
}

} // namespace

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
    for (int node = root; node != Markup::kNone; node = markup.following(node, Markup::kNone)) {
        if (!markup.isElement(node))
            continue;
        mendAttributes(markup, node, kinds);
        const std::string& name = markup.node(node).name;
        if (name == "Path")
            paths.push_back(node);
        if (name == "LinearGradientBrush" || name == "RadialGradientBrush")
            gradients.push_back(node);
    }
    // An empty path bounds nothing, and MuPDF then repeats a Reflect or Repeat
    // gradient over an unbounded area. It draws nothing: it is left out.
    std::vector<bool> gone(markup.size(), false);
    for (const int path : paths) {
        if (!isEmptyPathWithRepeatingGradient(markup, path))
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
