#pragma once

#include <mupdf/fitz.h>

#include <atomic>
#include <cstddef>

namespace xps2img {

// MuPDF's allocator, with a limit on what it may hold at a time. A runaway
// allocation (a gradient of millions of bands, a glyph loop) then meets
// MuPDF's own out-of-memory error, and so fails its page, long before the
// system's OOM killer picks a process. Thread-safe; outlives every context
// made with it.
class MemoryBudget {
public:
    explicit MemoryBudget(size_t limit);
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    fz_alloc_context* context() { return &m_context; }
    size_t limit() const { return m_limit; }
    size_t peak() const { return m_peak.load(std::memory_order_relaxed); }

    // Half the machine's memory, or three quarters of the address-space limit
    // (ulimit -v) when that is lower: the rest is for our own buffers, the
    // stacks and the JPEG encoders.
    static size_t defaultLimit();

    // Allocations refused on the calling thread so far, by the budget or by
    // the system. MuPDF recovers from many failures by emptying its caches,
    // but some it swallows, leaving out what it could not allocate: a page
    // step during which this grew and MuPDF swallowed an error is incomplete.
    static size_t refusedOnThisThread();
    // Counts a refusal of memory taken outside MuPDF's allocator (a decoder
    // of ours that MuPDF calls) as one of its own.
    static void noteRefusedOnThisThread();

private:
    static void* allocate(void* user, size_t size);
    static void* reallocate(void* user, void* old, size_t size);
    static void release(void* user, void* block);
    bool reserve(size_t size);

    size_t m_limit;
    std::atomic<size_t> m_used{0};
    std::atomic<size_t> m_peak{0};
    fz_alloc_context m_context;
};

} // namespace xps2img
