#pragma once

// MuPDF 1.21 finds a zip entry by comparing the name with every entry's name
// from the first: each part a document reads is a pass over the whole
// directory, so a document of n pages costs n² comparisons (20,000 small
// pages: about seven minutes before rendering much). MuPDF is used as it is,
// so the guard is ours: every zip archive MuPDF opens gets an index of its
// directory by name, and each lookup asks MuPDF's own code about the one entry
// the index names. Answers, messages and errors stay MuPDF's; only the search
// is gone.
//
// The XPS reader's call of fz_open_zip_archive_with_stream, and every call of
// ours to it or to fz_open_zip_archive, is wrapped at link time (-Wl,--wrap,
// set on xps2img_core), since MuPDF offers no other way in.

#include <mupdf/fitz.h>

#include <cstddef>
#include <cstdint>

extern "C" fz_archive* __real_fz_open_zip_archive_with_stream(fz_context* ctx, fz_stream* file);
extern "C" fz_archive* __wrap_fz_open_zip_archive_with_stream(fz_context* ctx, fz_stream* file);
extern "C" fz_archive* __real_fz_open_zip_archive(fz_context* ctx, const char* path);
extern "C" fz_archive* __wrap_fz_open_zip_archive(fz_context* ctx, const char* path);

// MuPDF 1.21 looks a name up in a cleaned copy one byte too short for an empty
// name (fz_cleanname turns "" into "."), and its XPS reader asks for "" when a
// reference names the package's root ("/", ".."). No entry is found by an
// empty name, so these answer for it before MuPDF sees it; wrapped the same way.
extern "C" int __real_fz_has_archive_entry(fz_context* ctx, fz_archive* arch, const char* name);
extern "C" int __wrap_fz_has_archive_entry(fz_context* ctx, fz_archive* arch, const char* name);
extern "C" fz_buffer* __real_fz_read_archive_entry(fz_context* ctx, fz_archive* arch,
                                                   const char* name);
extern "C" fz_buffer* __wrap_fz_read_archive_entry(fz_context* ctx, fz_archive* arch,
                                                   const char* name);
extern "C" fz_stream* __real_fz_open_archive_entry(fz_context* ctx, fz_archive* arch,
                                                   const char* name);
extern "C" fz_stream* __wrap_fz_open_archive_entry(fz_context* ctx, fz_archive* arch,
                                                   const char* name);

namespace xps2img {

// Gives a zip archive that MuPDF opened its index (the wraps call this).
// Leaves the archive as it is when it has one already, when its layout is not
// the one this build of MuPDF is known to have, or when there is no memory for
// the index.
void indexZipArchive(fz_context* ctx, fz_archive* archive) noexcept;

// Where MuPDF finds an entry in the zip file: its local header's offset and
// its sizes, stored and inflated.
struct StoredEntry {
    uint64_t offset = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
};
// False when the archive has no index (above) or no entry by that name.
bool storedEntry(fz_archive* archive, const char* name, StoredEntry& entry) noexcept;
// How many zip archives have an index now. The tests ask, so that wraps the
// linker did not apply (a shared libmupdf, LTO) or a layout MuPDF changed show
// as a failure instead of MuPDF's own search carrying on without a word.
size_t indexedZipArchives() noexcept;

} // namespace xps2img
