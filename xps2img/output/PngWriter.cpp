#include "output/PngWriter.h"

#include "output/Encoders.h"
#include "output/PageFile.h"

#include <cmath>
#include <cstring>

#include <zlib.h>

namespace xps2img {

namespace {

// Most significant byte first, as PNG stores its numbers: 600 becomes 00 00 02 58.
void putUint32(unsigned char* at, uint32_t value)
{
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
}

// Appends a chunk of this type and data, with its length and CRC.
void appendChunk(std::vector<unsigned char>& png, const char* type, const unsigned char* data,
                 size_t size)
{
    const size_t at = png.size();
    // The 12 bytes are length, type and CRC, four each. The length counts the data alone, while
    // the CRC covers type and data. The resize may move the buffer, so data must not point into
    // png.
    png.resize(at + 12 + size);
    putUint32(&png[at], static_cast<uint32_t>(size));
    std::memcpy(&png[at + 4], type, 4);
    if (size > 0)
        std::memcpy(&png[at + 8], data, size);
    putUint32(&png[at + 8 + size],
              static_cast<uint32_t>(crc32(0, &png[at + 4], static_cast<uInt>(size + 4))));
}

// The zlib header's second byte for this level: the level's class in its
// top bits, and a check that makes the two bytes a multiple of 31.
unsigned char zlibFlags(int level)
{
    // Level 6 as an example: class 2 gives flags 80 in hex, 0x7880 leaves 3 when divided by 31,
    // and adding 28 gives 9C. What is added is at most 31, so it stays in the low five bits.
    const int levelClass = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    const int flags = levelClass << 6;
    return static_cast<unsigned char>(flags + 31 - (0x78 * 256 + flags) % 31);
}

} // namespace

// A slice is as high as a JPEG band of the same width and kind of colour.
int pngSliceRows(int width, int components)
{
    return JpegBands::rowsPerBand(width, JpegSettings{.gray = components == 1});
}

struct PngStream {
    z_stream zlib{};
    // True while zlib holds memory that deflateEnd has to free.
    bool started = false;
    // The level zlib was started with; deflateReset keeps it, so another level needs a new start.
    int level = -1;
    std::vector<unsigned char> row;
};

PngSliceEncoder::PngSliceEncoder()
    : m_stream(std::make_unique<PngStream>())
{
}

PngSliceEncoder::~PngSliceEncoder()
{
    if (m_stream->started)
        deflateEnd(&m_stream->zlib);
}

// Filters and compresses count rows into one complete IDAT chunk. With last set, count must be at
// least 1, because the stream is ended together with the final row.
void PngSliceEncoder::encode(const unsigned char* rows, size_t stride, int width, int count,
                             int components, int level, bool last, PngSlice& slice)
{
    PngStream& stream = *m_stream;
    z_stream& zlib = stream.zlib;
    if (stream.started && stream.level != level) {
        deflateEnd(&zlib);
        stream.started = false;
    }
    if (!stream.started) {
        zlib = z_stream{};
        // Raw deflate: the zlib header and Adler-32 are written once for
        // the whole image, around the slices.
        if (deflateInit2(&zlib, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw EncodeError("cannot start the PNG encoder");
        stream.started = true;
        stream.level = level;
    } else if (deflateReset(&zlib) != Z_OK) {
        throw EncodeError("cannot start the PNG encoder");
    }
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(components);
    stream.row.resize(rowBytes + 1);
    // Counts the filter byte before each row as well: this is the uncompressed length that
    // pngAdlerJoin needs.
    slice.length = (rowBytes + 1) * static_cast<size_t>(count);
    // The checksum's start value, 1.
    slice.adler = static_cast<uint32_t>(adler32(0, nullptr, 0));
    // Length and type first; the data is compressed in place behind them.
    slice.chunk.resize(8 + deflateBound(&zlib, static_cast<uLong>(slice.length)) + 64);
    std::memcpy(&slice.chunk[4], "IDAT", 4);
    zlib.next_out = &slice.chunk[8];
    zlib.avail_out = static_cast<uInt>(slice.chunk.size() - 8);

    const size_t n = static_cast<size_t>(components);
    unsigned char* filtered = stream.row.data();
    for (int y = 0; y < count; ++y) {
        const unsigned char* line = rows + static_cast<size_t>(y) * stride;
        if (y == 0) {
            // The row above belongs to another slice, so the first row relies on itself alone. In
            // RGB, 10 20 30 15 25 35 becomes 10 20 30 5 5 5; differences wrap modulo 256.
            filtered[0] = 1; // Sub: each byte less the one a pixel to its left
            for (size_t i = 0; i < rowBytes; ++i)
                filtered[1 + i] = static_cast<unsigned char>(line[i] - (i >= n ? line[i - n] : 0));
        } else {
            filtered[0] = 2; // Up: each byte less the one above it
            const unsigned char* above = line - stride;
            for (size_t i = 0; i < rowBytes; ++i)
                filtered[1 + i] = static_cast<unsigned char>(line[i] - above[i]);
        }
        // Taken over the filtered bytes, since they are what a reader gets from inflating.
        slice.adler =
            static_cast<uint32_t>(adler32(slice.adler, filtered, static_cast<uInt>(rowBytes + 1)));
        zlib.next_in = filtered;
        zlib.avail_in = static_cast<uInt>(rowBytes + 1);
        const bool end = y + 1 == count;
        // A sync flush ends a slice on a whole byte without marking the end of the stream, so the
        // next slice can follow directly.
        const int flush = !end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        const int status = deflate(&zlib, flush);
        // The output has room for the worst case: all input is taken at once.
        if (zlib.avail_in != 0 || status == Z_STREAM_ERROR ||
            (end && last && status != Z_STREAM_END))
            throw EncodeError("cannot compress the PNG image");
    }
    const size_t size = slice.chunk.size() - 8 - zlib.avail_out;
    slice.chunk.resize(8 + size + 4);
    // The length is known only now; its four bytes were left free at the start.
    putUint32(&slice.chunk[0], static_cast<uint32_t>(size));
    putUint32(&slice.chunk[8 + size],
              static_cast<uint32_t>(crc32(0, &slice.chunk[4], static_cast<uInt>(size + 4))));
}

std::vector<unsigned char> pngHead(int width, int height, int components, int dpi, int level)
{
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char header[13] = {};
    // The last three header bytes stay zero: deflate, the standard filters, no interlacing.
    putUint32(header, static_cast<uint32_t>(width));
    putUint32(header + 4, static_cast<uint32_t>(height));
    header[8] = 8;                       // bits a sample
    header[9] = components == 1 ? 0 : 2; // grey or RGB
    appendChunk(png, "IHDR", header, sizeof header);
    unsigned char density[9] = {};
    // 300 dpi gives 11811 pixels a metre.
    const auto perMetre = static_cast<uint32_t>(std::lround(dpi / 0.0254));
    putUint32(density, perMetre);
    putUint32(density + 4, perMetre);
    density[8] = 1; // the unit is the metre
    appendChunk(png, "pHYs", density, sizeof density);
    // 0x78 announces deflate with a 32 KB window, matching the 15 window bits in encode.
    const unsigned char zlibHeader[2] = {0x78, zlibFlags(level)};
    appendChunk(png, "IDAT", zlibHeader, sizeof zlibHeader);
    return png;
}

std::vector<unsigned char> pngTail(uint32_t adler)
{
    std::vector<unsigned char> png;
    unsigned char check[4];
    putUint32(check, adler);
    appendChunk(png, "IDAT", check, sizeof check);
    appendChunk(png, "IEND", nullptr, 0);
    return png;
}

// Here a covers all the data before b, so the order matters; for the first slice it has to be 1.
uint32_t pngAdlerJoin(uint32_t a, const PngSlice& b)
{
    return static_cast<uint32_t>(adler32_combine(a, b.adler, static_cast<z_off_t>(b.length)));
}

PngStripWriter::PngStripWriter(PageFile& file, int width, int height, int components, int dpi,
                               int level)
    : m_file(file)
    , m_width(width)
    , m_height(height)
    , m_components(components)
    , m_level(level)
{
    const std::vector<unsigned char> head = pngHead(width, height, components, dpi, level);
    m_file.write(head.data(), head.size());
}

void PngStripWriter::write(const unsigned char* rows, size_t stride, int count)
{
    // Counted before encoding, so that the strip reaching the full height is the one that ends the
    // stream.
    m_written += count;
    m_encoder.encode(rows, stride, m_width, count, m_components, m_level, m_written >= m_height,
                     m_slice);
    m_adler = pngAdlerJoin(m_adler, m_slice);
    m_file.write(m_slice.chunk.data(), m_slice.chunk.size());
}

// Call it once all rows are written; before that the deflate stream has no end.
void PngStripWriter::finish()
{
    const std::vector<unsigned char> tail = pngTail(m_adler);
    m_file.write(tail.data(), tail.size());
}

} // namespace xps2img
