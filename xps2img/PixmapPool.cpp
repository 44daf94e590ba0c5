/*
 * Keeps finished page pixmaps in one free list under a lock. take() pops one whose width, height
 * and component count all match, or else drops one misfit and allocates; give() puts a pixmap
 * back, and release() empties the whole list.
 */
#include "PixmapPool.h"

#include "Diagnostics.h"
#include "MuPdf.h"

#include <string>

namespace xps2img {

PixmapPool::PixmapPool(fz_context* home)
    : m_home(home)
{
}

PixmapPool::~PixmapPool()
{
    for (fz_pixmap* pixmap : m_free)
        fz_drop_pixmap(m_home, pixmap);
}

fz_pixmap* PixmapPool::take(fz_context* ctx, int width, int height, int dpi, int components)
{
    {
        std::lock_guard guard(m_lock);
        for (size_t i = 0; i < m_free.size(); ++i) {
            fz_pixmap* pixmap = m_free[i];
            // A reused pixmap comes back as it was given: nothing here clears the samples of the
            // earlier page.
            if (pixmap->w == width && pixmap->h == height && pixmap->n == components) {
                m_free.erase(m_free.begin() + static_cast<ptrdiff_t>(i));
                return pixmap;
            }
        }
        // A page of another size: one pixmap out, one in, never more.
        if (!m_free.empty()) {
            // With two small pixmaps free and a larger page asked for, one small one goes and one
            // large one is made.
            fz_drop_pixmap(ctx, m_free.back());
            m_free.pop_back();
        }
    }
    Caught caught;
    fz_pixmap* pixmap = newPixmap(ctx, width, height, dpi, components, &caught);
    if (!pixmap)
        throw PageError("not enough memory for a " + std::to_string(width) + " × " +
                        std::to_string(height) + " pixmap: " + caught.text);
    return pixmap;
}

void PixmapPool::give(fz_pixmap* pixmap) noexcept
{
    if (!pixmap)
        return;
    std::lock_guard guard(m_lock);
    try {
        m_free.push_back(pixmap);
    } catch (...) { // no room to keep it: it goes
        fz_drop_pixmap(m_home, pixmap);
    }
}

void PixmapPool::release(fz_context* ctx, fz_pixmap* pixmap) noexcept
{
    std::vector<fz_pixmap*> kept;
    {
        std::lock_guard guard(m_lock);
        // Only the swap, which cannot throw, needs the lock; the slow drops below then hold up no
        // other worker.
        kept.swap(m_free);
    }
    for (fz_pixmap* each : kept)
        fz_drop_pixmap(ctx, each);
    fz_drop_pixmap(ctx, pixmap);
}

} // namespace xps2img
