// The names of parts, their extensions and their pieces, spelled once for
// every pass that looks at a package's parts.
#include "package/PartNames.h"

#include <algorithm>
#include <vector>

namespace xps2img {

// Works on part names as plain text, without touching a package. Names are compared by their
// lower-case form, which changes only ASCII letters, so the bytes of UTF-8 characters pass
// through. References are resolved segment by segment into names with no leading slash, and piece
// names are built and taken apart by one pattern, so that both directions agree.
std::string asciiLower(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

std::string extensionOf(std::string_view name)
{
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    // A dot before the last slash belongs to a directory: "a.b/c" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return asciiLower(name.substr(dot + 1));
}

std::string partKey(const std::string& name)
{
    return asciiLower(!name.empty() && name[0] == '/' ? std::string_view(name).substr(1)
                                                      : std::string_view(name));
}

std::string directoryOf(const std::string& name)
{
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

std::string relsOf(const std::string& name)
{
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos
               ? "_rels/" + name + ".rels"
               : name.substr(0, slash) + "/_rels/" + name.substr(slash + 1) + ".rels";
}

std::string resolvePartName(const std::string& base, const std::string& target)
{
    const std::string joined = !target.empty() && target[0] == '/' ? target : base + "/" + target;
    std::vector<std::string> parts;
    size_t start = 0;
    // With <= a name ending in a slash gets one more, empty segment, which is skipped; start then
    // passes the size and ends the loop.
    while (start <= joined.size()) {
        size_t slash = joined.find('/', start);
        if (slash == std::string::npos)
            slash = joined.size();
        const std::string part = joined.substr(start, slash - start);
        if (part == "..") {
            // A ".." above the top is dropped: "/a" with "../../c" gives "c".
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

bool parsePiece(const std::string& entry, Piece& piece)
{
    const size_t slash = entry.find_last_of('/');
    const std::string leaf =
        asciiLower(slash == std::string::npos ? entry : entry.substr(slash + 1));
    // The shortest piece name, "[0].piece", has nine characters.
    if (leaf.size() < 9 || leaf[0] != '[')
        return false;
    const size_t close = leaf.find(']');
    if (close == std::string::npos || close == 1)
        return false;
    const std::string digits = leaf.substr(1, close - 1);
    // Nine digits at most keep the index below 1000000000, which fits a 32-bit long, so stol
    // cannot throw.
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        digits.size() > 9)
        return false;
    const std::string rest = leaf.substr(close + 1);
    if (rest != ".piece" && rest != ".last.piece")
        return false;
    // Taken from entry, not from the lowered leaf, so the part keeps its spelling.
    piece.part = slash == std::string::npos ? std::string() : entry.substr(0, slash);
    piece.index = std::stol(digits);
    piece.last = rest == ".last.piece";
    return !piece.part.empty();
}

std::string pieceName(const std::string& part, long index, bool last)
{
    return part + "/[" + std::to_string(index) + (last ? "].last.piece" : "].piece");
}

} // namespace xps2img
