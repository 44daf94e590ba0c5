#pragma once

#include "MuPdf.h"

namespace xps2img {

class PageFile;

// Where MuPDF's output writes the PNG bytes: the file, and the errno of a failed write.
struct PngSink {
    int fd = -1;
    int error = 0;
};

// A PNG written band by band through MuPDF's band writer, straight into the
// page's file. Failures throw OutputError when the file cannot be written,
// else PageError; caught receives MuPDF's message.
class PngWriter {
public:
    // components: 1 for a greyscale PNG, 3 for RGB, as the bands are.
    PngWriter(fz_context* ctx, PageFile& file, int width, int height, int dpi, int components,
              Caught& caught);
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
    void write(fz_pixmap* band);
    void finish();

private:
    void check(bool ok) const;

    fz_context* m_ctx;
    PageFile& m_file;
    Caught& m_caught;
    PngSink m_sink;
    OutputPtr m_out; // dropped after the writer
    BandWriterPtr m_writer;
};

} // namespace xps2img
