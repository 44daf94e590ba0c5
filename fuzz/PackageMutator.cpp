#include "PackageMutator.h"

#include "PackageInput.h"
#include "XpsWriter.h"
#include "package/ZipIndex.h"

#include <mupdf/fitz.h>

#include <algorithm>
#include <cstring>
#include <random>

// libFuzzer's own mutation of a buffer, for use inside a custom mutator.
extern "C" size_t LLVMFuzzerMutate(std::uint8_t* data, size_t size, size_t maxSize);

namespace lumenfold::fuzz {

namespace {

// MuPDF calls, each in a frame with nothing to destroy (setjmp/longjmp).
// MuPDF's own zip reading, without the index the converter wraps around it
// at link time: the mutator must run none of the code under test, since a
// fault met here would leave no input to replay.
fz_archive* openZip(fz_context* ctx, const std::uint8_t* data, size_t size)
{
    fz_stream* stream = nullptr;
    fz_archive* archive = nullptr;
    fz_var(stream);
    fz_var(archive);
    fz_try(ctx)
    {
        stream = fz_open_memory(ctx, data, size);
        archive = __real_fz_open_zip_archive_with_stream(ctx, stream);
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        archive = nullptr;
    }
    return archive;
}

int entryCount(fz_context* ctx, fz_archive* archive)
{
    int count = -1;
    fz_var(count);
    fz_try(ctx)
    {
        count = fz_count_archive_entries(ctx, archive);
    }
    fz_catch(ctx)
    {
        count = -1;
    }
    return count;
}

// The entry's name and bytes; false when MuPDF cannot read it.
bool readEntry(fz_context* ctx, fz_archive* archive, int index, const char** name,
               fz_buffer** bytes)
{
    bool read = false;
    fz_var(read);
    fz_try(ctx)
    {
        *name = fz_list_archive_entry(ctx, archive, index);
        *bytes = *name ? fz_read_archive_entry(ctx, archive, *name) : nullptr;
        read = *bytes != nullptr;
    }
    fz_catch(ctx)
    {
        read = false;
    }
    return read;
}

// The zip's parts, in order; false when it is no zip MuPDF can read whole.
bool readParts(const std::uint8_t* data, size_t size, QList<xpstest::ZipEntry>& parts)
{
    fz_context* ctx = quietContext();
    fz_archive* archive = openZip(ctx, data, size);
    if (!archive)
        return false;
    const int count = entryCount(ctx, archive);
    bool whole = count > 0;
    for (int i = 0; whole && i < count; ++i) {
        const char* name = nullptr;
        fz_buffer* bytes = nullptr;
        whole = readEntry(ctx, archive, i, &name, &bytes);
        if (whole) {
            unsigned char* at = nullptr;
            const size_t length = fz_buffer_storage(ctx, bytes, &at);
            parts.append({QString::fromUtf8(name),
                          QByteArray(reinterpret_cast<const char*>(at), qsizetype(length))});
        }
        fz_drop_buffer(ctx, bytes);
    }
    fz_drop_archive(ctx, archive);
    return whole;
}

QByteArray mutated(const QByteArray& bytes, size_t maxSize)
{
    QByteArray out = bytes;
    out.resize(qsizetype(std::max({maxSize, size_t(bytes.size()), size_t{1}})));
    const size_t size = LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(out.data()),
                                         size_t(bytes.size()), size_t(out.size()));
    out.resize(qsizetype(size));
    return out;
}

} // namespace

size_t mutatePackage(std::uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    std::minstd_rand random(seed);
    QList<xpstest::ZipEntry> parts;
    // One time in eight, and for anything that is no readable zip, libFuzzer's
    // own byte mutations: the zip's structure needs fuzzing too.
    if (random() % 8 == 0 || !readParts(data, size, parts))
        return LLVMFuzzerMutate(data, size, maxSize);

    xpstest::ZipEntry& part = parts[qsizetype(random() % size_t(parts.size()))];
    if (random() % 16 == 0) {
        part.first = QString::fromUtf8(mutated(part.first.toUtf8(), 64));
    } else {
        // Room for the part to grow within the input's limit.
        const size_t others =
            size > size_t(part.second.size()) ? size - size_t(part.second.size()) : 0;
        part.second = mutated(part.second, maxSize > others ? maxSize - others : 0);
    }
    const QByteArray zip = xpstest::XpsWriter::zip(parts, xpstest::Compression::Stored);
    if (size_t(zip.size()) > maxSize)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, zip.constData(), size_t(zip.size()));
    return size_t(zip.size());
}

} // namespace lumenfold::fuzz
