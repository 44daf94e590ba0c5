#include "FeedWalk.h"

#include <pugixml.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace lumenfold::news {

namespace {

// Comments, processing instructions and CDATA stay in the tree; entity
// references are left as written (only the five predefined ones are replaced
// below); line ends are normalised. White-space-only text is dropped.
constexpr unsigned int ParseOptions =
    pugi::parse_cdata | pugi::parse_comments | pugi::parse_pi | pugi::parse_eol;

// One child node in the numbering of the walk: an attribute or a content node.
struct ChildNode {
    pugi::xml_attribute attribute;
    pugi::xml_node node;
};

bool isBlank(unsigned char c)
{
    return c <= 32;
}

bool isBlankText(const char* text)
{
    for (const char* p = text; *p != '\0'; ++p)
        if (!isBlank(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

std::vector<ChildNode> childNodes(const pugi::xml_node& element)
{
    std::vector<ChildNode> children;
    for (const pugi::xml_attribute& attribute : element.attributes())
        children.push_back(ChildNode{attribute, pugi::xml_node()});
    for (const pugi::xml_node& child : element.children()) {
        switch (child.type()) {
        case pugi::node_pcdata:
            // The reader drops runs of spaces, tabs and line ends; runs of
            // other control characters are white space here too.
            if (!isBlankText(child.value()))
                children.push_back(ChildNode{pugi::xml_attribute(), child});
            break;
        case pugi::node_element:
        case pugi::node_cdata:
        case pugi::node_comment:
        case pugi::node_pi:
            children.push_back(ChildNode{pugi::xml_attribute(), child});
            break;
        default:
            break;
        }
    }
    return children;
}

// The five predefined references, in one pass from left to right, so "&amp;lt;"
// gives "&lt;". Every other reference stays as written.
QString replacePredefinedEntities(const char* text)
{
    struct Entity {
        const char* reference;
        char character;
    };
    static constexpr Entity entities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''},
    };

    std::string out;
    for (const char* p = text; *p != '\0';) {
        bool replaced = false;
        if (*p == '&') {
            for (const Entity& entity : entities) {
                const std::size_t length = std::strlen(entity.reference);
                if (std::strncmp(p, entity.reference, length) == 0) {
                    out += entity.character;
                    p += length;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += *p++;
    }
    return QString::fromStdString(out);
}

QString trimmedText(const char* text)
{
    const char* begin = text;
    const char* end = text + std::strlen(text);
    while (begin < end && isBlank(static_cast<unsigned char>(*begin)))
        ++begin;
    while (end > begin && isBlank(static_cast<unsigned char>(end[-1])))
        --end;
    return replacePredefinedEntities(std::string(begin, end).c_str());
}

QString elementValue(const pugi::xml_node& element)
{
    for (const pugi::xml_node& child : element.children()) {
        if (child.type() == pugi::node_cdata)
            return QString::fromUtf8(child.value());
        if (child.type() == pugi::node_pcdata && !isBlankText(child.value()))
            return trimmedText(child.value());
    }
    return QString();
}

QString nodeValue(const ChildNode& child)
{
    if (child.attribute)
        return replacePredefinedEntities(child.attribute.value());
    switch (child.node.type()) {
    case pugi::node_element:
        return elementValue(child.node);
    case pugi::node_pcdata:
        return trimmedText(child.node.value());
    case pugi::node_cdata:
        return QString::fromUtf8(child.node.value());
    case pugi::node_comment:
    case pugi::node_pi:
        return replacePredefinedEntities(child.node.value());
    default:
        return QString();
    }
}

} // namespace

std::optional<LinkTable> walkFeed(const QByteArray& body)
{
    pugi::xml_document document;
    const pugi::xml_parse_result result = document.load_buffer(
        body.constData(), static_cast<std::size_t>(body.size()), ParseOptions, pugi::encoding_utf8);
    // Markup faults leave the tree read so far, and the walk works on that;
    // only a reader that could not work at all gives up.
    if (result.status == pugi::status_out_of_memory || result.status == pugi::status_internal_error)
        return std::nullopt;

    pugi::xml_node root;
    for (const pugi::xml_node& node : document.children()) {
        if (node.type() == pugi::node_element) {
            root = node;
            break;
        }
    }
    if (!root)
        return std::nullopt;

    LinkTable links;
    std::size_t next = 0;
    for (const pugi::xml_node& level1 : root.children()) {
        // Only elements have child nodes; attributes, text, comments and
        // instructions of the root hold no items.
        if (level1.type() != pugi::node_element)
            continue;
        for (const ChildNode& candidate : childNodes(level1)) {
            // An attribute named "item" is an item too, and having no child
            // nodes of its own, it is one too short.
            if (candidate.attribute) {
                if (std::strcmp(candidate.attribute.name(), "item") == 0)
                    return std::nullopt;
                continue;
            }
            if (candidate.node.type() != pugi::node_element ||
                std::strcmp(candidate.node.name(), "item") != 0)
                continue;
            const std::vector<ChildNode> children = childNodes(candidate.node);
            if (children.size() < 2)
                return std::nullopt;
            links[next] = makeAnchor(nodeValue(children[1]), nodeValue(children[0]));
            if (++next == links.size())
                return links;
        }
    }
    return links;
}

} // namespace lumenfold::news
