#pragma once

// A document's pages spread over several render processes.

#include <cstddef>
#include <string>
#include <vector>

namespace xps2img {

// The threads of a render process that pay: past about five, the threads of
// one process queue on what MuPDF keeps once per process (FreeType and its
// lock, the glyph caches' locks, the allocator's lock), and on a text-heavy
// form fifteen of them spent three and a half times the CPU of one. Each
// render process has its own; five workers already share one glyph cache.
constexpr int kThreadsPerProcess = 5;

// How many render processes a document of pageCount pages (0: not known yet)
// is spread over when it may use threads: about one per kThreadsPerProcess
// threads, never more than it has pages, and one when the threads are too
// few to share. The count is known only once a process has opened the
// document, and waiting for it before starting the others left most cores
// idle for the first 20 ms: so all of them start at once, each with the
// document's threads, and each works out its own share of the pages and
// threads from the count; a slot the count leaves without pages ends.
int spreadProcesses(int threads, size_t pageCount);

// The threads of process slot (from 0) of processes that share threads, for
// a document of pageCount pages: in proportion to the pages of each share
// (spreadPages), so that the shares end together (two pages of four with
// half the threads); evenly while the count is not known (0). All of them
// are given out, and each process has at least one.
int spreadThreads(int threads, int processes, int slot, size_t pageCount);

// The pages of process slot of processes: every processes-th page of the
// selection, from its slot-th, so that each process has pages from the whole
// document (large and small alike) and each begins on one of the first pages.
std::vector<int> spreadPages(const std::vector<int>& selection, int processes, int slot);

// "1-3,5,7-8": the shortest -p list of the ascending pages, as a render
// process is given its pages.
std::string pageListText(const std::vector<int>& pages);

} // namespace xps2img
