// The zip of a package's corrected copy (ZipWriter.h).
#include "package/ZipWriter.h"

#include "base/MuPdf.h"
#include "package/PackageErrors.h"
#include "package/ZipFrames.h"

#include <algorithm>

#include <zlib.h>

namespace xps2img {

namespace {

// Builds a zip at the end of a MuPDF buffer, one entry at a time. addStored and addCopied both go
// through header, which writes the local header and keeps its fields and offset in m_central; the
// entry's data follows it through append. finish turns m_central into the central directory and
// endRecords closes it, so finish comes once, after the last entry. Offsets are the buffer's
// length at that moment, so they hold only for a buffer that was empty at the start.
uint16_t le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t le32(const unsigned char* p)
{
    // The halves are widened to 32 bits before the shift; a uint16_t would be promoted to int, and
    // a high half of 0x8000 or more would reach its sign bit. The bytes 50 4B 03 04 give
    // 0x04034b50.
    return static_cast<uint32_t>(le16(p)) | static_cast<uint32_t>(le16(p + 2)) << 16;
}

// Appends the low 16 bits, low byte first; higher bits of value are dropped.
void put16(std::string& out, uint32_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void put64(std::string& out, uint64_t value)
{
    put32(out, static_cast<uint32_t>(value));
    put32(out, static_cast<uint32_t>(value >> 32));
}

} // namespace

void ZipWriter::addStored(const std::string& name, const std::string& data)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    Local entry;
    entry.flags = 0x0800; // the name is UTF-8, as the package spells it
    entry.crc = static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(data.size())));
    // The method stays 0, stored, so both sizes are the length of the data.
    entry.compressedSize = entry.size = data.size();
    header(name, entry);
    append(data.data(), data.size());
}

bool ZipWriter::addCopied(const std::string& name, fz_stream* file, const StoredEntry& place)
{
    unsigned char local[30];
    // Refusals come before anything is written, so the caller can still add the entry another way.
    // A size of 0xFFFFFFFF in a 32-bit field means "see the 64-bit extra field", which is not
    // written here.
    if (!readAt(file, place.offset, local, sizeof local) || le32(local) != 0x04034b50 ||
        place.compressedSize >= 0xFFFFFFFFu || place.size >= 0xFFFFFFFFu)
        return false;
    Local entry;
    // Bit 3 says that a descriptor follows the data. It is cleared because the new header holds
    // the checksum and sizes itself, and no descriptor is copied.
    entry.flags = static_cast<uint16_t>(le16(local + 6) & ~0x0008u);
    entry.method = le16(local + 8);
    entry.time = le16(local + 10);
    entry.date = le16(local + 12);
    entry.crc = le32(local + 14);
    entry.compressedSize = place.compressedSize;
    entry.size = place.size;
    // The name and extra lengths come from the local header, as the central directory's may
    // differ. An entry at 1000 with a 20-byte name and 28 bytes of extra has its data at 1078.
    const uint64_t data = place.offset + 30 + le16(local + 26) + le16(local + 28);
    if (le16(local + 6) & 0x0008u) { // the checksum follows the data
        unsigned char descriptor[8];
        if (!readAt(file, data + place.compressedSize, descriptor, sizeof descriptor))
            return false;
        // The descriptor's signature is optional: with it the checksum is the second word, without
        // it the first.
        entry.crc = le32(descriptor) == 0x08074b50 ? le32(descriptor + 4) : le32(descriptor);
    }
    // From here the entry is in the buffer and in m_central, so a failed read throws instead of
    // returning false.
    header(name, entry);
    uint64_t left = place.compressedSize;
    unsigned char chunk[1 << 16];
    for (uint64_t at = data; left > 0;) {
        // 150,000 bytes are copied as 65,536, 65,536 and 18,928.
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, left));
        if (!readAt(file, at, chunk, wanted))
            throw PackageError("cannot mend the package: " + name + " cannot be copied");
        append(chunk, wanted);
        at += wanted;
        left -= wanted;
    }
    return true;
}

void ZipWriter::finish()
{
    const uint64_t directory = offset();
    for (const Central& entry : m_central) {
        std::string record;
        put32(record, 0x02014b50);
        put16(record, 20); // made by
        put16(record, 20); // needed
        put16(record, entry.local.flags);
        put16(record, entry.local.method);
        put16(record, entry.local.time);
        put16(record, entry.local.date);
        put32(record, entry.local.crc);
        put32(record, static_cast<uint32_t>(entry.local.compressedSize));
        put32(record, static_cast<uint32_t>(entry.local.size));
        put16(record, static_cast<uint16_t>(entry.name.size()));
        put16(record, 0); // extra
        put16(record, 0); // comment
        put16(record, 0); // disk
        put16(record, 0); // internal attributes
        put32(record, 0); // external attributes
        put32(record, static_cast<uint32_t>(entry.offset));
        record += entry.name;
        append(record.data(), record.size());
    }
    const std::string end = zipEndRecords(directory, offset() - directory, m_central.size());
    append(end.data(), end.size());
}

std::string zipEndRecords(uint64_t directory, uint64_t size, uint64_t count)
{
    constexpr uint64_t k16 = 0xFFFF;
    constexpr uint64_t k32 = 0xFFFFFFFF;
    std::string end;
    // A count, size or start beyond the classic record's fields needs the
    // 64-bit record and its locator before it; those fields then say so.
    if (count >= k16 || size >= k32 || directory >= k32) {
        const uint64_t record = directory + size;
        put32(end, 0x06064b50);
        put64(end, 44);
        put16(end, 45);
        put16(end, 45);
        put32(end, 0);
        put32(end, 0);
        put64(end, count);
        put64(end, count);
        put64(end, size);
        put64(end, directory);
        put32(end, 0x07064b50);
        put32(end, 0);
        put64(end, record);
        put32(end, 1);
    }
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<uint16_t>(std::min(count, k16)));
    put16(end, static_cast<uint16_t>(std::min(count, k16)));
    put32(end, static_cast<uint32_t>(std::min(size, k32)));
    put32(end, static_cast<uint32_t>(std::min(directory, k32)));
    put16(end, 0);
    return end;
}

void ZipWriter::header(const std::string& name, const Local& entry)
{
    if (offset() >= 0xFFFFFFFFu || entry.compressedSize >= 0xFFFFFFFFu)
        throw PackageError("cannot mend the package: it would be larger than 4 GB");
    // The offset has to be noted before the record is appended, or it would point past the header.
    m_central.push_back({name, entry, offset()});
    std::string record;
    put32(record, 0x04034b50);
    put16(record, 20);
    put16(record, entry.flags);
    put16(record, entry.method);
    put16(record, entry.time);
    put16(record, entry.date);
    put32(record, entry.crc);
    put32(record, static_cast<uint32_t>(entry.compressedSize));
    put32(record, static_cast<uint32_t>(entry.size));
    put16(record, static_cast<uint16_t>(name.size()));
    put16(record, 0);
    record += name;
    append(record.data(), record.size());
}

void ZipWriter::append(const void* data, size_t size)
{
    Caught failure;
    if (!appendData(m_ctx, m_out, data, size, &failure))
        throw PackageError(std::string("cannot mend the package: ") + failure.text);
}

bool ZipWriter::readAt(fz_stream* file, uint64_t at, unsigned char* out, size_t size)
{
    // The error's text is dropped; addCopied decides whether a failed read means false or an
    // exception.
    Caught failure;
    return readExactly(m_ctx, file, at, out, size, &failure);
}

} // namespace xps2img
