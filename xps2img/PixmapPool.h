#pragma once

#include <mupdf/fitz.h>

#include <mutex>
#include <vector>

namespace xps2img {

// Whole-page pixmaps, reused from page to page while the size stays the same.
// How many exist is bounded by the pages in flight (Schedule), not by this.
class PixmapPool {
public:
    // home: a context that outlives the pool, which drops the rest with it.
    explicit PixmapPool(fz_context* home);
    ~PixmapPool();
    PixmapPool(const PixmapPool&) = delete;
    PixmapPool& operator=(const PixmapPool&) = delete;

    // Throws PageError.
    fz_pixmap* take(fz_context* ctx, int width, int height, int dpi, int components);
    void give(fz_pixmap* pixmap) noexcept;

    // No page is left to render: the pixmap and those kept are freed now, by
    // the workers, while the last bands are still being encoded, rather than
    // all at the end on one thread (unmapping them is not free).
    void release(fz_context* ctx, fz_pixmap* pixmap) noexcept;

private:
    fz_context* m_home;
    std::mutex m_lock;
    std::vector<fz_pixmap*> m_free;
};

} // namespace xps2img
