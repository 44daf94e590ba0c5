#pragma once

// The MuPDF calls of the converter. fz_try/fz_catch are setjmp/longjmp: each
// block sits in a small function whose frame holds nothing with a destructor,
// never returns from inside the try, and hands its message back in a plain
// buffer (Caught); the C++ exception is thrown by the caller afterwards.

#include <mupdf/fitz.h>

#include <utility>

namespace xps2img {

class DecodeOnce;

// The one owner of every MuPDF object: drops it with the context it was made
// in (or the one it was handed to with moveTo) when it goes.
template <class T, void (*Drop)(fz_context*, T*)> class FzPtr {
public:
    FzPtr() = default;
    FzPtr(fz_context* ctx, T* object)
        : m_ctx(ctx)
        , m_object(object)
    {
    }
    ~FzPtr() { reset(); }
    FzPtr(FzPtr&& other) noexcept
        : m_ctx(other.m_ctx)
        , m_object(other.release())
    {
    }
    FzPtr& operator=(FzPtr&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_ctx = other.m_ctx;
            m_object = other.release();
        }
        return *this;
    }
    FzPtr(const FzPtr&) = delete;
    FzPtr& operator=(const FzPtr&) = delete;

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    fz_context* context() const { return m_ctx; }

    T* release() { return std::exchange(m_object, nullptr); }
    void reset(T* object = nullptr)
    {
        if (m_object)
            Drop(m_ctx, m_object);
        m_object = object;
    }
    // The object changes threads: from now on it belongs to ctx's thread.
    void moveTo(fz_context* ctx) { m_ctx = ctx; }

private:
    fz_context* m_ctx = nullptr;
    T* m_object = nullptr;
};

// A context drops itself; the first argument is there to fit FzPtr.
inline void dropContext(fz_context*, fz_context* ctx)
{
    fz_drop_context(ctx);
}

using ContextPtr = FzPtr<fz_context, dropContext>;
using DocumentPtr = FzPtr<fz_document, fz_drop_document>;
using PagePtr = FzPtr<fz_page, fz_drop_page>;
using DisplayListPtr = FzPtr<fz_display_list, fz_drop_display_list>;
using PixmapPtr = FzPtr<fz_pixmap, fz_drop_pixmap>;
using ArchivePtr = FzPtr<fz_archive, fz_drop_archive>;
using XmlPtr = FzPtr<fz_xml, fz_drop_xml>;
using BufferPtr = FzPtr<fz_buffer, fz_drop_buffer>;

// The message of the error a MuPDF call caught.
struct Caught {
    char text[1024] = {};
};

void keepMessage(fz_context* ctx, Caught* caught);

// Runs calls in one fz_try frame: calls makes MuPDF calls only and holds
// nothing with a destructor, as MuPDF's errors jump out of it. False, with the
// message in caught, when MuPDF throws.
template <class Calls> bool tryMuPdf(fz_context* ctx, Caught* caught, const Calls& calls)
{
    bool ok = true;
    fz_try(ctx)
    {
        calls();
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, caught);
        ok = false;
    }
    return ok;
}

// Each returns nullptr (or false, or -1) when MuPDF throws, with its message in caught.
// openXps reads the package from mended instead of the file when it is given.
fz_document* openXps(fz_context* ctx, const char* path, Caught* caught,
                     fz_buffer* mended = nullptr);
int countPages(fz_context* ctx, fz_document* doc, Caught* caught);
fz_page* loadPage(fz_context* ctx, fz_document* doc, int index, fz_rect* bounds, Caught* caught);
fz_display_list* recordPage(fz_context* ctx, fz_page* page, Caught* caught);
// components: 1 for grey, 3 for RGB.
fz_pixmap* newPixmap(fz_context* ctx, int width, int height, int dpi, int components,
                     Caught* caught);

// Renders the part of the page that the pixmap covers, composited on white.
// MuPDF carries on past an error inside the list ("Ignoring error during
// interpretation": a broken image, or memory that ran short) and counts it in
// the cookie. Setting cookie->abort from another thread stops the drawing,
// and the band fails. Bands of one list drawn at the same time share decodes.
bool drawBand(fz_context* ctx, fz_display_list* list, fz_matrix ctm, fz_pixmap* pixmap,
              fz_cookie* cookie, Caught* caught, DecodeOnce* decodes = nullptr);

} // namespace xps2img
