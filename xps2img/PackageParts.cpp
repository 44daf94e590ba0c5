/*
 * Joins a reference to its base and cuts the result at slashes into a stack of segments, which is
 * then written out without a leading slash.
 */
#include "PackageParts.h"

namespace xps2img {

// "/a/b" + "../c/d" → "a/c/d": part names as zip entry names, resolved the
// way MuPDF's xps_resolve_url does.
std::string resolvePartName(const std::string& base, const std::string& target)
{
    const std::string joined = !target.empty() && target[0] == '/' ? target : base + "/" + target;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= joined.size()) {
        size_t slash = joined.find('/', start);
        // The last segment ends at the text's end, so start then passes the size and the loop
        // stops.
        if (slash == std::string::npos)
            slash = joined.size();
        const std::string part = joined.substr(start, slash - start);
        if (part == "..") {
            // A ".." above the root is dropped: "/a" + "../../b" gives "b".
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string name;
    for (const std::string& part : parts)
        name += (name.empty() ? "" : "/") + part;
    return name;
}

} // namespace xps2img
