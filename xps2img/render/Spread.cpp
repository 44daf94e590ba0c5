#include "render/Spread.h"

#include <algorithm>

namespace xps2img {

int spreadProcesses(int threads, size_t pageCount)
{
    // Rounded to the nearest: eight threads are two processes of four, which
    // gains more from the second FreeType than it loses to one thread fewer.
    int processes = std::max(1, (threads + kThreadsPerProcess / 2) / kThreadsPerProcess);
    if (pageCount > 0)
        processes = static_cast<int>(std::min<size_t>(size_t(processes), pageCount));
    return processes;
}

int spreadThreads(int threads, int processes, int slot)
{
    const int each = threads / processes;
    return std::max(1, each + (slot < threads % processes ? 1 : 0));
}

std::vector<int> spreadPages(const std::vector<int>& selection, int processes, int slot)
{
    std::vector<int> pages;
    for (size_t i = size_t(slot); i < selection.size(); i += size_t(processes))
        pages.push_back(selection[i]);
    return pages;
}

} // namespace xps2img
