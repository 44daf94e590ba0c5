#pragma once

// PNG page images: the sliced encoder that lets several workers compress one
// page, and the writer that joins the slices into a file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace xps2img {

class PageFile;

// A PNG made of horizontal slices that are filtered and compressed
// independently of each other, so that several threads can encode one page at
// the same time. Each slice is one IDAT chunk holding a piece of the image's
// zlib stream: every piece but the last ends on a byte boundary with an
// unfinished block (a sync flush), so the pieces joined in order are one
// deflate stream. A slice's first row is filtered with Sub, which needs no
// row above it; the others with Up. 8-bit RGB or grey, no alpha.
struct PngSlice {
    std::vector<unsigned char> chunk; // the IDAT chunk, length and CRC included
    uint32_t adler = 1;               // Adler-32 of the filtered rows
    size_t length = 0;                // bytes of filtered rows
};

// Rows a slice of an image this wide: about 2 MB of samples, as a JPEG band.
int pngSliceRows(int width, int components);

struct PngStream;

// Encodes one slice at a time; one per worker, its buffers reused.
class PngSliceEncoder {
public:
    PngSliceEncoder(); // throws EncodeError
    ~PngSliceEncoder();
    PngSliceEncoder(const PngSliceEncoder&) = delete;
    PngSliceEncoder& operator=(const PngSliceEncoder&) = delete;

    // rows: count rows of width pixels, components bytes each, stride apart.
    // level: zlib's, 0 (stored) to 9; last: the slice that ends the image.
    // Throws EncodeError.
    void encode(const unsigned char* rows, size_t stride, int width, int count, int components,
                int level, bool last, PngSlice& slice);

private:
    std::unique_ptr<PngStream> m_stream;
};

// The signature, the image header, the resolution, and the start of the zlib
// stream (its two bytes, in an IDAT of their own).
std::vector<unsigned char> pngHead(int width, int height, int components, int dpi, int level);
// The end of the zlib stream (the Adler-32 of every slice's rows, in an IDAT
// of its own) and IEND.
std::vector<unsigned char> pngTail(uint32_t adler);
// The Adler-32 of the rows of a and then b.
uint32_t pngAdlerJoin(uint32_t a, const PngSlice& b);

// A PNG written slice by slice into a page's file, for pages whose whole
// pixmap would be too big to hold: only one slice is in memory.
class PngStripWriter {
public:
    PngStripWriter(PageFile& file, int width, int height, int components, int dpi,
                   int level); // throws OutputError
    PngStripWriter(const PngStripWriter&) = delete;
    PngStripWriter& operator=(const PngStripWriter&) = delete;

    // Appends rows; throws EncodeError, or OutputError when the file cannot be written.
    void write(const unsigned char* rows, size_t stride, int count);
    void finish();

private:
    PageFile& m_file;
    PngSliceEncoder m_encoder;
    PngSlice m_slice;
    int m_width;
    int m_height;
    int m_components;
    int m_level;
    int m_written = 0;
    uint32_t m_adler = 1;
};

} // namespace xps2img
