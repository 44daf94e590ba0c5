#pragma once

// The names of parts as a package spells them and as MuPDF finds them: zip
// entry names without the leading '/', compared whatever their case, with the
// pieces a large part may be split into ("name/[0].piece" …
// "name/[n].last.piece", which .NET and Office write).

#include <string>
#include <string_view>

namespace xps2img {

// text with A-Z in lower case; other bytes as they are (names are UTF-8).
std::string asciiLower(std::string_view text);

// What follows the last '.' of the name's last segment, in lower case; empty
// when that segment has no '.'.
std::string extensionOf(std::string_view name);

// A part's name as the notes and refusals know it: without the leading '/',
// in lower case (MuPDF finds zip entries whatever their case).
std::string partKey(const std::string& name);

// "a/b/c.fpage" → "a/b"; empty for a name at the top.
std::string directoryOf(const std::string& name);

// The relationships part of a part: "a/b.fdoc" → "a/_rels/b.fdoc.rels".
std::string relsOf(const std::string& name);

// A reference from a part to another, as a zip entry name: "/a/b" (the
// referring part's directory, with its slash) + "../c/d" → "a/c/d", resolved
// the way MuPDF's xps_resolve_url does.
std::string resolvePartName(const std::string& base, const std::string& target);

// One piece of a pieced part: "a/b.fpage/[3].piece" → {"a/b.fpage", 3, false};
// "[7].last.piece" is the last.
struct Piece {
    std::string part;
    long index = -1;
    bool last = false;
};

// False when entry is no piece's name (the part's name is then empty too).
bool parsePiece(const std::string& entry, Piece& piece);
// The entry name of a part's piece: the inverse of parsePiece.
std::string pieceName(const std::string& part, long index, bool last);

} // namespace xps2img
