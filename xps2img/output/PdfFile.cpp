// One PDF made with MuPDF's PDF writer, from the empty document to the bytes
// in a file; the pages' drawing, links, fonts and metadata are added through
// it, each MuPDF call in a small frame of its own.
#include "output/PdfFile.h"

#include "output/PageFile.h"
#include "output/PdfMetadata.h"
#include "output/PdfStreams.h"

#include <cstdint>

namespace xps2img {

namespace {

// The PDF's bytes go straight into the file; MuPDF needs to know how many it
// has written for the cross-reference table.
struct FileSink {
    PageFile* file = nullptr;
    int64_t written = 0;
    // Outlives the exception writeToFile() throws, which carries a message but no errno; save()
    // hands this value to its caller.
    int error = 0;
};

void writeToFile(fz_context* ctx, void* state, const void* data, size_t size)
{
    auto* sink = static_cast<FileSink*>(state);
    if (const int error = sink->file->send(data, size)) {
        sink->error = error;
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write");
    }
    sink->written += static_cast<int64_t>(size);
}

// MuPDF's tell callback. The count starts at 0 with each FileSink, so the offsets in the
// cross-reference table are relative to the PDF's first byte, wherever fd stood before.
int64_t writtenToFile(fz_context*, void* state)
{
    return static_cast<FileSink*>(state)->written;
}

} // namespace

bool PdfFile::start(Caught* caught)
{
    pdf_document* pdf = nullptr;
    tryMuPdf(m_ctx, caught, [&] { pdf = pdf_create_document(m_ctx); });
    // Wrapped after the frame, so that MuPDF's jump on an error skips no destructor; pdf is still
    // null then.
    m_pdf = FzPtr<pdf_document, pdf_drop_document>(m_ctx, pdf);
    return pdf != nullptr;
}

bool PdfFile::draw(fz_rect box, fz_matrix transform, fz_display_list* list, fz_cookie* cookie,
                   PdfContents& contents, Caught* caught)
{
    // Declared outside the frame, so that what was made before a failure can still be released or
    // handed over after it.
    fz_device* device = nullptr;
    pdf_obj* resources = nullptr;
    fz_buffer* stream = nullptr;
    const bool ok = tryMuPdf(m_ctx, caught, [&] {
        device = pdf_page_write(m_ctx, m_pdf.get(), box, &resources, &stream);
        if (list)
            fz_run_display_list(m_ctx, list, device, transform, fz_infinite_rect, cookie);
        // Closing writes out what the device still holds back; dropping it alone would not.
        fz_close_device(m_ctx, device);
        // A run stopped through the cookie returns normally with a partial drawing, so the throw
        // is what makes draw() return false.
        if (cookie && cookie->abort)
            fz_throw(m_ctx, FZ_ERROR_ABORT, "stopped");
    });
    fz_drop_device(m_ctx, device);
    // Handed over on failure too, so that contents frees them; the return value tells whether they
    // are complete.
    contents.resources = FzPtr<pdf_obj, pdf_drop_obj>(m_ctx, resources);
    contents.stream = BufferPtr(m_ctx, stream);
    return ok;
}

bool PdfFile::append(fz_rect box, const PdfContents& contents, int* object, Caught* caught)
{
    pdf_obj* page = nullptr;
    const bool ok = tryMuPdf(m_ctx, caught, [&] {
        // This makes the page object only; it joins the page tree with pdf_insert_page, where -1
        // means after the last page.
        page = pdf_add_page(m_ctx, m_pdf.get(), box, 0, contents.resources.get(),
                            contents.stream.get());
        pdf_insert_page(m_ctx, m_pdf.get(), -1, page);
        *object = pdf_to_num(m_ctx, page);
    });
    // The page tree keeps its own reference, so this one goes whether or not the insertion worked.
    pdf_drop_obj(m_ctx, page);
    return ok;
}

bool PdfFile::collectText(fz_display_list* list, Caught* caught)
{
    return m_fonts.collect(m_ctx, m_pdf.get(), list, caught);
}

bool PdfFile::addLinks(int index, const std::vector<PageLink>& links,
                       const std::vector<int>& objects, Caught* caught)
{
    return xps2img::addLinks(m_ctx, m_pdf.get(), index, links, objects, caught);
}

bool PdfFile::addOutline(const std::vector<OutlineEntry>& entries, const std::vector<int>& objects,
                         Caught* caught)
{
    return xps2img::addOutline(m_ctx, m_pdf.get(), entries, objects, caught);
}

bool PdfFile::finishFonts(Caught* caught)
{
    // subset() reports nothing here; the result is that of the text maps alone.
    m_fonts.subset(m_ctx, m_pdf.get());
    return m_fonts.rewrite(m_ctx, m_pdf.get(), caught);
}

bool PdfFile::addMetadata(const char* path, const std::string& producer, Caught* caught)
{
    return xps2img::addMetadata(m_ctx, m_pdf.get(), readCoreProperties(m_ctx, path), producer,
                                caught);
}

bool PdfFile::deflate(size_t threads, Caught* caught)
{
    return deflateStreams(m_ctx, m_pdf.get(), threads, caught);
}

bool PdfFile::save(PageFile& file, int* writeError, Caught* caught)
{
    FileSink sink;
    sink.file = &file;
    fz_output* out = nullptr;
    const bool ok = tryMuPdf(m_ctx, caught, [&] {
        out = fz_new_output(m_ctx, 64 << 10, &sink, writeToFile, nullptr, nullptr);
        out->tell = writtenToFile;
        pdf_write_options options = pdf_default_write_options;
        options.do_compress = 1;
        options.do_compress_images = 1;
        options.do_compress_fonts = 1;
        options.do_garbage = 2;
        pdf_write_document(m_ctx, m_pdf.get(), out, &options);
        fz_close_output(m_ctx, out);
    });
    fz_drop_output(m_ctx, out);
    *writeError = sink.error;
    return ok;
}

} // namespace xps2img
