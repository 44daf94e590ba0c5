#include "base/Locks.h"

#include <thread>

// The glyph cache of a context (MuPDF's own, not in its public headers): a
// clone shares its parent's unless it drops it and makes one of its own.
extern "C" void fz_new_glyph_cache_context(fz_context* ctx);
extern "C" void fz_drop_glyph_cache_context(fz_context* ctx);

namespace xps2img {

void SpinLock::lock()
{
    for (int spins = 0;; ++spins) {
        if (!m_flag.test_and_set(std::memory_order_acquire))
            return;
        // Wait on a plain read, so the waiters do not fight over the line.
        while (m_flag.test(std::memory_order_relaxed)) {
            if (++spins < 128) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            } else {
                std::this_thread::yield();
            }
        }
    }
}

Locks::Locks()
    : m_context{this, lock, unlock}
{
}

void Locks::lock(void* user, int index)
{
    static_cast<Locks*>(user)->m_locks[index].lock();
}

void Locks::unlock(void* user, int index)
{
    static_cast<Locks*>(user)->m_locks[index].unlock();
}

namespace {

bool newGlyphCache(fz_context* ctx)
{
    bool ok = true;
    fz_try(ctx)
    {
        fz_new_glyph_cache_context(ctx);
    }
    fz_catch(ctx)
    {
        ok = false;
    }
    return ok;
}

} // namespace

WorkerLocks::WorkerLocks(Locks& shared)
    : m_shared(shared)
    , m_context{this, lock, unlock}
{
}

bool WorkerLocks::adopt(fz_context* clone)
{
    fz_drop_glyph_cache_context(clone); // its reference to the shared one
    clone->locks = m_context;
    return newGlyphCache(clone);
}

void WorkerLocks::lock(void* user, int index)
{
    auto* self = static_cast<WorkerLocks*>(user);
    if (index == FZ_LOCK_GLYPHCACHE)
        self->m_glyphs.lock();
    else
        Locks::lock(&self->m_shared, index);
}

void WorkerLocks::unlock(void* user, int index)
{
    auto* self = static_cast<WorkerLocks*>(user);
    if (index == FZ_LOCK_GLYPHCACHE)
        self->m_glyphs.unlock();
    else
        Locks::unlock(&self->m_shared, index);
}

} // namespace xps2img
