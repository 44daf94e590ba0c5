#include "base/MemoryBudget.h"

#include <algorithm>
#include <cstdlib>

#include <sys/resource.h>
#include <unistd.h>

namespace xps2img {

namespace {

// Each block starts with its size; the header keeps malloc's alignment.
constexpr size_t kHeader = alignof(std::max_align_t);

// Only grows, so a caller compares its value before and after a step.
thread_local size_t refused = 0;

size_t& sizeOf(void* header)
{
    return *static_cast<size_t*>(header);
}

} // namespace

MemoryBudget::MemoryBudget(size_t limit)
    : m_limit(limit)
    , m_context{this, allocate, reallocate, release}
{
}

size_t MemoryBudget::defaultLimit()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // Dividing before multiplying keeps the product small, and 4 GiB stands in when sysconf cannot
    // tell. With 8 GiB of memory and an address-space limit of 4 GiB, the result is 3 GiB.
    size_t limit = pages > 0 && pageSize > 0
                       ? static_cast<size_t>(pages) / 2 * static_cast<size_t>(pageSize)
                       : size_t{4} << 30;
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        limit = std::min(limit, static_cast<size_t>(space.rlim_cur) / 4 * 3);
    return limit;
}

size_t MemoryBudget::refusedOnThisThread()
{
    return refused;
}

void MemoryBudget::noteRefusedOnThisThread()
{
    ++refused;
}

bool MemoryBudget::reserve(size_t size)
{
    size_t used = m_used.load(std::memory_order_relaxed);
    do {
        // The first test keeps m_limit - size from wrapping. With a limit of 100 and 70 used, a
        // request for 40 fails, as 70 > 60.
        if (size > m_limit || used > m_limit - size)
            return false;
    } while (!m_used.compare_exchange_weak(used, used + size, std::memory_order_relaxed));
    // The successful exchange left used at the old count, so used + size is the new total. The
    // loop ends early when another thread has recorded a higher peak.
    size_t peak = m_peak.load(std::memory_order_relaxed);
    while (used + size > peak &&
           !m_peak.compare_exchange_weak(peak, used + size, std::memory_order_relaxed)) {
    }
    return true;
}

void* MemoryBudget::allocate(void* user, size_t size)
{
    auto* self = static_cast<MemoryBudget*>(user);
    if (size > SIZE_MAX - kHeader || !self->reserve(size)) {
        ++refused;
        return nullptr; // MuPDF empties its caches and tries again, then throws
    }
    void* header = std::malloc(size + kHeader);
    if (!header) {
        ++refused;
        self->m_used.fetch_sub(size, std::memory_order_relaxed);
        return nullptr;
    }
    sizeOf(header) = size;
    return static_cast<char*>(header) + kHeader;
}

void* MemoryBudget::reallocate(void* user, void* old, size_t size)
{
    if (!old)
        return allocate(user, size);
    auto* self = static_cast<MemoryBudget*>(user);
    void* header = static_cast<char*>(old) - kHeader;
    const size_t before = sizeOf(header);
    // Only the growth is reserved: going from 100 to 160 bytes takes 60. A shrink is given back
    // after realloc has succeeded.
    if (size > before && (size > SIZE_MAX - kHeader || !self->reserve(size - before))) {
        ++refused;
        return nullptr;
    }
    void* moved = std::realloc(header, size + kHeader);
    // A failed realloc leaves the old block and its header as they were, so just the growth is
    // undone.
    if (!moved) {
        ++refused;
        if (size > before)
            self->m_used.fetch_sub(size - before, std::memory_order_relaxed);
        return nullptr;
    }
    if (size < before)
        self->m_used.fetch_sub(before - size, std::memory_order_relaxed);
    sizeOf(moved) = size;
    return static_cast<char*>(moved) + kHeader;
}

void MemoryBudget::release(void* user, void* block)
{
    if (!block)
        return;
    auto* self = static_cast<MemoryBudget*>(user);
    void* header = static_cast<char*>(block) - kHeader;
    self->m_used.fetch_sub(sizeOf(header), std::memory_order_relaxed);
    std::free(header);
}

} // namespace xps2img
