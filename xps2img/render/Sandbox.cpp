// A render process's sandbox: no new privileges, no core, death with its
// parent, an address-space limit, and libseccomp's filter as an allow-list
// with a reason for each call.
#include "render/Sandbox.h"

#include "base/Posix.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace xps2img {

namespace {

// The system calls a render process makes, each for a reason:
constexpr int kAllowed[] = {
    // reading the document and its own descriptors; writing images, the report pipe, stderr
    SCMP_SYS(read),
    SCMP_SYS(pread64),
    SCMP_SYS(readv),
    SCMP_SYS(write),
    SCMP_SYS(pwrite64),
    SCMP_SYS(writev),
    SCMP_SYS(lseek),
    SCMP_SYS(close),
    SCMP_SYS(fstat),
    SCMP_SYS(newfstatat),
    SCMP_SYS(statx),
    SCMP_SYS(fcntl),
    SCMP_SYS(ftruncate),
    SCMP_SYS(fsync),
    SCMP_SYS(fdatasync),
    SCMP_SYS(faccessat),
    SCMP_SYS(faccessat2),
    SCMP_SYS(readlink),
    SCMP_SYS(getdents64),
    SCMP_SYS(fadvise64),
    SCMP_SYS(dup),
    SCMP_SYS(pipe2),
    // memory: malloc, MuPDF's pixmaps, thread stacks
    SCMP_SYS(brk),
    SCMP_SYS(mmap),
    SCMP_SYS(munmap),
    SCMP_SYS(mremap),
    SCMP_SYS(mprotect),
    SCMP_SYS(madvise),
    // threads and their locks
    SCMP_SYS(futex),
    SCMP_SYS(set_robust_list),
    SCMP_SYS(rseq),
    SCMP_SYS(set_tid_address),
    SCMP_SYS(sched_yield),
    SCMP_SYS(sched_getaffinity),
    SCMP_SYS(gettid),
    SCMP_SYS(getpid),
    SCMP_SYS(getppid),
    SCMP_SYS(exit),
    SCMP_SYS(exit_group),
    SCMP_SYS(getrlimit),
    // signals: the termination cleanup waits for them; abort() raises one
    SCMP_SYS(rt_sigaction),
    SCMP_SYS(rt_sigprocmask),
    SCMP_SYS(rt_sigreturn),
    SCMP_SYS(rt_sigtimedwait),
    SCMP_SYS(sigaltstack),
    // time: the page timings; random names for temporary files
    SCMP_SYS(clock_gettime),
    SCMP_SYS(clock_nanosleep),
    SCMP_SYS(nanosleep),
    SCMP_SYS(gettimeofday),
    SCMP_SYS(getrandom),
};

// Calls that no render process has a reason to make: the process is killed,
// so that an attempt shows as a fault rather than as an error it may ignore.
constexpr int kFatal[] = {
    SCMP_SYS(execve),  SCMP_SYS(execveat), SCMP_SYS(socket), SCMP_SYS(socketpair),
    SCMP_SYS(connect), SCMP_SYS(ptrace),   SCMP_SYS(fork),   SCMP_SYS(vfork),
};

// One condition on a system call's argument (libseccomp's SCMP_A0 ... macros
// are C compound literals).
scmp_arg_cmp argument(unsigned int index, scmp_compare op, scmp_datum_t value,
                      scmp_datum_t second = 0)
{
    return scmp_arg_cmp{index, op, value, second};
}

std::string installFilter(int outdirFd)
{
    // Anything not listed fails with EPERM, as a call the system refused.
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!filter)
        return "cannot set up the seccomp filter";
    struct Release {
        scmp_filter_ctx filter;
        ~Release() { seccomp_release(filter); }
    } release{filter};
    int failed = 0;
    for (int call : kAllowed)
        failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
    for (int call : kFatal)
        failed |= seccomp_rule_add(filter, SCMP_ACT_KILL_PROCESS, call, 0);
    // Threads only: a clone that shares no memory would be a new process. clone3
    // passes its flags in memory the filter cannot read, so it is refused as
    // unknown, and glibc falls back to clone.
    failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                               argument(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
    failed |= seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    // Signals to its own threads only (abort() raises one); limits read, never raised.
    failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1,
                               argument(0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(::getpid())));
    failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1,
                               argument(2, SCMP_CMP_EQ, 0));
    // isatty(): whether a descriptor is a terminal, and nothing else a terminal does.
    failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1,
                               argument(1, SCMP_CMP_EQ, TCGETS));
    // Files are opened read-only anywhere (the document through /proc/self/fd,
    // the CPU count under /sys; MuPDF's fonts are built in and no ICC profile
    // is read from the disk), and for writing only inside OUTDIR.
    constexpr scmp_datum_t kWriting = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_TMPFILE;
    failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(openat), 1,
                               argument(2, SCMP_CMP_MASKED_EQ, kWriting, 0));
    if (outdirFd >= 0) {
        const auto dir = static_cast<scmp_datum_t>(outdirFd);
        failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(openat), 1,
                                   argument(0, SCMP_CMP_EQ, dir));
        // An image gets its name in OUTDIR (linked from /proc/self/fd), or
        // replaces an older one there, or a temporary one is removed.
        failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(linkat), 1,
                                   argument(2, SCMP_CMP_EQ, dir));
        failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(renameat), 2,
                                   argument(0, SCMP_CMP_EQ, dir), argument(2, SCMP_CMP_EQ, dir));
        failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(renameat2), 2,
                                   argument(0, SCMP_CMP_EQ, dir), argument(2, SCMP_CMP_EQ, dir));
        failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(unlinkat), 1,
                                   argument(0, SCMP_CMP_EQ, dir));
    }
    if (failed != 0)
        return "cannot set up the seccomp filter";
    if (const int error = seccomp_load(filter); error != 0)
        return "cannot load the seccomp filter: " + errorText(-error);
    return {};
}

} // namespace

bool builtWithSanitizers()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

std::string enterSandbox(size_t addressSpace, int outdirFd)
{
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return "cannot drop privileges: " + errorText(errno);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (builtWithSanitizers())
        return {};
    if (addressSpace > 0) {
        rlimit space{};
        ::getrlimit(RLIMIT_AS, &space);
        if (space.rlim_cur == RLIM_INFINITY || space.rlim_cur > addressSpace) {
            space.rlim_cur = addressSpace;
            space.rlim_max = addressSpace; // never to be raised again
            if (::setrlimit(RLIMIT_AS, &space) != 0)
                return "cannot limit the memory: " + errorText(errno);
        }
    }
    return installFilter(outdirFd);
}

} // namespace xps2img
