// The command line: help, version and usage errors here; the documents are
// converted by the supervisor (Supervisor.h) in render processes
// (RenderProcess.h), which are this same program started in its internal mode.
#include "CommandLine.h"
#include "base/ExitCode.h"
#include "render/RenderProcess.h"
#include "render/Supervisor.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace xps2img;

int usageError(std::FILE* err, const std::string& reason)
{
    std::fputs(usageText().c_str(), err);
    std::fprintf(err, "xps2img: %s\nTry 'xps2img --help' for more information.\n", reason.c_str());
    return ExitUsage;
}

// The descriptor named by XPS2IMG_PROGRESS_FD, when it is open for writing:
// the window reads "page DONE TOTAL" lines from it.
int pageReportFd()
{
    const char* text = std::getenv("XPS2IMG_PROGRESS_FD");
    if (!text)
        return -1;
    int fd = -1;
    const char* end = text + std::strlen(text);
    if (const auto [ptr, ec] = std::from_chars(text, end, fd);
        ec != std::errc() || ptr != end || fd <= STDERR_FILENO)
        return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
        return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC); // not for the render processes
    return fd;
}

// The path that starts this program again: the render processes.
std::string ownPath(const char* argv0)
{
    char path[4096];
    const ssize_t size = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (size <= 0)
        return argv0;
    return std::string(path, static_cast<size_t>(size));
}

int runCommandLine(const std::vector<std::string>& args, const char* argv0)
{
    Options options;
    try {
        options = parseCommandLine(args);
    } catch (const UsageError& error) {
        return usageError(stderr, error.what());
    }
    if (options.help) {
        std::fputs(helpText().c_str(), stdout);
        return ExitOk;
    }
    if (options.version) {
        std::fputs(versionText().c_str(), stdout);
        return ExitOk;
    }
    // A closed standard output cannot take the report, and its number must not
    // go to a descriptor of ours, where the report would land instead.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            if (fd == STDOUT_FILENO && options.json) {
                std::fputs("xps2img: cannot write the report: standard output is closed\n", stderr);
                return ExitCannotWrite;
            }
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0 && null != fd)
                ::close(null); // the lowest free number was another
        }
    SupervisorSetup setup;
    setup.program = ownPath(argv0);
    setup.commandLine = args;
    setup.pageReportFd = pageReportFd();
    setup.usage = usageText();
    return supervise(options, setup);
}

} // namespace

int main(int argc, char** argv)
{
    // glibc gives each allocating thread an arena of its own, each reserving
    // 64 MB of address space. The supervisor needs few; a render process
    // chooses its own number for its threads (chooseArenas).
    mallopt(M_ARENA_MAX, 2);
    // MuPDF calls malloc under its allocation lock, which every thread takes
    // all the time: a malloc that grows the heap by a little (brk, mprotect)
    // holds all the others waiting. The heap grows in steps as large as an
    // arena's (address space only; untouched pages take no memory).
    mallopt(M_TOP_PAD, 64 << 20);
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (isRenderProcess(args))
            return runRenderProcess(args, parseCommandLine);
        return runCommandLine(args, argv[0]);
    } catch (const std::bad_alloc&) {
        std::fputs("xps2img: not enough memory\n", stderr);
        return ExitPagesFailed;
    }
}
