#pragma once

// MuPDF's locks spin briefly before they sleep: each is taken very often and
// held briefly, and a mutex that slept at once made the threads queue behind
// each other in the kernel, each wait a sleep and a wake-up far longer than
// the work it guarded; one that yielded in a loop instead spent, on a long
// wait, the cores that the other render processes of the run could use.
// FZ_LOCK_ALLOC is taken around every single
// allocation and every reference count change, by every thread.
// FZ_LOCK_FREETYPE is taken by the document threads for every glyph they
// measure (tens of thousands a document), and by the workers for every glyph
// they render: as a mutex, the document threads spent more time waiting for
// it than measuring, and the workers waited for the display lists.
//
// FZ_LOCK_GLYPHCACHE is taken for every glyph drawn, around a lookup in the
// context's glyph cache, and on a miss the glyph is rendered under it. A clone
// shares its parent's cache; with all workers drawing text from one cache,
// they queue on that lock. A cache for each worker is no better: every
// worker then renders every glyph itself, under FZ_LOCK_FREETYPE (one
// FreeType for the process), and the workers queue on that lock, the
// document threads' glyph measuring behind them. So a few workers share a glyph cache, with a lock
// of its own that no other thread takes (WorkerLocks).

#include <mupdf/fitz.h>

#include <atomic>

namespace xps2img {

// Spins briefly, then sleeps on a futex: a waiter that yields in a loop
// instead spends a core that another process's threads could use.
class BriefLock {
public:
    void lock();
    void unlock();

private:
    static constexpr int kFree = 0, kHeld = 1, kSleepers = 2;
    static constexpr int kSpins = 128;
    std::atomic<int> m_state{kFree};
};

// The locks of the main context and of every clone's shared state.
class Locks {
public:
    Locks();
    Locks(const Locks&) = delete;
    Locks& operator=(const Locks&) = delete;
    fz_locks_context* context() { return &m_context; }

    static void lock(void* user, int index);
    static void unlock(void* user, int index);

private:
    BriefLock m_locks[FZ_LOCK_MAX];
    fz_locks_context m_context;
};

// The locks of the workers' contexts that share one glyph cache: its own for
// that cache, the shared ones for everything else. Outlives the contexts.
class WorkerLocks {
public:
    explicit WorkerLocks(Locks& shared);
    WorkerLocks(const WorkerLocks&) = delete;
    WorkerLocks& operator=(const WorkerLocks&) = delete;

    // Gives the clone a glyph cache of its own, guarded by these locks; its
    // clones share both.
    bool adopt(fz_context* clone);

private:
    static void lock(void* user, int index);
    static void unlock(void* user, int index);

    Locks& m_shared;
    BriefLock m_glyphs;
    fz_locks_context m_context;
};

} // namespace xps2img
