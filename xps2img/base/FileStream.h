#pragma once

// A document read through a descriptor this process already holds.

#include <mupdf/fitz.h>

namespace xps2img {

// fz_open_file, except that a name under /proc/self/fd is read through that
// descriptor itself (pread, with an offset of the stream's own): no path is
// looked up, which a sandboxed render process could not do, and the file
// read is the one that was opened, whatever its name has become since. Any
// other name is opened as fz_open_file opens it. Throws as MuPDF does.
fz_stream* openDocumentStream(fz_context* ctx, const char* path);

} // namespace xps2img
