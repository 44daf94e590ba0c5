/*
 * Makes JPEGs from packed RGB in two ways. JpegEncoder compresses a whole image in one call and
 * then patches the density into the result. JpegStripWriter feeds libjpeg row by row and passes
 * its output through a fixed buffer to the page file's descriptor. When libjpeg fails, it jumps
 * back into the step that called it, the step returns false, and raise() throws from ordinary C++
 * code. Strips go in from top to bottom and must add up to the height given at construction before
 * finish() is called.
 */
#include "Encoders.h"

#include "OutputDir.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <turbojpeg.h>
#include <unistd.h>

namespace xps2img {

JpegEncoder::JpegEncoder()
    : m_handle(tjInitCompress())
{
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
    // The failure value is the largest unsigned long, so it has to be ruled out before it is
    // compared with the capacity.
    if (needed == static_cast<unsigned long>(-1))
        throw EncodeError(std::string("cannot encode the image: ") + tjGetErrorStr2(m_handle));
    // The buffer only grows: a page needing 3 MB after one of 5 MB reuses it. The capacity is
    // zeroed first, so that after a failed allocation the next call allocates again instead of
    // trusting a freed size.
    if (needed > m_capacity) {
        tjFree(m_buffer);
        m_capacity = 0;
        m_buffer = tjAlloc(static_cast<int>(needed));
        if (!m_buffer)
            throw EncodeError("not enough memory to encode the image");
        m_capacity = needed;
    }
    // A copy, because TurboJPEG replaces it with the length of the JPEG, while m_capacity must
    // keep the size of the buffer.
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
    // High byte first: 300 dpi is 0x012C, stored as 0x01 and 0x2C, the same for both axes.
    jpeg[14] = jpeg[16] = static_cast<unsigned char>(dpi >> 8);
    jpeg[15] = jpeg[17] = static_cast<unsigned char>(dpi & 0xFF);
    return true;
}

// libjpeg reports errors through error_exit, which must not return: it jumps
// back to the setjmp of the step that failed. Every step below is a small
// function whose frame holds nothing with a destructor.
struct JpegStrips {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errorManager{};
    jpeg_destination_mgr destination{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX]{};
    int fd = -1;
    int writeError = 0;
    bool created = false;
    unsigned char buffer[1 << 16]{};
};

namespace {

void onJpegError(j_common_ptr cinfo)
{
    // The message is formatted before the jump, since raise() reads it afterwards.
    auto* strips = reinterpret_cast<JpegStrips*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, strips->message);
    std::longjmp(strips->jump, 1);
}

// Replaces libjpeg's default, which prints warnings to stderr.
void onJpegMessage(j_common_ptr, int) {}

// Loops because write() may take fewer bytes than asked: if 40000 of 65536 go out, the next round
// offers the other 25536. errno is saved at once, before another call can change it.
bool flushBytes(JpegStrips* strips, size_t size)
{
    const unsigned char* bytes = strips->buffer;
    while (size > 0) {
        const ssize_t written = ::write(strips->fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            strips->writeError = errno;
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

void initDestination(j_compress_ptr cinfo)
{
    auto* strips = reinterpret_cast<JpegStrips*>(cinfo->client_data);
    cinfo->dest->next_output_byte = strips->buffer;
    cinfo->dest->free_in_buffer = sizeof strips->buffer;
}

boolean emptyDestination(j_compress_ptr cinfo)
{
    auto* strips = reinterpret_cast<JpegStrips*>(cinfo->client_data);
    // libjpeg expects the whole buffer to be written here, whatever free_in_buffer says.
    if (!flushBytes(strips, sizeof strips->buffer)) {
        std::snprintf(strips->message, sizeof strips->message, "write failed");
        std::longjmp(strips->jump, 1);
    }
    initDestination(cinfo);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    auto* strips = reinterpret_cast<JpegStrips*>(cinfo->client_data);
    // Only the filled part is left to write: with 60000 of 65536 bytes free, that is 5536.
    if (!flushBytes(strips, sizeof strips->buffer - cinfo->dest->free_in_buffer)) {
        std::snprintf(strips->message, sizeof strips->message, "write failed");
        std::longjmp(strips->jump, 1);
    }
}

bool startStrips(JpegStrips* strips, int width, int height, int quality, int dpi)
{
    // Each step sets its own jump target, because a longjmp into a function that has already
    // returned is undefined.
    if (setjmp(strips->jump))
        return false;
    // The error handler has to be in place before jpeg_create_compress(), which can itself fail.
    strips->cinfo.err = jpeg_std_error(&strips->errorManager);
    strips->errorManager.error_exit = onJpegError;
    strips->errorManager.emit_message = onJpegMessage;
    strips->cinfo.client_data = strips;
    jpeg_create_compress(&strips->cinfo);
    strips->created = true;
    strips->destination.init_destination = initDestination;
    strips->destination.empty_output_buffer = emptyDestination;
    strips->destination.term_destination = termDestination;
    strips->cinfo.dest = &strips->destination;
    strips->cinfo.image_width = static_cast<JDIMENSION>(width);
    strips->cinfo.image_height = static_cast<JDIMENSION>(height);
    strips->cinfo.input_components = 3;
    strips->cinfo.in_color_space = JCS_RGB;
    // Needs the input colour space set above, and resets quality, sampling and density, so those
    // must be set after it.
    jpeg_set_defaults(&strips->cinfo);
    jpeg_set_quality(&strips->cinfo, quality, TRUE);
    for (int i = 0; i < strips->cinfo.num_components; ++i) {
        strips->cinfo.comp_info[i].h_samp_factor = 1; // 4:4:4, as JpegEncoder
        strips->cinfo.comp_info[i].v_samp_factor = 1;
    }
    strips->cinfo.density_unit = 1;
    strips->cinfo.X_density = static_cast<UINT16>(dpi);
    strips->cinfo.Y_density = static_cast<UINT16>(dpi);
    jpeg_start_compress(&strips->cinfo, TRUE);
    return true;
}

bool writeStrip(JpegStrips* strips, const unsigned char* rgb, size_t stride, int rows)
{
    if (setjmp(strips->jump))
        return false;
    // Going row by row needs no array of row pointers, so a jump skips no destructor. The
    // destination never suspends, so each call takes its row.
    for (int row = 0; row < rows; ++row) {
        JSAMPROW line = const_cast<JSAMPROW>(rgb + static_cast<size_t>(row) * stride);
        jpeg_write_scanlines(&strips->cinfo, &line, 1);
    }
    return true;
}

bool finishStrips(JpegStrips* strips)
{
    if (setjmp(strips->jump))
        return false;
    // Fails if fewer rows than the image height were written. It also flushes the rest of the
    // buffer through termDestination().
    jpeg_finish_compress(&strips->cinfo);
    return true;
}

} // namespace

JpegStripWriter::JpegStripWriter(PageFile& file, int width, int height, int quality, int dpi)
    : m_file(file)
    , m_strips(std::make_unique<JpegStrips>())
{
    // The descriptor is borrowed from the page file and is not closed here.
    m_strips->fd = file.fd();
    if (!startStrips(m_strips.get(), width, height, quality, dpi))
        raise();
}

JpegStripWriter::~JpegStripWriter()
{
    if (m_strips->created)
        jpeg_destroy_compress(&m_strips->cinfo);
}

void JpegStripWriter::write(const unsigned char* rgb, size_t stride, int rows)
{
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
    // A failed write has left its errno, so it is reported as a file error; the "write failed"
    // text in message is then not used.
    if (m_strips->writeError != 0)
        m_file.fail("cannot write", m_strips->writeError);
    throw EncodeError(std::string("cannot encode the image: ") + m_strips->message);
}

} // namespace xps2img
