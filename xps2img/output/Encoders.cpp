// The JPEG encoders: the whole page over TurboJPEG, the banded encoder that
// lets several workers encode one page, and the strip writer for pages too big
// to hold. Long because the three share the JFIF and marker helpers and are
// checked against each other; their libjpeg set-up is JpegCompressor.cpp's.
#include "output/Encoders.h"

#include "base/Posix.h"
#include "output/JpegCompressor.h"
#include "output/PageFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <turbojpeg.h>

namespace xps2img {

JpegEncoder::JpegEncoder()
    : m_handle(tjInitCompress())
{
    // tjInitCompress() reports failure by returning null. Throwing here skips the destructor,
    // which is fine because nothing is owned yet.
    if (!m_handle)
        throw EncodeError(std::string("cannot start the JPEG encoder: ") + tjGetErrorStr2(nullptr));
}

JpegEncoder::~JpegEncoder()
{
    tjFree(m_buffer);
    tjDestroy(m_handle);
}

std::pair<const unsigned char*, size_t> JpegEncoder::encode(const unsigned char* rgb, int width,
                                                            size_t stride, int height, int quality,
                                                            int dpi)
{
    const unsigned long needed = tjBufSize(width, height, TJSAMP_444);
    if (needed == static_cast<unsigned long>(-1))
        throw EncodeError(std::string("cannot encode the image: ") + tjGetErrorStr2(m_handle));
    if (needed > m_capacity) {
        tjFree(m_buffer);
        m_capacity = 0;
        // tjAlloc takes an int; a large page's worst case can be more than
        // 2 GB. With NOREALLOC TurboJPEG only writes into the buffer, and its
        // tjFree is free(), so malloc serves every size.
        m_buffer = static_cast<unsigned char*>(std::malloc(needed));
        if (!m_buffer)
            throw EncodeError("not enough memory to encode the image");
        m_capacity = needed;
    }
    unsigned long size = m_capacity;
    // NOREALLOC: the buffer is tjBufSize(), the worst case, so TurboJPEG never
    // has to swap it behind our back.
    if (tjCompress2(m_handle, rgb, width, static_cast<int>(stride), height, TJPF_RGB, &m_buffer,
                    &size, TJSAMP_444, quality, TJFLAG_NOREALLOC) != 0)
        throw EncodeError(std::string("cannot encode the image: ") + tjGetErrorStr2(m_handle));
    if (!setJfifDensity(m_buffer, size, dpi))
        throw EncodeError("the JPEG encoder wrote no JFIF header");
    return {m_buffer, size};
}

bool setJfifDensity(unsigned char* jpeg, size_t size, int dpi)
{
    // SOI, then APP0: FF E0, length, "JFIF\0", version (2 bytes), units,
    // X density, Y density (16 bits each, big-endian). TurboJPEG writes 1:1
    // with no unit; it has no way to be told the density.
    if (size < 18 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[2] != 0xFF || jpeg[3] != 0xE0 ||
        std::memcmp(jpeg + 6, "JFIF", 5) != 0)
        return false;
    jpeg[13] = 1; // dots per inch
    // 300 dpi is 0x012C, so bytes 14 and 16 become 1 and bytes 15 and 17 become 44. The last byte
    // touched is 17, hence the minimum size of 18 above.
    jpeg[14] = jpeg[16] = static_cast<unsigned char>(dpi >> 8);
    jpeg[15] = jpeg[17] = static_cast<unsigned char>(dpi & 0xFF);
    return true;
}

// Strips go straight to the page's file through a buffer.
struct JpegStrips : Compressor {
    PageFile* file = nullptr;
    // The errno of a failed write, or 0; raise() uses it to tell a file error from a libjpeg
    // error.
    int writeError = 0;
    unsigned char buffer[1 << 16]{};
};

namespace {

JpegStrips* stripsOf(j_compress_ptr cinfo)
{
    // client_data was stored from a Compressor*, so the void* goes back to that type first and
    // only then down to the derived one.
    return static_cast<JpegStrips*>(static_cast<Compressor*>(cinfo->client_data));
}

void flushBytes(JpegStrips* strips, size_t size)
{
    strips->writeError = strips->file->send(strips->buffer, size);
    if (strips->writeError != 0)
        failWith(strips, "write failed");
}

void initDestination(j_compress_ptr cinfo)
{
    JpegStrips* strips = stripsOf(cinfo);
    cinfo->dest->next_output_byte = strips->buffer;
    cinfo->dest->free_in_buffer = sizeof strips->buffer;
}

boolean emptyDestination(j_compress_ptr cinfo)
{
    JpegStrips* strips = stripsOf(cinfo);
    // libjpeg calls this when the buffer is full and requires the whole of it to be written,
    // whatever free_in_buffer says at that moment.
    flushBytes(strips, sizeof strips->buffer);
    initDestination(cinfo);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    JpegStrips* strips = stripsOf(cinfo);
    // Only the filled part is written: with 65,000 of the 65,536 bytes still free, 536 go out.
    flushBytes(strips, sizeof strips->buffer - cinfo->dest->free_in_buffer);
}

bool startStrips(JpegStrips* strips, int width, int height, const JpegSettings& settings)
{
    if (!createCompressor(strips, initDestination, emptyDestination, termDestination))
        return false;
    // createCompressor() has returned, so its jump target is dead. Each step must set its own
    // before it calls libjpeg, since a jump into a finished frame is undefined.
    if (setjmp(strips->jump))
        return false;
    configure(strips->cinfo, width, height, settings);
    jpeg_start_compress(&strips->cinfo, TRUE);
    return true;
}

bool writeStrip(JpegStrips* strips, const unsigned char* rgb, size_t stride, int rows)
{
    if (setjmp(strips->jump))
        return false;
    for (int row = 0; row < rows; ++row) {
        JSAMPROW line = const_cast<JSAMPROW>(rgb + static_cast<size_t>(row) * stride);
        // The return value needs no check: the destination never suspends, because
        // emptyDestination() either returns TRUE or jumps away.
        jpeg_write_scanlines(&strips->cinfo, &line, 1);
    }
    return true;
}

bool finishStrips(JpegStrips* strips)
{
    if (setjmp(strips->jump))
        return false;
    // Fails if fewer rows were written than the height given at the start. Optimized or
    // progressive images do their remaining passes here, so much of their output, and any write
    // error, can first appear in this call; termDestination() then flushes the rest.
    jpeg_finish_compress(&strips->cinfo);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Bands.

namespace {

constexpr size_t kBandBytes = size_t{2} << 20;
constexpr int kMaxRestartInterval = 65535; // DRI holds 16 bits

// The MCU: 8 × 8 pixels, 16 wide when the chroma is halved across, 16 high
// when it is halved down as well (4:2:0).
int mcuWidth(const JpegSettings& settings)
{
    // Grey images have one component with factors 1 × 1 in configure(), so their MCU stays 8 × 8
    // whatever the subsampling setting says.
    return !settings.gray && settings.subsampling != Subsampling::S444 ? 16 : 8;
}

int mcuHeight(const JpegSettings& settings)
{
    return !settings.gray && settings.subsampling == Subsampling::S420 ? 16 : 8;
}

int mcusPerRow(int width, const JpegSettings& settings)
{
    // Rounds up, since a partial MCU at the right edge is coded whole: at 4:4:4 a width of 2480
    // gives 310 MCUs and 2481 gives 311.
    return (width + mcuWidth(settings) - 1) / mcuWidth(settings);
}

} // namespace

int JpegBands::rowsPerBand(int width, const JpegSettings& settings)
{
    const size_t stride = static_cast<size_t>(std::max(width, 1)) * settings.components();
    const int mcu = mcuHeight(settings);
    // Counted in MCU rows. For 2480 RGB pixels at 4:4:4 the stride is 7440 bytes, so 2 MB holds
    // 281 rows, or 35 MCU rows. The cap keeps the cast and the later multiplication within int.
    const int byBytes = static_cast<int>(std::min<size_t>(kBandBytes / stride / mcu, 1 << 20));
    const int byInterval = kMaxRestartInterval / mcusPerRow(std::max(width, 1), settings);
    // In that example the interval limit is 65535 / 310 = 211, so 35 wins and a band has 280 rows.
    // A row too wide for the byte budget still gets one MCU row.
    return std::max(1, std::min(byBytes, byInterval)) * mcu;
}

int JpegBands::count(int width, int height, const JpegSettings& settings)
{
    const int rows = rowsPerBand(width, settings);
    // Rounds up for a shorter last band: 3508 rows in bands of 280 make 13, the last with 148.
    return (height + rows - 1) / rows;
}

// One libjpeg compressor writing into a growing malloc'd buffer.
struct BandState : Compressor {
    unsigned char* buffer = nullptr;
    size_t capacity = 0;
    // Length of the finished stream; set by termBandDestination(), so valid only after
    // compressBand() succeeds.
    size_t used = 0;
};

namespace {

BandState* bandOf(j_compress_ptr cinfo)
{
    return static_cast<BandState*>(static_cast<Compressor*>(cinfo->client_data));
}

void initBandDestination(j_compress_ptr cinfo)
{
    BandState* state = bandOf(cinfo);
    cinfo->dest->next_output_byte = state->buffer;
    // Each band starts again at the front of the buffer and keeps whatever capacity earlier bands
    // grew it to.
    cinfo->dest->free_in_buffer = state->capacity;
}

boolean growBandDestination(j_compress_ptr cinfo)
{
    BandState* state = bandOf(cinfo);
    const size_t old = state->capacity;
    // The result goes into a separate pointer, because a failed realloc() leaves the old block
    // allocated and the destructor must still free it.
    auto* grown = static_cast<unsigned char*>(std::realloc(state->buffer, old * 2));
    if (!grown)
        failWith(state, "not enough memory");
    state->buffer = grown;
    state->capacity = old * 2;
    // The buffer was full, so all old bytes are output and writing resumes right behind them:
    // growing from 1 MB to 2 MB continues at offset 1 MB.
    cinfo->dest->next_output_byte = grown + old;
    cinfo->dest->free_in_buffer = state->capacity - old;
    return TRUE;
}

void termBandDestination(j_compress_ptr cinfo)
{
    BandState* state = bandOf(cinfo);
    state->used = state->capacity - cinfo->dest->free_in_buffer;
}

// The band as an image of its own: its entropy-coded data is what a restart
// at its first row produces (the DC predictors start from zero, the last byte
// is padded with ones).
bool compressBand(BandState* state, const unsigned char* rgb, size_t stride, int width, int rows,
                  const JpegSettings& settings)
{
    if (setjmp(state->jump)) {
        // Returns the compressor to its idle state, so the same object can encode another band
        // after a failure.
        jpeg_abort_compress(&state->cinfo);
        return false;
    }
    jpeg_compress_struct& cinfo = state->cinfo;
    // The header gets the band's row count as the image height; JoinedJpeg replaces it with the
    // real one.
    configure(cinfo, width, rows, settings);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW lines[32];
        JDIMENSION count = 0;
        for (; count < 32 && cinfo.next_scanline + count < cinfo.image_height; ++count)
            lines[count] = const_cast<JSAMPROW>(rgb + (cinfo.next_scanline + count) * stride);
        jpeg_write_scanlines(&cinfo, lines, count);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

struct Marker {
    size_t at = 0; // offset of its 0xFF
    size_t end = 0;
};

// Finds a marker segment of a header that libjpeg wrote (SOI, then segments
// with lengths up to SOS).
bool findMarker(const unsigned char* jpeg, size_t size, unsigned char code, Marker* found)
{
    size_t at = 2;
    while (at + 4 <= size && jpeg[at] == 0xFF) {
        // The length is big-endian and counts its own two bytes but not the marker's two: a DRI
        // segment with length 4 spans 6 bytes.
        const size_t end = at + 2 + ((size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
        if (end > size)
            return false;
        if (jpeg[at + 1] == code) {
            *found = {at, end};
            return true;
        }
        // Entropy-coded data follows SOS and has no segment lengths, so the walk cannot go
        // further. The test comes after the match so that SOS itself can be found.
        if (jpeg[at + 1] == 0xDA)
            return false;
        at = end;
    }
    return false;
}

} // namespace

JpegBandEncoder::JpegBandEncoder()
    : m_state(std::make_unique<BandState>())
{
    // Must come from malloc(), since growBandDestination() passes it to realloc() and the
    // destructor to free().
    m_state->buffer = static_cast<unsigned char*>(std::malloc(size_t{1} << 20));
    if (!m_state->buffer)
        throw EncodeError("not enough memory to encode the image");
    m_state->capacity = size_t{1} << 20;
    if (!createCompressor(m_state.get(), initBandDestination, growBandDestination,
                          termBandDestination))
        throw EncodeError(std::string("cannot start the JPEG encoder: ") + m_state->message);
}

JpegBandEncoder::~JpegBandEncoder()
{
    if (m_state->created)
        jpeg_destroy_compress(&m_state->cinfo);
    std::free(m_state->buffer);
}

// rgb points at the first row of this band, not of the image; band and height serve only to work
// out how many rows it has.
void JpegBandEncoder::encode(const unsigned char* rgb, size_t stride, int width, int height,
                             int band, const JpegSettings& settings,
                             std::vector<unsigned char>& segment,
                             std::vector<unsigned char>* header)
{
    if (!settings.bandable())
        throw EncodeError(
            "cannot encode the image: a progressive or optimized image is not banded");
    const int perBand = JpegBands::rowsPerBand(width, settings);
    const int rows = std::min(perBand, height - band * perBand);
    if (rows <= 0)
        throw EncodeError("cannot encode the image: no such band");
    if (!compressBand(m_state.get(), rgb, stride, width, rows, settings))
        throw EncodeError(std::string("cannot encode the image: ") + m_state->message);
    const unsigned char* bytes = m_state->buffer;
    const size_t size = m_state->used;
    Marker sos;
    if (!findMarker(bytes, size, 0xDA, &sos) || size < sos.end + 2 || bytes[size - 2] != 0xFF ||
        bytes[size - 1] != 0xD9)
        throw EncodeError("cannot encode the image: the encoder wrote an unexpected stream");
    // Drops the header in front and the two-byte EOI behind, leaving the bare scan data. It is
    // copied because the next band overwrites the buffer.
    segment.assign(bytes + sos.end, bytes + size - 2);
    if (header)
        header->assign(bytes, bytes + sos.end);
}

namespace {

// Restart markers count modulo 8. The table has static storage because the joined pieces point
// straight into it.
constexpr unsigned char kRestartMarkers[8][2] = {{0xFF, 0xD0}, {0xFF, 0xD1}, {0xFF, 0xD2},
                                                 {0xFF, 0xD3}, {0xFF, 0xD4}, {0xFF, 0xD5},
                                                 {0xFF, 0xD6}, {0xFF, 0xD7}};
constexpr unsigned char kEndOfImage[2] = {0xFF, 0xD9};

} // namespace

JoinedJpeg::JoinedJpeg(const std::vector<unsigned char>& header, int width, int height,
                       const std::vector<std::vector<unsigned char>>& segments,
                       const JpegSettings& settings)
{
    Marker sof;
    Marker sos;
    if (segments.empty() || !findMarker(header.data(), header.size(), 0xC0, &sof) ||
        sof.end - sof.at < 9 || !findMarker(header.data(), header.size(), 0xDA, &sos))
        throw EncodeError("cannot encode the image: the encoder wrote an unexpected header");
    m_header.reserve(header.size() + 6);
    // Everything before SOS keeps its offset, so sof.at is valid in m_header too.
    m_header.insert(m_header.end(), header.begin(),
                    header.begin() + static_cast<ptrdiff_t>(sos.at));
    // In SOF the height follows the marker (2 bytes), the length (2) and the precision (1). A
    // height of 3508 is 0x0DB4, stored as 13 and 180.
    m_header[sof.at + 5] = static_cast<unsigned char>(height >> 8);
    m_header[sof.at + 6] = static_cast<unsigned char>(height & 0xFF);
    if (segments.size() > 1) {
        // Where libjpeg itself puts it: after the tables, before SOS.
        const int interval = mcusPerRow(width, settings) *
                             (JpegBands::rowsPerBand(width, settings) / mcuHeight(settings));
        // With 310 MCUs per row and 35 MCU rows per band the interval is 10850, or 0x2A62. Width
        // and settings must be those the bands were encoded with, or the decoder expects the
        // markers in the wrong places.
        const unsigned char dri[] = {0xFF,
                                     0xDD,
                                     0x00,
                                     0x04,
                                     static_cast<unsigned char>(interval >> 8),
                                     static_cast<unsigned char>(interval & 0xFF)};
        m_header.insert(m_header.end(), std::begin(dri), std::end(dri));
    }
    m_header.insert(m_header.end(), header.begin() + static_cast<ptrdiff_t>(sos.at), header.end());
    m_pieces.reserve(2 * segments.size() + 1);
    // Taken only once m_header is complete, since a later insertion could move its bytes and leave
    // the span dangling.
    m_pieces.emplace_back(m_header);
    for (size_t i = 0; i < segments.size(); ++i) {
        m_pieces.emplace_back(segments[i]);
        // Three bands give header, band 0, RST0, band 1, RST1, band 2, EOI: the seven pieces
        // reserved above.
        m_pieces.emplace_back(i + 1 < segments.size() ? kRestartMarkers[i % 8] : kEndOfImage);
    }
}

JpegStripWriter::JpegStripWriter(PageFile& file, int width, int height,
                                 const JpegSettings& settings)
    : m_file(file)
    , m_strips(std::make_unique<JpegStrips>())
{
    m_strips->file = &file;
    if (!startStrips(m_strips.get(), width, height, settings))
        raise();
}

JpegStripWriter::~JpegStripWriter()
{
    // Frees libjpeg's memory without flushing, so a writer destroyed before finish() loses what is
    // still in its buffer.
    if (m_strips->created)
        jpeg_destroy_compress(&m_strips->cinfo);
}

void JpegStripWriter::write(const unsigned char* rgb, size_t stride, int rows)
{
    // The exception is thrown only after writeStrip() has returned, so it does not unwind through
    // libjpeg's C frames.
    if (!writeStrip(m_strips.get(), rgb, stride, rows))
        raise();
}

void JpegStripWriter::finish()
{
    if (!finishStrips(m_strips.get()))
        raise();
}

void JpegStripWriter::raise() const
{
    // PageFile::fail() throws OutputError, so the line below is reached only when the failure was
    // libjpeg's own.
    if (m_strips->writeError != 0)
        m_file.fail("cannot write", m_strips->writeError);
    throw EncodeError(std::string("cannot encode the image: ") + m_strips->message);
}

} // namespace xps2img
