#pragma once

// The JPEG encoders: the whole page over TurboJPEG, the banded encoder that
// lets several workers encode one page, and the strip writer for pages too big
// to hold.

#include "output/JpegSettings.h"

#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace xps2img {

// An image could not be encoded; what() says why.
class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

// A JPEG made of horizontal bands that are encoded independently of each other,
// so that several threads can encode one page at the same time: a restart
// marker (RSTn) ends every band but the last, and the header announces the
// restart interval (DRI). Each band's entropy-coded data is exactly what one
// encoder writes for those rows when it restarts there, so the joined image
// equals a one-pass encode with that restart interval, byte for byte, and
// decodes to the same pixels as one without restarts. An image of one band has
// no DRI and no marker at all. Baseline with the standard Huffman tables
// (JpegSettings::bandable), the other settings as given.
struct JpegBands {
    // Rows per band for an image this wide: a whole number of MCU rows (8,
    // or 16 with 4:2:0), about 2 MB of samples, and never more MCUs than a
    // DRI can count.
    static int rowsPerBand(int width, const JpegSettings& settings = {});
    static int count(int width, int height, const JpegSettings& settings = {});
};

struct BandState;

// Encodes one band at a time; one per worker, its buffers reused.
class JpegBandEncoder {
public:
    JpegBandEncoder(); // throws EncodeError
    ~JpegBandEncoder();
    JpegBandEncoder(const JpegBandEncoder&) = delete;
    JpegBandEncoder& operator=(const JpegBandEncoder&) = delete;

    // Encodes rows of packed RGB (or grey), band `band` of an image width ×
    // height (JpegBands::rowsPerBand rows each, the last one the rest), into
    // segment. For band 0, header receives the image's header (SOI up to and
    // including the SOS segment). Throws EncodeError.
    void encode(const unsigned char* rgb, size_t stride, int width, int height, int band,
                const JpegSettings& settings, std::vector<unsigned char>& segment,
                std::vector<unsigned char>* header);

private:
    std::unique_ptr<BandState> m_state;
};

// The whole JPEG from band 0's header and every band's segment, in order, as
// the pieces of the file: the header (with the image's height, and a restart
// interval when there are several bands), each segment and the restart marker
// after it, the end. They point into segments, which must outlive them: the
// file is written from where the bands were encoded, without first copying
// them whole: a large page's copy would come at the very end of a run, when
// nothing else is left to do beside it.
class JoinedJpeg {
public:
    JoinedJpeg(const std::vector<unsigned char>& header, int width, int height,
               const std::vector<std::vector<unsigned char>>& segments,
               const JpegSettings& settings = {}); // throws EncodeError
    JoinedJpeg(const JoinedJpeg&) = delete;
    JoinedJpeg& operator=(const JoinedJpeg&) = delete;

    const std::vector<std::span<const unsigned char>>& pieces() const { return m_pieces; }

private:
    std::vector<unsigned char> m_header;
    std::vector<std::span<const unsigned char>> m_pieces;
};

struct JpegStrips;
class PageFile;

// A JPEG written strip by strip with libjpeg's scanline interface, for pages
// whose whole pixmap would be too big to hold: only one strip is in memory.
// Any settings: a progressive or optimized image is made here whole.
class JpegStripWriter {
public:
    JpegStripWriter(PageFile& file, int width, int height, const JpegSettings& settings); // throws
    ~JpegStripWriter();
    JpegStripWriter(const JpegStripWriter&) = delete;
    JpegStripWriter& operator=(const JpegStripWriter&) = delete;

    // Appends rows of packed RGB (or grey). Throws EncodeError, or OutputError when the
    // file cannot be written.
    void write(const unsigned char* rgb, size_t stride, int rows);
    void finish();

private:
    [[noreturn]] void raise() const;
    PageFile& m_file;
    std::unique_ptr<JpegStrips> m_strips;
};

} // namespace xps2img
