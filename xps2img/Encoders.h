#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace xps2img {

// An image could not be encoded; what() says why.
class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Chroma subsampling: none (4:4:4). Rendered pages are mostly small text and
// thin coloured lines on white; 4:2:0 halves the colour resolution, which
// blurs coloured text and leaves colour fringes along every black-on-white
// edge at 300 dpi. 4:4:4 keeps them crisp for about a fifth more bytes.

// Whole-page JPEG encoder over TurboJPEG; one per worker, its output buffer is
// reused from page to page.
class JpegEncoder {
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Encodes packed RGB rows. The JFIF density is set to dpi dots per inch.
    // The returned bytes stay valid until the next call. Throws EncodeError.
    std::pair<const unsigned char*, size_t> encode(const unsigned char* rgb, int width,
                                                   size_t stride, int height, int quality, int dpi);

private:
    void* m_handle = nullptr;
    unsigned char* m_buffer = nullptr;
    unsigned long m_capacity = 0;
};

// Sets the density of the JFIF header at the start of a JPEG stream to dpi
// dots per inch; returns false when the stream does not start with one.
bool setJfifDensity(unsigned char* jpeg, size_t size, int dpi);

struct JpegStrips;
class PageFile;

// A JPEG written strip by strip with libjpeg's scanline interface, for pages
// whose whole pixmap would be too big to hold: only one strip is in memory.
// The same settings as JpegEncoder (4:4:4, the quality, the density).
class JpegStripWriter {
public:
    JpegStripWriter(PageFile& file, int width, int height, int quality, int dpi); // throws
    ~JpegStripWriter();
    JpegStripWriter(const JpegStripWriter&) = delete;
    JpegStripWriter& operator=(const JpegStripWriter&) = delete;

    // Appends rows of packed RGB. Throws EncodeError, or OutputError when the
    // file cannot be written.
    void write(const unsigned char* rgb, size_t stride, int rows);
    void finish();

private:
    [[noreturn]] void raise() const;
    PageFile& m_file;
    std::unique_ptr<JpegStrips> m_strips;
};

} // namespace xps2img
