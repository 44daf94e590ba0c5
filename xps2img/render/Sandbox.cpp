// A render process's sandbox: no new privileges, no core, death with its
// parent, limits on its memory, descriptors and files, Landlock where the
// kernel has it, and libseccomp's filter as an allow-list with a reason for
// each call.
#include "render/Sandbox.h"

#include "base/Posix.h"

#include <cerrno>
#include <csignal>
#include <cstdint>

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
    // reading the document and writing the report pipe and stderr, through
    // the descriptors it holds
    SCMP_SYS(read),
    SCMP_SYS(pread64),
    SCMP_SYS(readv),
    SCMP_SYS(write),
    SCMP_SYS(writev),
    SCMP_SYS(lseek),
    SCMP_SYS(close),
    SCMP_SYS(fstat),
    SCMP_SYS(fcntl),
    SCMP_SYS(fadvise64),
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
    // signals: the supervisor's drain request; abort() raises one
    SCMP_SYS(rt_sigaction),
    SCMP_SYS(rt_sigprocmask),
    SCMP_SYS(rt_sigreturn),
    SCMP_SYS(sigaltstack),
    // time: the page timings
    SCMP_SYS(clock_gettime),
    SCMP_SYS(clock_nanosleep),
    SCMP_SYS(nanosleep),
    SCMP_SYS(gettimeofday),
    SCMP_SYS(getrandom),
};

// Every call that opens, makes, links, renames or removes a file, changes its
// mode, owner, times or size, or reads its metadata, by a path from any
// descriptor: refused as the file system refuses it, so that a library that
// tries one goes on without. (Any call not listed anywhere here is refused as
// well, with EPERM.)
constexpr int kRefusedPaths[] = {
    SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(openat2), SCMP_SYS(creat), SCMP_SYS(link),
    SCMP_SYS(linkat), SCMP_SYS(symlink), SCMP_SYS(symlinkat), SCMP_SYS(rename), SCMP_SYS(renameat),
    SCMP_SYS(renameat2), SCMP_SYS(unlink), SCMP_SYS(unlinkat), SCMP_SYS(rmdir), SCMP_SYS(mkdir),
    SCMP_SYS(mkdirat), SCMP_SYS(mknod), SCMP_SYS(mknodat), SCMP_SYS(chmod), SCMP_SYS(fchmodat),
    SCMP_SYS(chown), SCMP_SYS(lchown), SCMP_SYS(fchownat), SCMP_SYS(utime), SCMP_SYS(utimes),
    SCMP_SYS(utimensat), SCMP_SYS(futimesat), SCMP_SYS(truncate), SCMP_SYS(readlink),
    SCMP_SYS(readlinkat), SCMP_SYS(access), SCMP_SYS(faccessat), SCMP_SYS(faccessat2),
    // a file's metadata by its path: glibc's fstat() asks for it with an empty
    // path, which the filter cannot tell from a full one, so none is asked
    SCMP_SYS(newfstatat), SCMP_SYS(statx), SCMP_SYS(stat), SCMP_SYS(lstat)};

// Calls that no render process has a reason to make: the whole process is
// killed, so that an attempt shows as a fault rather than as an error it may
// ignore.
constexpr int kFatal[] = {SCMP_SYS(execve),
                          SCMP_SYS(execveat),
                          SCMP_SYS(socket),
                          SCMP_SYS(socketpair),
                          SCMP_SYS(connect),
                          SCMP_SYS(ptrace),
                          SCMP_SYS(fork),
                          SCMP_SYS(vfork),
                          SCMP_SYS(kill),
                          SCMP_SYS(tkill),
                          SCMP_SYS(process_vm_readv),
                          SCMP_SYS(process_vm_writev),
                          SCMP_SYS(pidfd_open),
                          SCMP_SYS(pidfd_send_signal),
                          SCMP_SYS(rt_sigqueueinfo),
                          SCMP_SYS(rt_tgsigqueueinfo)};

// One condition on a system call's argument (libseccomp's SCMP_A0 ... macros
// are C compound literals).
scmp_arg_cmp argument(unsigned int index, scmp_compare op, scmp_datum_t value,
                      scmp_datum_t second = 0)
{
    return scmp_arg_cmp{index, op, value, second};
}

int addCallRules(scmp_filter_ctx filter)
{
    int failed = 0;
    for (int call : kAllowed)
        failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
    for (int call : kRefusedPaths)
        failed |= seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), call, 0);
    for (int call : kFatal)
        failed |= seccomp_rule_add(filter, SCMP_ACT_KILL_PROCESS, call, 0);
    // Threads only: a clone that shares no memory would be a new process. clone3
    // passes its flags in memory the filter cannot read, so it is refused as
    // unknown, and glibc falls back to clone.
    failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                               argument(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
    failed |= seccomp_rule_add(filter, SCMP_ACT_KILL_PROCESS, SCMP_SYS(clone), 1,
                               argument(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    failed |= seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    // Signals to its own threads only (abort() raises one); limits read, never raised.
    const auto self = static_cast<scmp_datum_t>(::getpid());
    failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1,
                               argument(0, SCMP_CMP_EQ, self));
    failed |= seccomp_rule_add(filter, SCMP_ACT_KILL_PROCESS, SCMP_SYS(tgkill), 1,
                               argument(0, SCMP_CMP_NE, self));
    failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1,
                               argument(2, SCMP_CMP_EQ, 0));
    // isatty(): whether a descriptor is a terminal, and nothing else a terminal does.
    failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1,
                               argument(1, SCMP_CMP_EQ, TCGETS));
    return failed;
}

