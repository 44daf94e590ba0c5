#include "output/OutputDir.h"

#include "base/Posix.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xps2img {

namespace {

// The temporary files in flight, by directory and name. The termination thread
// takes the lock and never gives it back, so no file is made or renamed while
// it cleans up, and none it did not see survives.
struct InFlight {
    std::mutex lock;
    std::set<std::pair<int, std::string>> files;
};

InFlight& inFlight()
{
    static InFlight registry;
    return registry;
}

std::string randomSuffix()
{
    static std::mutex lock;
    static std::mt19937_64 engine{std::random_device{}()};
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::lock_guard guard(lock);
    std::string suffix(6, 'x');
    for (char& c : suffix)
        c = alphabet[engine() % (sizeof alphabet - 1)];
    return suffix;
}

} // namespace

OutputDir::OutputDir(const std::string& path)
    : m_path(path)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        throw OutputError(path + ": cannot use the output directory: " + errorText(errno));
    // access() also answers for root on a read-only file system, so a
    // directory we cannot write is reported before any page is rendered.
    if (::faccessat(m_fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        throw OutputError(path + ": cannot write to the output directory: " + errorText(error));
    }
}

OutputDir::~OutputDir()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

PageFile::PageFile(const OutputDir& dir, const std::string& finalName)
    : m_dir(dir)
    , m_finalName(finalName)
{
    m_fd = ::openat(dir.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (m_fd >= 0)
        return;
    // A file system without anonymous files (EOPNOTSUPP), or a kernel before
    // 3.11 that reads the flag as a directory open (EISDIR): the image is
    // written under a hidden temporary name instead, which only the signal
    // handler's cleanup can remove if the process is killed. Every local file
    // system Linux has had for years takes O_TMPFILE; FUSE and some network
    // ones do not.
    if (errno != EOPNOTSUPP && errno != EISDIR)
        fail("cannot create a temporary file", errno);
    openNamed();
}

PageFile::~PageFile()
{
    if (!m_committed)
        discard();
}

void PageFile::fail(const std::string& action, int error) const
{
    throw OutputError(m_dir.path() + "/" + m_finalName + ": " + action + ": " + errorText(error));
}

void PageFile::write(const void* data, size_t size)
{
    if (const int error = writeAll(m_fd, data, size))
        fail("cannot write", error);
}

void PageFile::write(std::span<const std::span<const unsigned char>> pieces)
{
    if (const int error = writeAll(m_fd, pieces))
        fail("cannot write", error);
}

// A short temporary name, whatever the final name's length: a final name of up
// to 255 bytes must not fail for want of room for a suffix.
void PageFile::openNamed()
{
    InFlight& registry = inFlight();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".xps2img-" + randomSuffix() + ".part";
        std::lock_guard guard(registry.lock);
        registry.files.emplace(m_dir.fd(), name); // before the file exists: nothing escapes
        // O_EXCL: a name that exists already is someone else's; never reuse it.
        const int fd = ::openat(m_dir.fd(), name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_tempName = std::move(name);
            return;
        }
        const int error = errno;
        registry.files.erase({m_dir.fd(), name});
        if (error != EEXIST && error != EINTR)
            fail("cannot create a temporary file", error);
    }
    fail("cannot create a temporary file", EEXIST);
}

// Gives the anonymous file a name in OUTDIR; 0, or the errno. Through /proc,
// as an unprivileged process can: AT_EMPTY_PATH on the descriptor itself
// needs CAP_DAC_READ_SEARCH, so it is only the way without /proc.
int PageFile::linkAs(const std::string& name) const
{
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_fd);
    if (::linkat(AT_FDCWD, self, m_dir.fd(), name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != ENOENT)
        return errno;
    return ::linkat(m_fd, "", m_dir.fd(), name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// An earlier run left an image of the same name: as rename() always did, the
// new one replaces it in one step, so the name holds either the old image or
// the whole new one. The new image is linked under a short temporary name
// first, for as long as the rename takes.
void PageFile::replaceFinal()
{
    InFlight& registry = inFlight();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".xps2img-" + randomSuffix() + ".part";
        int error = 0;
        {
            std::lock_guard guard(registry.lock);
            registry.files.emplace(m_dir.fd(), name);
            error = linkAs(name);
            if (error != 0)
                registry.files.erase({m_dir.fd(), name});
        }
        if (error == 0) {
            m_tempName = std::move(name);
            renameIntoPlace();
            return;
        }
        if (error != EEXIST)
            fail("cannot give the finished image its name", error);
    }
    fail("cannot give the finished image its name", EEXIST);
}

void PageFile::renameIntoPlace()
{
    InFlight& registry = inFlight();
    std::lock_guard guard(registry.lock);
    if (::renameat(m_dir.fd(), m_tempName.c_str(), m_dir.fd(), m_finalName.c_str()) != 0)
        fail("cannot rename the finished image into place", errno);
    registry.files.erase({m_dir.fd(), m_tempName});
    m_tempName.clear();
}

void PageFile::commit()
{
    if (m_tempName.empty()) { // anonymous
        const int error = linkAs(m_finalName);
        if (error == EEXIST)
            replaceFinal();
        else if (error != 0)
            fail("cannot give the finished image its name", error);
        m_committed = true;
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0) { // the bytes did not all reach the file after all
            const int closeError = errno;
            ::unlinkat(m_dir.fd(), m_finalName.c_str(), 0);
            fail("cannot write", closeError);
        }
        return;
    }
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0)
        fail("cannot write", errno);
    renameIntoPlace();
    m_committed = true;
}

void PageFile::discard() noexcept
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (m_tempName.empty())
        return;
    InFlight& registry = inFlight();
    std::lock_guard guard(registry.lock);
    ::unlinkat(m_dir.fd(), m_tempName.c_str(), 0);
    registry.files.erase({m_dir.fd(), m_tempName});
}

void installTerminationCleanup()
{
    // The supervisor ends a render process with SIGTERM, and so does the kernel
    // when the supervisor dies. Waiting for the signal in a thread of its own
    // (rather than in a handler) lets the cleanup take the same lock as the
    // workers, so it can never miss a file that is being created or renamed at
    // that moment.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write beyond the file size limit fails with EFBIG instead of killing us,
    // and a closed stderr pipe does not end the run either.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        std::thread([signals] {
            int received = 0;
            while (sigwait(&signals, &received) != 0) {
            }
            InFlight& registry = inFlight();
            registry.lock.lock();
            for (const auto& [dirFd, name] : registry.files)
                ::unlinkat(dirFd, name.c_str(), 0);
            ::_exit(128 + received);
        }).detach();
    } catch (...) { // no thread (no memory): the signals end the process as they would
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    }
}

} // namespace xps2img
