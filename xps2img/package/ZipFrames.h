#pragma once

// The MuPDF calls our reading of a package's zip makes, each in a frame with
// nothing to destroy (setjmp/longjmp, MuPdf.h): none of MuPDF's errors unwinds
// through C++ frames. The message of a failure comes back in a Caught.

#include "base/MuPdf.h"

#include <mupdf/fitz.h>

#include <cstddef>
#include <cstdint>

namespace xps2img {

using StreamPtr = FzPtr<fz_stream, fz_drop_stream>;

// The zip at path, through fz_open_zip_archive_with_stream so that it gets
// our index of its directory (ZipIndex.h): each part is looked up by name.
fz_archive* openZipArchive(fz_context* ctx, const char* path, Caught* failure);
// 0 when MuPDF cannot count them.
int countEntries(fz_context* ctx, fz_archive* archive);
// The index-th entry's name; nullptr when MuPDF cannot list it.
const char* entryName(fz_context* ctx, fz_archive* archive, int index);
// MuPDF looks an entry up in a copy of its name, so the lookup itself may
// throw (no memory under the budget): a failed lookup answers no, as for a
// missing part.
bool hasEntry(fz_context* ctx, fz_archive* archive, const char* name);
fz_stream* openEntry(fz_context* ctx, fz_archive* archive, const char* name, Caught* failure);
// Returns the bytes read, 0 at the end, or -1 on an error.
long readSome(fz_context* ctx, fz_stream* stream, unsigned char* out, size_t capacity,
              Caught* failure);

fz_stream* openFile(fz_context* ctx, const char* path, Caught* failure);
// size bytes at offset at of the file, all of them or false.
bool readExactly(fz_context* ctx, fz_stream* file, uint64_t at, unsigned char* out, size_t size,
                 Caught* failure);

fz_buffer* newBuffer(fz_context* ctx, size_t capacity, Caught* failure);
bool appendData(fz_context* ctx, fz_buffer* buffer, const void* data, size_t size, Caught* failure);

} // namespace xps2img
