#pragma once

// Parts of a package read through MuPDF's own archive, as MuPDF reads them:
// a part is one zip entry, or is split into pieces (PartNames.h) that are
// joined in order. Names are zip entry names, without the leading slash.

#include <mupdf/fitz.h>

#include <cstddef>
#include <string>
#include <vector>

namespace xps2img {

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
