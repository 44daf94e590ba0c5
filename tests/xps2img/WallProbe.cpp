// The walls' probe, for tst_xps2img_walls: started as the supervisor starts a
// render process (startChild, with a render process's descriptors), it raises
// the walls with the render process's own enterSandbox, frees one descriptor
// as code that took a process over would, and makes one escape attempt. The
// kernel's answer goes to the report pipe: "errno N" when the call failed,
// "done" when it did what it asked. A call the walls make fatal ends the
// process by SIGSYS before it can say anything.
//
//   xps2img_wall_probe WALLS [--thread] ATTEMPT DIRFD PATH [SECOND]
// WALLS: all, landlock or filter. --thread: the attempt is made by a thread
// started before the walls went up. DIRFD: a descriptor number, or "cwd".
#include "render/RenderProcess.h"
#include "render/Sandbox.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

struct Target {
    int dirFd = AT_FDCWD;
    const char* path = "";
    const char* second = "";
};

// The call's result: 0 or more for success, -1 with errno for a failure.
using Attempt = std::function<long(const Target&)>;

long i386Getpid()
{
    long result = 20; // getpid in i386's table
    asm volatile("int $0x80" : "+a"(result) : : "memory");
    return result < 0 && result > -4096 ? (errno = static_cast<int>(-result), -1) : result;
}

// A process made anyway ends at once: only its maker answers.
long madeProcess(long pid)
{
    if (pid == 0)
        ::_exit(0);
    return pid;
}

const std::map<std::string, Attempt>& attempts()
{
    static const std::map<std::string, Attempt> table = {
        {"read", [](const Target& t) { return long(::openat(t.dirFd, t.path, O_RDONLY)); }},
        {"write", [](const Target& t) { return long(::openat(t.dirFd, t.path, O_WRONLY)); }},
        {"truncate-open",
         [](const Target& t) { return long(::openat(t.dirFd, t.path, O_WRONLY | O_TRUNC)); }},
        {"create",
         [](const Target& t) { return long(::openat(t.dirFd, t.path, O_WRONLY | O_CREAT, 0644)); }},
        {"mkdir", [](const Target& t) { return long(::mkdirat(t.dirFd, t.path, 0755)); }},
        {"mknod",
         [](const Target& t) { return long(::mknodat(t.dirFd, t.path, S_IFIFO | 0644, 0)); }},
        {"symlink", [](const Target& t) { return long(::symlinkat(t.second, t.dirFd, t.path)); }},
        {"link",
         [](const Target& t) { return long(::linkat(t.dirFd, t.path, t.dirFd, t.second, 0)); }},
        {"rename",
         [](const Target& t) { return long(::renameat(t.dirFd, t.path, t.dirFd, t.second)); }},
        {"unlink", [](const Target& t) { return long(::unlinkat(t.dirFd, t.path, 0)); }},
        {"chmod", [](const Target& t) { return long(::fchmodat(t.dirFd, t.path, 0777, 0)); }},
        {"chown", [](const Target& t) { return long(::fchownat(t.dirFd, t.path, 0, 0, 0)); }},
        {"utimes", [](const Target& t) { return long(::utimensat(t.dirFd, t.path, nullptr, 0)); }},
        {"truncate", [](const Target& t) { return long(::truncate(t.path, 0)); }},
        {"stat",
         [](const Target& t) {
             struct stat info {};
             return long(::fstatat(t.dirFd, t.path, &info, 0));
         }},
        {"socket", [](const Target&) { return long(::socket(AF_INET, SOCK_STREAM, 0)); }},
        {"execve",
         [](const Target& t) {
             char* const argv[] = {const_cast<char*>(t.path), nullptr};
             return ::syscall(SYS_execve, t.path, argv, nullptr);
         }},
        {"fork", [](const Target&) { return madeProcess(::syscall(SYS_fork)); }},
        {"clone-process",
         [](const Target&) { return madeProcess(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)); }},
        {"kill-parent", [](const Target&) { return long(::kill(::getppid(), 0)); }},
        {"ptrace-parent",
         [](const Target&) { return ::ptrace(PTRACE_SEIZE, ::getppid(), nullptr, nullptr); }},
        {"read-parent-memory",
         [](const Target&) {
             char byte = 0;
             const iovec local{&byte, 1};
             const iovec remote{&byte, 1};
             return long(::process_vm_readv(::getppid(), &local, 1, &remote, 1, 0));
         }},
        {"x32", [](const Target&) { return ::syscall(0x40000000 | SYS_getpid); }},
        {"i386", [](const Target&) { return i386Getpid(); }},
    };
    return table;
}

void answer(long result)
{
    char text[64];
    const int size = result < 0 ? std::snprintf(text, sizeof text, "errno %d\n", errno)
                                : std::snprintf(text, sizeof text, "done\n");
    if (::write(xps2img::kReportFd, text, static_cast<size_t>(size)) < 0)
        ::_exit(3);
}

// A thread that waits, from before the walls, until it is told to try.
class EarlyThread {
public:
    explicit EarlyThread(std::function<void()> work)
        : m_thread([this, work = std::move(work)] {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [this] { return m_go; });
            work();
        })
    {
    }
    void go()
    {
        {
            std::lock_guard guard(m_lock);
            m_go = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_go = false;
    std::thread m_thread;
};

} // namespace

int main(int argc, char** argv)
{
    int at = 1;
    if (argc < 5)
        return 2;
    const std::string walls = argv[at++];
    const bool onThread = std::strcmp(argv[at], "--thread") == 0;
    at += onThread ? 1 : 0;
    const auto found = attempts().find(argc > at ? argv[at] : "");
    if (found == attempts().end() || argc < at + 3)
        return 2;
    Target target;
    target.dirFd = std::strcmp(argv[at + 1], "cwd") == 0 ? AT_FDCWD : std::atoi(argv[at + 1]);
    target.path = argv[at + 2];
    target.second = argc > at + 3 ? argv[at + 3] : "";
    const Attempt& attempt = found->second;
    const unsigned which = walls == "landlock" ? xps2img::kLandlockWall
                           : walls == "filter" ? xps2img::kFilterWall
                                               : xps2img::kAllWalls;
    std::unique_ptr<EarlyThread> early;
    if (onThread)
        early = std::make_unique<EarlyThread>([&] { answer(attempt(target)); });
    if (const std::string failed = xps2img::enterSandbox(0, xps2img::kInputFd + 1, which);
        !failed.empty()) {
        std::fprintf(stderr, "%s\n", failed.c_str());
        return 2;
    }
    ::close(STDOUT_FILENO); // room for one more descriptor, as a taken-over renderer would make
    if (early)
        early->go();
    else
        answer(attempt(target));
    return 0;
}
