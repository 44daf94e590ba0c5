// How deep MuPDF recurses into markup (Recursion.h).
#include "package/Recursion.h"

#include "package/Markup.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace xps2img {

namespace {

// How MuPDF's page reader gets from one element to the next: what it draws
// (xps_parse_element), what it fills with (xps_parse_brush), and what a
// resource dictionary holds for either.
enum class Role { Element, Brush, Resources };

struct Visit {
    int node;
    Role role;
    int depth;
};

bool isProperty(const std::string& name, std::initializer_list<const char*> properties)
{
    return std::any_of(properties.begin(), properties.end(),
                       [&name](const char* property) { return name == property; });
}

// The element MuPDF draws for an AlternateContent (xps_lookup_alternate_content):
// the first child of the first Choice that required nothing but "xps" (its
// list read as a 64-byte copy), or of the first Fallback before it.
int chosenContent(const Markup& markup, int alternate)
{
    for (int child = markup.node(alternate).first; child != Markup::kNone;
         child = markup.node(child).next) {
        const std::string& name = markup.node(child).name;
        const std::string* required = markup.attribute(child, "Requires");
        if (name == "Choice" && required) {
            const std::string list = required->substr(0, 63);
            size_t at = 0;
            bool other = false;
            while (!other && at < list.size()) {
                const size_t end = std::min(list.find_first_of(" \t\r\n", at), list.size());
                other = end > at && list.compare(at, end - at, "xps") != 0;
                at = end + 1;
            }
            if (!other)
                return markup.node(child).first;
        } else if (name == "Fallback") {
            return markup.node(child).first;
        }
    }
    return Markup::kNone;
}

// The walk of xps_parse_fixed_page and what it calls, each call one level:
// an element's children are drawn only where MuPDF draws them (a Canvas's,
// a FixedPage's), and a property element only gives its first child, as a
// brush or a visual, to the element that reads it. Resources count where
// their dictionary is.
int drawingDepth(const Markup& markup)
{
    int deepest = 0;
    std::vector<Visit> todo;
    if (markup.root() != Markup::kNone)
        todo.push_back({markup.root(), Role::Element, 1});
    while (!todo.empty()) {
        const Visit visit = todo.back();
        todo.pop_back();
        if (!markup.isElement(visit.node))
            continue;
        deepest = std::max(deepest, visit.depth);
        const std::string& name = markup.node(visit.node).name;
        const int below = visit.depth + 1;
        const auto firstChildAs = [&](int property, Role role) {
            if (markup.node(property).first != Markup::kNone)
                todo.push_back({markup.node(property).first, role, below});
        };
        const bool drawsChildren =
            visit.role == Role::Element && (name == "FixedPage" || name == "Canvas");
        const bool holdsResources = name == "ResourceDictionary" && visit.role != Role::Brush;
        if (visit.role == Role::Element && name == "AlternateContent") {
            if (const int chosen = chosenContent(markup, visit.node); chosen != Markup::kNone)
                todo.push_back({chosen, Role::Element, below});
            continue;
        }
        for (int child = markup.node(visit.node).first; child != Markup::kNone;
             child = markup.node(child).next) {
            const std::string& property = markup.node(child).name;
            if (holdsResources) {
                const bool drawn = isProperty(property, {"Canvas", "Path", "Glyphs"});
                todo.push_back({child, drawn ? Role::Element : Role::Brush, below});
            } else if (drawsChildren) {
                if (property == name + ".Resources")
                    firstChildAs(child, Role::Resources);
                else if (property == "Canvas.OpacityMask" && name == "Canvas")
                    firstChildAs(child, Role::Brush);
                todo.push_back({child, Role::Element, below});
            } else if (visit.role == Role::Element && (name == "Path" || name == "Glyphs") &&
                       property.starts_with(name + ".") &&
                       isProperty(property, {"Path.Fill", "Path.Stroke", "Path.OpacityMask",
                                             "Glyphs.Fill", "Glyphs.OpacityMask"})) {
                firstChildAs(child, Role::Brush);
            } else if (visit.role == Role::Brush && name == "VisualBrush" &&
                       property == "VisualBrush.Visual") {
                firstChildAs(child, Role::Element);
            }
        }
    }
    return deepest;
}

} // namespace

int recursionDepth(const Markup& markup, Walk walk)
{
    if (walk == Walk::Drawing)
        return drawingDepth(markup);
    int deepest = 0;
    int depth = 0;
    for (int node = markup.root(); node != Markup::kNone;) {
        const bool element = markup.isElement(node);
        if (element)
            deepest = std::max(deepest, depth + 1);
        if (element && markup.node(node).first != Markup::kNone) {
            ++depth;
            node = markup.node(node).first;
            continue;
        }
        while (markup.node(node).next == Markup::kNone &&
               markup.node(node).parent != Markup::kNone) {
            node = markup.node(node).parent;
            --depth;
        }
        node = markup.node(node).next;
    }
    return deepest;
}

} // namespace xps2img
