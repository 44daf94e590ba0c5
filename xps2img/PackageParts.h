#pragma once

#include <string>
#include <vector>

namespace xps2img {

// A reference from a part to another, as a zip entry name: "/a/b" (the
// referring part's directory, with its slash) + "../c/d" → "a/c/d", resolved
// the way MuPDF's xps_resolve_url does.
std::string resolvePartName(const std::string& base, const std::string& target);

} // namespace xps2img
