#include "base/Locks.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// The glyph cache of a context (MuPDF's own, not in its public headers): a
// clone shares its parent's unless it drops it and makes one of its own.
extern "C" void fz_new_glyph_cache_context(fz_context* ctx);
extern "C" void fz_drop_glyph_cache_context(fz_context* ctx);

namespace xps2img {

namespace {

long futex(std::atomic<int>* word, int operation, int value)
{
    return ::syscall(SYS_futex, reinterpret_cast<int*>(word), operation | FUTEX_PRIVATE_FLAG, value,
                     nullptr, nullptr, 0);
}

} // namespace

// A futex mutex of three states (Drepper, "Futexes Are Tricky"): free,
// held, and held with sleepers, so that an unlock without sleepers makes no
// system call.
void BriefLock::lock()
{
    int state = kFree;
    if (m_state.compare_exchange_strong(state, kHeld, std::memory_order_acquire))
        return;
    // Briefly on a plain read, so the waiters do not fight over the line:
    // most holds are a reference count or an allocation.
    for (int spins = 0; spins < kSpins; ++spins) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (m_state.load(std::memory_order_relaxed) == kFree) {
            state = kFree;
            if (m_state.compare_exchange_strong(state, kHeld, std::memory_order_acquire))
                return;
        }
    }
    // Then asleep: once marked as having sleepers, the lock is taken in that
    // state, since others may still sleep on it.
    while (m_state.exchange(kSleepers, std::memory_order_acquire) != kFree)
        futex(&m_state, FUTEX_WAIT, kSleepers);
}

void BriefLock::unlock()
{
    if (m_state.exchange(kFree, std::memory_order_release) == kSleepers)
        futex(&m_state, FUTEX_WAKE, 1);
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
