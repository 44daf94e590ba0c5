// A package's content types, read from [Content_Types].xml (ContentTypes.h).
#include "package/ContentTypes.h"

#include "package/Markup.h"
#include "package/PartNames.h"

namespace xps2img {

// Adds to what the maps already hold; a later declaration for the same extension or part replaces
// the earlier one.
void ContentTypes::read(fz_context* ctx, const std::string& markup)
{
    Markup xml;
    if (!xml.parse(ctx, markup))
        return;
    // Only direct children of the root are looked at.
    for (int node = xml.node(xml.root()).first; node != Markup::kNone; node = xml.node(node).next) {
        const std::string& tag = xml.node(node).name;
        const std::string* type = xml.attribute(node, "ContentType");
        if (!type)
            continue;
        if (const std::string* extension = xml.attribute(node, "Extension");
            extension && tag == "Default")
            m_defaults[asciiLower(*extension)] = asciiLower(*type);
        else if (const std::string* part = xml.attribute(node, "PartName");
                 part && tag == "Override")
            m_overrides[partKey(*part)] = asciiLower(*type);
    }
}

std::string ContentTypes::of(const std::string& name) const
{
    // Overrides come first: with png declared as image/png and one .png part overridden as
    // image/jpeg, that part gives image/jpeg. Both read and this lookup use partKey, so names meet
    // in the same form.
    if (auto found = m_overrides.find(partKey(name)); found != m_overrides.end())
        return found->second;
    if (auto found = m_defaults.find(extensionOf(name)); found != m_defaults.end())
        return found->second;
    return {};
}

} // namespace xps2img
