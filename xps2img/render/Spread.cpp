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

int spreadThreads(int threads, int processes, int slot, size_t pageCount)
{
    const size_t slots = size_t(processes);
    const size_t units = pageCount > 0 ? pageCount : slots;
    // One thread each, and the rest in proportion to the pages, rounded
    // down; what rounding leaves goes one each to the first slots, which
    // have the most pages (spreadPages).
    const size_t rest = size_t(threads) - std::min(size_t(threads), slots);
    const auto pagesOf = [&](size_t of) { return units / slots + (of < units % slots ? 1 : 0); };
    size_t given = 0;
    for (size_t of = 0; of < slots; ++of)
        given += rest * pagesOf(of) / units;
    const size_t left = rest - given;
    return int(1 + rest * pagesOf(size_t(slot)) / units + (size_t(slot) < left ? 1 : 0));
}

std::vector<int> spreadPages(const std::vector<int>& selection, int processes, int slot)
{
    std::vector<int> pages;
    for (size_t i = size_t(slot); i < selection.size(); i += size_t(processes))
        pages.push_back(selection[i]);
    return pages;
}

std::string pageListText(const std::vector<int>& pages)
{
    std::string text;
    for (size_t i = 0; i < pages.size();) {
        size_t last = i;
        while (last + 1 < pages.size() && pages[last + 1] == pages[last] + 1)
            ++last;
        if (!text.empty())
            text += ',';
        text += std::to_string(pages[i]);
        if (last > i)
            text += '-' + std::to_string(pages[last]);
        i = last + 1;
    }
    return text;
}

} // namespace xps2img
