#include "output/OutputDir.h"

#include "base/Posix.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xps2img {

namespace {

constexpr std::string_view kTempPrefix = ".xps2img-";
constexpr std::string_view kTempSuffix = ".part";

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

// When process pid started, in clock ticks after boot (field 22 of its
// /proc stat line, after the name in parentheses, which may hold anything);
// nothing when it does not run, or /proc cannot say.
std::optional<unsigned long long> startTimeOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    const size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index)
        if (index == 22) {
            unsigned long long ticks = 0;
            const auto [ptr, ec] =
                std::from_chars(field.data(), field.data() + field.size(), ticks);
            if (ec == std::errc() && ptr == field.data() + field.size())
                return ticks;
        }
    return std::nullopt;
}

// ".xps2img-PID-START-": who made the file, so that a later run can tell
// whether its maker still runs.
const std::string& ownTag()
{
    static const std::string tag = [] {
        const pid_t pid = ::getpid();
        const std::optional<unsigned long long> start = startTimeOf(pid);
        return std::string(kTempPrefix) + std::to_string(pid) + "-" +
               (start ? std::to_string(*start) : std::string("0")) + "-";
    }();
    return tag;
}

std::string temporaryName()
{
    return ownTag() + randomSuffix() + std::string(kTempSuffix);
}

// A number of the name's, up to the next '-'; false when there is none.
template <class Number> bool takeNumber(std::string_view& rest, Number& value)
{
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0)
        return false;
    const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + dash, value);
    if (ec != std::errc() || ptr != rest.data() + dash)
        return false;
    rest.remove_prefix(dash + 1);
    return true;
}

// Whether name is a temporary file of ours whose maker is known to be gone:
// no process has its id, or the one that has it started at another time.
bool madeByTheDead(std::string_view name)
{
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix))
        return false;
    std::string_view rest = name.substr(kTempPrefix.size());
    rest.remove_suffix(kTempSuffix.size());
    pid_t pid = 0;
    unsigned long long start = 0;
    if (!takeNumber(rest, pid) || !takeNumber(rest, start) || rest.size() != 6 || pid <= 0 ||
        start == 0)
        return false;
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    const std::optional<unsigned long long> now = startTimeOf(pid);
    return now && *now != start;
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

OutputFile::OutputFile(const OutputDir& dir, const std::string& finalName)
    : m_dir(dir)
    , m_finalName(finalName)
{
    m_fd = ::openat(dir.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (m_fd >= 0)
        return;
    // A file system without anonymous files (EOPNOTSUPP), or a kernel before
    // 3.11 that reads the flag as a directory open (EISDIR): the image is
    // written under a temporary name instead. Every local file system Linux
    // has had for years takes O_TMPFILE; FUSE and some network ones do not.
    if (errno != EOPNOTSUPP && errno != EISDIR)
        fail("cannot create a temporary file", errno);
    openNamed();
}

OutputFile::~OutputFile()
{
    if (!m_committed)
        discard();
}

void OutputFile::fail(const std::string& action, int error) const
{
    throw OutputError(m_dir.path() + "/" + m_finalName + ": " + action + ": " + errorText(error));
}

void OutputFile::write(const void* data, size_t size)
{
    if (const int error = writeAll(m_fd, data, size))
        fail("cannot write", error);
}

ssize_t OutputFile::takeFrom(int pipe, size_t most)
{
    for (;;) {
        const ssize_t moved =
            ::splice(pipe, nullptr, m_fd, nullptr, most, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (moved >= 0 || errno == EAGAIN)
            return moved;
        if (errno != EINTR)
            fail("cannot write", errno);
    }
}

// A short temporary name, whatever the final name's length: a final name of up
// to 255 bytes must not fail for want of room for a suffix.
void OutputFile::openNamed()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName();
        // O_EXCL: a name that exists already is someone else's; never reuse it.
        const int fd = ::openat(m_dir.fd(), name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_tempName = std::move(name);
            return;
        }
        if (errno != EEXIST && errno != EINTR)
            fail("cannot create a temporary file", errno);
    }
    fail("cannot create a temporary file", EEXIST);
}

// Gives the anonymous file a name in OUTDIR; 0, or the errno. Through /proc,
// as an unprivileged process can: AT_EMPTY_PATH on the descriptor itself
// needs CAP_DAC_READ_SEARCH, so it is only the way without /proc.
int OutputFile::linkAs(const std::string& name) const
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
// the whole new one. The new image is linked under a temporary name first,
// for as long as the rename takes: the one moment a name of ours can be left.
void OutputFile::replaceFinal()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName();
        const int error = linkAs(name);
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

void OutputFile::renameIntoPlace()
{
    if (::renameat(m_dir.fd(), m_tempName.c_str(), m_dir.fd(), m_finalName.c_str()) != 0)
        fail("cannot rename the finished image into place", errno);
    m_tempName.clear();
}

void OutputFile::commit()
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

void OutputFile::discard() noexcept
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_tempName.empty())
        ::unlinkat(m_dir.fd(), m_tempName.c_str(), 0);
}

void removeLeftovers(const OutputDir& dir) noexcept
{
    const int listing = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(entries))
        if (madeByTheDead(entry->d_name))
            ::unlinkat(dir.fd(), entry->d_name, 0);
    ::closedir(entries);
}

} // namespace xps2img
