// MuPDF's zip calls in frames of their own, for our reading and writing of a
// package (ZipFrames.h). Each answers by tryMuPdf's verdict, never by a value
// a longjmp may have left behind.
#include "package/ZipFrames.h"

#include "base/FileStream.h"

#include <cstdio>

namespace xps2img {

// Wraps single MuPDF calls so that callers test a return value instead of catching MuPDF's errors.
// Each result variable lives outside the lambda that sets it and is handed on only when tryMuPdf
// reports success. Lookups and listings discard the message, while opening, reading and buffer
// calls pass it on through failure. Streams, archives and buffers returned belong to the caller,
// who drops them.
fz_archive* openZipArchive(fz_context* ctx, const char* path, Caught* failure)
{
    fz_stream* stream = openFile(ctx, path, failure);
    if (!stream)
        return nullptr;
    fz_archive* archive = nullptr;
    const bool opened =
        tryMuPdf(ctx, failure, [&] { archive = fz_open_zip_archive_with_stream(ctx, stream); });
    // The archive holds its own reference to the stream, so this one is dropped whether or not the
    // opening worked.
    fz_drop_stream(ctx, stream);
    return opened ? archive : nullptr;
}

int countEntries(fz_context* ctx, fz_archive* archive)
{
    Caught ignored;
    int count = 0;
    return tryMuPdf(ctx, &ignored, [&] { count = fz_count_archive_entries(ctx, archive); }) ? count
                                                                                            : 0;
}

// The name is the archive's own memory: it must not be freed, nor used after the archive is
// dropped.
const char* entryName(fz_context* ctx, fz_archive* archive, int index)
{
    Caught ignored;
    const char* name = nullptr;
    return tryMuPdf(ctx, &ignored, [&] { name = fz_list_archive_entry(ctx, archive, index); })
               ? name
               : nullptr;
}

bool hasEntry(fz_context* ctx, fz_archive* archive, const char* name)
{
    Caught ignored;
    int found = 0;
    return tryMuPdf(ctx, &ignored, [&] { found = fz_has_archive_entry(ctx, archive, name); }) &&
           found != 0;
}

fz_stream* openEntry(fz_context* ctx, fz_archive* archive, const char* name, Caught* failure)
{
    fz_stream* stream = nullptr;
    return tryMuPdf(ctx, failure, [&] { stream = fz_open_archive_entry(ctx, archive, name); })
               ? stream
               : nullptr;
}

// fz_read keeps reading until capacity is filled or the data ends, so a shorter count means the
// end was reached.
long readSome(fz_context* ctx, fz_stream* stream, unsigned char* out, size_t capacity,
              Caught* failure)
{
    size_t got = 0;
    return tryMuPdf(ctx, failure, [&] { got = fz_read(ctx, stream, out, capacity); })
               ? static_cast<long>(got)
               : -1;
}

fz_stream* openFile(fz_context* ctx, const char* path, Caught* failure)
{
    fz_stream* stream = nullptr;
    return tryMuPdf(ctx, failure, [&] { stream = openDocumentStream(ctx, path); }) ? stream
                                                                                   : nullptr;
}

bool readExactly(fz_context* ctx, fz_stream* file, uint64_t at, unsigned char* out, size_t size,
                 Caught* failure)
{
    size_t got = 0;
    // A file that ends early is no error to fz_read: asked for 30 bytes with 10 left, it returns
    // 10, and the comparison with size makes that false.
    return tryMuPdf(ctx, failure,
                    [&] {
                        fz_seek(ctx, file, static_cast<int64_t>(at), SEEK_SET);
                        got = fz_read(ctx, file, out, size);
                    }) &&
           got == size;
}

fz_buffer* newBuffer(fz_context* ctx, size_t capacity, Caught* failure)
{
    fz_buffer* buffer = nullptr;
    return tryMuPdf(ctx, failure, [&] { buffer = fz_new_buffer(ctx, capacity); }) ? buffer
                                                                                  : nullptr;
}

bool appendData(fz_context* ctx, fz_buffer* buffer, const void* data, size_t size, Caught* failure)
{
    // The bytes are copied into the buffer, which grows as needed; data may go once this returns.
    return tryMuPdf(ctx, failure, [&] { fz_append_data(ctx, buffer, data, size); });
}

} // namespace xps2img
