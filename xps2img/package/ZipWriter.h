#pragma once

// A zip written into a MuPDF buffer, for the corrected copy of a package:
// replaced parts stored, every other entry copied from the file as it is
// stored there (its local header rewritten with the sizes and checksum, its
// data untouched). Throws PackageError.

#include "package/ZipIndex.h"

#include <mupdf/fitz.h>

#include <cstdint>
#include <string>
#include <vector>

namespace xps2img {

// The records that end a zip whose central directory of count entries starts
// at directory and is size bytes long: the classic end record, and before it
// the 64-bit one with its locator when a value does not fit the classic one.
std::string zipEndRecords(uint64_t directory, uint64_t size, uint64_t count);

class ZipWriter {
public:
    ZipWriter(fz_context* ctx, fz_buffer* out)
        : m_ctx(ctx)
        , m_out(out)
    {
    }

    void addStored(const std::string& name, const std::string& data);
    // The entry at place in file, as MuPDF reads it; false when its local
    // header is not one this can copy (the caller then inflates it).
    bool addCopied(const std::string& name, fz_stream* file, const StoredEntry& place);
    // The central directory and its end records, after the last entry.
    void finish();

private:
    struct Local {
        uint16_t flags = 0;
        uint16_t method = 0;
        uint16_t time = 0;
        uint16_t date = 0x21; // 1980-01-01
        uint32_t crc = 0;
        uint64_t compressedSize = 0;
        uint64_t size = 0;
    };
    struct Central {
        std::string name;
        Local local;
        uint64_t offset = 0;
    };

    uint64_t offset() const { return fz_buffer_storage(m_ctx, m_out, nullptr); }
    void header(const std::string& name, const Local& entry);
    void append(const void* data, size_t size);
    bool readAt(fz_stream* file, uint64_t at, unsigned char* out, size_t size);

    fz_context* m_ctx;
    fz_buffer* m_out;
    std::vector<Central> m_central;
};

} // namespace xps2img
