#pragma once

// A render process's life: its task and descriptors, its sandbox, then the
// conversion.

#include "base/Options.h"

#include <csignal>
#include <string>
#include <vector>

namespace xps2img {

// The descriptors a render process is started with.
// Standard input and output are /dev/null; standard error is /dev/null too,
// but in a build with sanitizers, whose reports go there.
constexpr int kReportFd = 3; // its messages and files' bytes to the supervisor (RenderProtocol.h)
constexpr int kInputFd = 4;  // the document, read-only

// Tells a render process to start no new page: it finishes those it has and
// ends; the supervisor gives the rest to a fresh one.
constexpr int kDrainSignal = SIGUSR1;

// The render process's own exit code when it ran out of memory outside MuPDF's budget.
constexpr int kRenderOutOfMemory = 70;

// What the supervisor asks of one render process.
struct RenderTask {
    size_t input = 0;            // which of the run's inputs
    std::string pages;           // a -p list, or "" for the command line's own
    int threads = 1;             // -j
    size_t addressSpace = 0;     // bytes: its RLIMIT_AS, 0 for none of ours
    int memoryLimit = 0;         // megabytes for MuPDF's allocator
    std::vector<int> blankPages; // -f pdf: pages written blank, after a fault on them
    // Which of the processes its document is spread over (Spread.h), or -1:
    // it renders the share of the pages that the page count gives this
    // slot, with its share of the threads, which are the document's.
    int spreadSlot = -1;
};

// The arguments that start a render process for task, after the program's
// path: the task, then the run's own command line as given.
std::vector<std::string> renderArguments(const RenderTask& task,
                                         const std::vector<std::string>& commandLine);

// Reads the run's command line, which a render process is given after its
// task. Throws UsageError.
using CommandLineParser = Options (*)(const std::vector<std::string>& args);

// The render process's whole life, given the arguments after the program's
// path; returns its exit code.
int runRenderProcess(const std::vector<std::string>& args, CommandLineParser parse);

// Whether the arguments ask for a render process.
bool isRenderProcess(const std::vector<std::string>& args);

} // namespace xps2img