std::string installFilter()
{
    // Anything not listed fails with EPERM, as a call the system refused.
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!filter)
        return "cannot set up the seccomp filter";
    struct Release {
        scmp_filter_ctx filter;
        ~Release() { seccomp_release(filter); }
    } release{filter};
    // Every thread under this one filter, and a call through another ABI
    // (i386's int 0x80, x32's numbers) ends the whole process, as a fatal
    // call does: the filter's rules are for x86-64's numbers only.
    int failed = seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1);
    // A binary tree of the calls rather than a list: every futex of MuPDF's
    // locks passes the filter, and it finds the call in a few steps.
    failed |= seccomp_attr_set(filter, SCMP_FLTATR_CTL_OPTIMIZE, 2);
    failed |= seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
    failed |= addCallRules(filter);
    if (failed != 0)
        return "cannot set up the seccomp filter";
    if (const int error = seccomp_load(filter); error != 0)
        return "cannot load the seccomp filter: " + errorText(-error);
    return {};
}

// Landlock's ruleset, as the newest kernels take it; an older kernel is
// given the part it knows (its size says which).
struct LandlockRuleset {
    uint64_t handledFs = 0;
    uint64_t handledNet = 0;
    uint64_t scoped = 0;
};

int landlockAbi()
{
    constexpr unsigned kVersion = 1; // LANDLOCK_CREATE_RULESET_VERSION
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kVersion);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

// A ruleset that handles every access right the kernel knows and allows
// none of them: no file or directory can be opened, made, linked, renamed,
// removed or truncated, no TCP port bound or connected, and no signal sent
// out of the sandbox. Returns "" (or "" without Landlock) or what failed.
std::string denyFileSystem()
{
    const int abi = landlockAbi();
    if (abi == 0)
        return {};
    LandlockRuleset ruleset;
    // ABI 1 knows 13 file system rights, 2 adds REFER, 3 TRUNCATE, 5 IOCTL_DEV.
    const int fsRights = abi >= 5 ? 16 : abi >= 3 ? 15 : abi >= 2 ? 14 : 13;
    ruleset.handledFs = (uint64_t{1} << fsRights) - 1;
    size_t size = sizeof ruleset.handledFs;
    if (abi >= 4) {
        ruleset.handledNet = 3; // BIND_TCP, CONNECT_TCP
        size += sizeof ruleset.handledNet;
    }
    if (abi >= 6) {
        ruleset.scoped = 3; // ABSTRACT_UNIX_SOCKET, SIGNAL
        size += sizeof ruleset.scoped;
    }
    const long fd = ::syscall(SYS_landlock_create_ruleset, &ruleset, size, 0);
    if (fd < 0)
        return "cannot set up Landlock: " + errorText(errno);
    const long restricted = ::syscall(SYS_landlock_restrict_self, fd, 0);
    const int error = errno;
    ::close(static_cast<int>(fd));
    if (restricted != 0)
        return "cannot enter Landlock: " + errorText(error);
    return {};
}

std::string setLimit(int resource, rlim_t value, const char* what)
{
    const rlimit limit{value, value};
    if (::setrlimit(resource, &limit) != 0)
        return std::string("cannot limit ") + what + ": " + errorText(errno);
    return {};
}

// Only descriptors below descriptors stay open, and no other can be made; no
// file can grow.
std::string limitFiles(int descriptors)
{
    ::close_range(static_cast<unsigned>(descriptors), ~0U, 0);
    std::string failed = setLimit(RLIMIT_NOFILE, static_cast<rlim_t>(descriptors), "descriptors");
    if (failed.empty())
        failed = setLimit(RLIMIT_FSIZE, 0, "file sizes");
    return failed;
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

std::string enterSandbox(size_t addressSpace, int descriptors, unsigned walls)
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
        if (space.rlim_cur == RLIM_INFINITY || space.rlim_cur > addressSpace)
            if (std::string failed = setLimit(RLIMIT_AS, addressSpace, "the memory");
                !failed.empty())
                return failed;
    }
    // Landlock's ruleset is a descriptor of its own, closed before the limit.
    if (std::string failed = (walls & kLandlockWall) ? denyFileSystem() : std::string();
        !failed.empty())
        return failed;
    if (std::string failed = limitFiles(descriptors); !failed.empty())
        return failed;
    return (walls & kFilterWall) ? installFilter() : std::string();
}

std::string sandboxWalls()
{
    if (builtWithSanitizers())
        return "none: this build runs under sanitizers";
    const int abi = landlockAbi();
    return abi > 0 ? "seccomp filter, Landlock (ABI " + std::to_string(abi) + ")"
                   : "seccomp filter (this kernel has no Landlock)";
}

} // namespace xps2img
