// A render process: the one place where a package's bytes are parsed. It is
// sandboxed before it reads them, converts the pages it was given, and tells
// its supervisor everything on the report pipe; the supervisor turns whatever
// ends it into lines and exit codes.
#include "render/RenderProcess.h"

#include "base/ExitCode.h"
#include "render/Converter.h"
#include "render/Sandbox.h"
#include "report/PageLog.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>

#include <malloc.h>
#include <unistd.h>

namespace xps2img {

namespace {

constexpr const char* kRenderFlag = "--render-process";

template <class Number> bool parseField(const std::string& text, Number& value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

std::atomic<bool> drainRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void onDrain(int)
{
    drainRequested.store(true, std::memory_order_relaxed);
}

// Memory that runs out where no one catches it (a thread's std::bad_alloc in a
// noexcept frame) is told apart from a crash by the exit code.
[[noreturn]] void onTerminate()
{
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            ::_exit(kRenderOutOfMemory);
        } catch (...) {
        }
    }
    std::abort();
}

// glibc's arenas for a render process's threads. Each reserves 64 MB of
// address space: under a limit on it, the arenas of 15 workers took more of it
// than their pages did, and pages failed that fit, so they take an eighth of
// it at most. Where there is room, each thread gets one: MuPDF allocates under
// its own lock, but the package check's helpers run MuPDFs of their own, and
// on two arenas they queued on glibc's locks.
void chooseArenas(int threads, size_t addressSpace)
{
    constexpr size_t kArenaReservation = size_t{64} << 20;
    size_t arenas = static_cast<size_t>(std::max(threads, 1)) + 1;
    if (addressSpace > 0)
        arenas = std::min(arenas, addressSpace / (8 * kArenaReservation));
    ::mallopt(M_ARENA_MAX, static_cast<int>(std::max<size_t>(arenas, 2)));
}

} // namespace

bool isRenderProcess(const std::vector<std::string>& args)
{
    return !args.empty() && args.front() == kRenderFlag;
}

std::vector<std::string> renderArguments(const RenderTask& task,
                                         const std::vector<std::string>& commandLine)
{
    std::vector<std::string> args{kRenderFlag,
                                  std::to_string(task.input),
                                  task.pages.empty() ? "-" : task.pages,
                                  std::to_string(task.threads),
                                  std::to_string(task.addressSpace),
                                  std::to_string(task.memoryLimit),
                                  std::to_string(task.spreadSlot),
                                  "--"};
    args.insert(args.end(), commandLine.begin(), commandLine.end());
    if (!task.blankPages.empty()) {
        std::string list;
        for (int page : task.blankPages) {
            if (!list.empty())
                list += ',';
            list += std::to_string(page);
        }
        args.insert(args.end(), {"--blank-pages", list});
    }
    return args;
}

int runRenderProcess(const std::vector<std::string>& args, CommandLineParser parse)
{
    std::set_terminate(onTerminate);
    RenderReportPipe supervisor(kReportFd);
    Reporter reporter(supervisor);
    RenderTask task;
    if (args.size() < 8 || args[7] != "--" || !parseField(args[1], task.input) ||
        !parseField(args[3], task.threads) || !parseField(args[4], task.addressSpace) ||
        !parseField(args[5], task.memoryLimit) || !parseField(args[6], task.spreadSlot)) {
        reporter.line({"xps2img: a render process was started with arguments it cannot read"});
        return ExitUsage;
    }
    task.pages = args[2] == "-" ? std::string() : args[2];
    // A closed pipe to the supervisor is an error of the write, not a death.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction drain {};
    drain.sa_handler = onDrain;
    drain.sa_flags = SA_RESTART;
    ::sigaction(kDrainSignal, &drain, nullptr);
    PageLog log(supervisor);
    std::string file;
    try {
        const Options run = parse({args.begin() + 8, args.end()});
        if (task.input >= run.inputs.size())
            throw UsageError("a render process was given no document");
        Options options = forDocument(run, run.inputs[task.input]);
        file = options.input;
        if (const std::string refused = enterSandbox(task.addressSpace, kInputFd + 1);
            !refused.empty()) {
            reporter.about(options.input, 0, {"cannot start the renderer: ", refused});
            log.documentFailed(refused);
            return ExitCannotOpen;
        }
        chooseArenas(task.threads, task.addressSpace); // before any thread starts
        if (!task.pages.empty())
            options.pages = parsePageList(task.pages);
        options.threads = task.threads;
        options.memoryLimit = task.memoryLimit;
        options.pageTimeout = 0; // the supervisor keeps the time, and kills
        Converter converter(reporter, options);
        const RenderInput given{"/proc/self/fd/" + std::to_string(kInputFd), &supervisor,
                                &drainRequested, task.spreadSlot};
        return converter.convert(options, given, log);
    } catch (const UsageError& error) {
        log.documentFailed(error.what()); // the supervisor tells it as a usage error
        return ExitUsage;
    } catch (const std::bad_alloc&) {
        return kRenderOutOfMemory;
    } catch (const std::exception& error) {
        reporter.about(file, 0, {error.what()});
        log.documentFailed(error.what());
        return ExitPagesFailed;
    }
}

} // namespace xps2img
