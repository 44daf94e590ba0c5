#pragma once

// The PDF itself, made with MuPDF's PDF writer: pages of a size, their
// links, the outline, fonts, metadata, and the bytes written into a file.

#include "base/MuPdf.h"
#include "output/PdfLinks.h"
#include "output/PdfText.h"

#include <mupdf/pdf.h>

#include <cstddef>
#include <string>
#include <vector>

namespace xps2img {

class PageFile;

// A page's drawing for the PDF: its resources and content stream.
struct PdfContents {
    FzPtr<pdf_obj, pdf_drop_obj> resources;
    BufferPtr stream;
};

// One PDF made with MuPDF's PDF writer: pages of a size drawn from display
// lists, their links and the outline, the fonts cut down with their text kept
// findable, the metadata, and the bytes written into a file. Each call is a
// small frame of MuPDF's; false means MuPDF failed, with its message in
// caught.
class PdfFile {
public:
    explicit PdfFile(fz_context* ctx)
        : m_ctx(ctx)
    {
    }

    // An empty PDF to add pages to.
    bool start(Caught* caught);
    // Draws list (nothing, for a blank page) on a page of box through
    // transform; drawing stopped through the cookie fails.
    bool draw(fz_rect box, fz_matrix transform, fz_display_list* list, fz_cookie* cookie,
              PdfContents& contents, Caught* caught);
    // Appends a page of box drawn as contents; its object number in *object.
    bool append(fz_rect box, const PdfContents& contents, int* object, Caught* caught);
    // Remembers the glyphs and characters list draws, for the fonts.
    bool collectText(fz_display_list* list, Caught* caught);

    // The links of the page at index; objects: every page's object number.
    bool addLinks(int index, const std::vector<PageLink>& links, const std::vector<int>& objects,
                  Caught* caught);
    bool addOutline(const std::vector<OutlineEntry>& entries, const std::vector<int>& objects,
                    Caught* caught);
    // Cuts the fonts down to the glyphs collected and writes their text maps
    // again; false when the maps could not be written, and the text may not
    // be found by a search.
    bool finishFonts(Caught* caught);
    // The core properties of the package at path, and the producer's name.
    bool addMetadata(const char* path, const std::string& producer, Caught* caught);
    // Deflates the streams on up to threads threads before they are written.
    bool deflate(size_t threads, Caught* caught);
    // Writes the PDF into file, compressed, with the objects that failed
    // pages left behind taken out; *writeError: the errno of a write that
    // failed, or 0.
    bool save(PageFile& file, int* writeError, Caught* caught);

private:
    fz_context* m_ctx;
    FzPtr<pdf_document, pdf_drop_document> m_pdf;
    PdfFonts m_fonts;
};

} // namespace xps2img
