/*
 * Encodes one page as a PNG by sending its bands through MuPDF's band writer into a buffered
 * output that ends in the page file's descriptor. The constructor writes the header, write() adds
 * the bands from top to bottom, and finish() comes last. MuPDF's errors jump rather than throw, so
 * the calls sit in small functions that return a bool, which check() turns into a C++ exception.
 */
#include "PngWriter.h"

#include "Diagnostics.h"
#include "OutputDir.h"
#include "Posix.h"

#include <string>

namespace xps2img {

namespace {

void writeToFd(fz_context* ctx, void* state, const void* data, size_t size)
{
    auto* sink = static_cast<PngSink*>(state);
    // The errno is kept in the sink because MuPDF's error carries only a message.
    sink->error = writeAll(sink->fd, data, size);
    if (sink->error != 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "write failed");
}

bool pngStart(fz_context* ctx, fz_output** out, fz_band_writer** writer, PngSink* sink, int width,
              int height, int dpi, int components, Caught* caught)
{
    bool ok = true;
    // The output gathers 65536 bytes before it calls writeToFd, so a failed write may surface only
    // in a later band or in the close.
    fz_try(ctx)
    {
        *out = fz_new_output(ctx, 1 << 16, sink, writeToFd, nullptr, nullptr);
        *writer = fz_new_png_band_writer(ctx, *out);
        fz_write_header(ctx, *writer, width, height, components, 0, dpi, dpi, 0,
                        components == 1 ? fz_device_gray(ctx) : fz_device_rgb(ctx), nullptr);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, caught);
        ok = false;
    }
    return ok;
}

bool pngBand(fz_context* ctx, fz_band_writer* writer, fz_pixmap* pixmap, Caught* caught)
{
    bool ok = true;
    fz_try(ctx)
    {
        fz_write_band(ctx, writer, static_cast<int>(pixmap->stride), pixmap->h, pixmap->samples);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, caught);
        ok = false;
    }
    return ok;
}

bool pngFinish(fz_context* ctx, fz_band_writer* writer, fz_output* out, Caught* caught)
{
    bool ok = true;
    fz_try(ctx)
    {
        // The band writer goes first: it still puts the end of the PNG into the output, whose
        // close then flushes the buffer.
        fz_close_band_writer(ctx, writer);
        fz_close_output(ctx, out);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, caught);
        ok = false;
    }
    return ok;
}

} // namespace

PngWriter::PngWriter(fz_context* ctx, PageFile& file, int width, int height, int dpi,
                     int components, Caught& caught)
    : m_ctx(ctx)
    , m_file(file)
    , m_caught(caught)
{
    m_sink.fd = file.fd();
    fz_output* out = nullptr;
    fz_band_writer* writer = nullptr;
    const bool ok = pngStart(ctx, &out, &writer, &m_sink, width, height, dpi, components, &caught);
    // Both are owned before check() can throw, so a header that fails after they were made leaks
    // neither.
    m_out = OutputPtr(ctx, out);
    m_writer = BandWriterPtr(ctx, writer);
    check(ok);
}

void PngWriter::write(fz_pixmap* band)
{
    check(pngBand(m_ctx, m_writer.get(), band, &m_caught));
}

void PngWriter::finish()
{
    check(pngFinish(m_ctx, m_writer.get(), m_out.get(), &m_caught));
}

void PngWriter::check(bool ok) const
{
    if (ok)
        return;
    // A failed write also arrives as a MuPDF error, so the errno is asked first; otherwise a full
    // disk would read as an encoding failure.
    if (m_sink.error != 0)
        m_file.fail("cannot write", m_sink.error);
    throw PageError(std::string("cannot encode the page: ") + m_caught.text);
}

} // namespace xps2img
