#pragma once

#include <mupdf/fitz.h>

#include <cstddef>
#include <string>
#include <vector>

namespace xps2img {

// Parts of a package as MuPDF reads them: a part is one zip entry, or is
// split into pieces ("name/[0].piece" … "name/[n].last.piece", which .NET and
// Office write) that are joined in order. Names are zip entry names, without
// the leading slash.

// A reference from a part to another, as a zip entry name: "/a/b" (the
// referring part's directory, with its slash) + "../c/d" → "a/c/d", resolved
// the way MuPDF's xps_resolve_url does.
std::string resolvePartName(const std::string& base, const std::string& target);

// The zip entries that hold a part, in order: its own entry, or all its
// pieces; empty when it is missing or a piece is.
std::vector<std::string> partEntries(fz_context* ctx, fz_archive* archive, const std::string& name);
// The bytes of those entries joined. Throws MuPDF errors (call it in fz_try).
fz_buffer* readEntries(fz_context* ctx, fz_archive* archive,
                       const std::vector<std::string>& entries);
// The package's zip, opened from its file; nullptr when MuPDF cannot open it.
fz_archive* openZip(fz_context* ctx, const char* path);
// A part's markup, whole or joined from its pieces; nullptr when it is
// missing or cannot be parsed.
fz_xml* readPartXml(fz_context* ctx, fz_archive* archive, const std::string& name);

} // namespace xps2img
