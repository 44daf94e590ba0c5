// MuPDF's zip calls in frames of their own, for our reading and writing of a
// package (ZipFrames.h).
#include "package/ZipFrames.h"

#include <cstdio>

namespace xps2img {

fz_archive* openZipArchive(fz_context* ctx, const char* path, Caught* failure)
{
    fz_stream* stream = nullptr;
    fz_archive* archive = nullptr;
    fz_var(stream);
    fz_var(archive);
    fz_try(ctx)
    {
        stream = fz_open_file(ctx, path);
        archive = fz_open_zip_archive_with_stream(ctx, stream);
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, failure);
        archive = nullptr;
    }
    return archive;
}

int countEntries(fz_context* ctx, fz_archive* archive)
{
    int count = 0;
    fz_var(count);
    fz_try(ctx)
    {
        count = fz_count_archive_entries(ctx, archive);
    }
    fz_catch(ctx)
    {
        count = 0;
    }
    return count;
}

const char* entryName(fz_context* ctx, fz_archive* archive, int index)
{
    const char* name = nullptr;
    fz_var(name);
    fz_try(ctx)
    {
        name = fz_list_archive_entry(ctx, archive, index);
    }
    fz_catch(ctx)
    {
        name = nullptr;
    }
    return name;
}

bool hasEntry(fz_context* ctx, fz_archive* archive, const char* name)
{
    int found = 0;
    fz_var(found);
    fz_try(ctx)
    {
        found = fz_has_archive_entry(ctx, archive, name);
    }
    fz_catch(ctx)
    {
        found = 0;
    }
    return found != 0;
}

fz_stream* openEntry(fz_context* ctx, fz_archive* archive, const char* name, Caught* failure)
{
    fz_stream* stream = nullptr;
    fz_var(stream);
    fz_try(ctx)
    {
        stream = fz_open_archive_entry(ctx, archive, name);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, failure);
        stream = nullptr;
    }
    return stream;
}

long readSome(fz_context* ctx, fz_stream* stream, unsigned char* out, size_t capacity,
              Caught* failure)
{
    long got = -1;
    fz_var(got);
    fz_try(ctx)
    {
        got = static_cast<long>(fz_read(ctx, stream, out, capacity));
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, failure);
        got = -1;
    }
    return got;
}

fz_buffer* newBuffer(fz_context* ctx, size_t capacity, Caught* failure)
{
    fz_buffer* buffer = nullptr;
    fz_var(buffer);
    fz_try(ctx)
    {
        buffer = fz_new_buffer(ctx, capacity);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, failure);
        buffer = nullptr;
    }
    return buffer;
}

bool appendData(fz_context* ctx, fz_buffer* buffer, const void* data, size_t size, Caught* failure)
{
    bool ok = true;
    fz_try(ctx)
    {
        fz_append_data(ctx, buffer, data, size);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, failure);
        ok = false;
    }
    return ok;
}

fz_stream* openFile(fz_context* ctx, const char* path, Caught* failure)
{
    fz_stream* stream = nullptr;
    fz_var(stream);
    fz_try(ctx)
    {
        stream = fz_open_file(ctx, path);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, failure);
        stream = nullptr;
    }
    return stream;
}

bool readExactly(fz_context* ctx, fz_stream* file, uint64_t at, unsigned char* out, size_t size,
                 Caught* failure)
{
    size_t got = 0;
    fz_var(got);
    fz_try(ctx)
    {
        fz_seek(ctx, file, static_cast<int64_t>(at), SEEK_SET);
        got = fz_read(ctx, file, out, size);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, failure);
        got = 0;
    }
    return got == size;
}
} // namespace xps2img
