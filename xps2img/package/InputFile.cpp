#include "package/InputFile.h"

#include "base/Options.h"
#include "base/Posix.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xps2img {

namespace {

// A file without a name to hold standard input: in TMPDIR, where large
// documents have room, or in memory where that file system has no such files.
int unnamedFile()
{
    const char* dir = std::getenv("TMPDIR");
    const int fd = ::open(dir && *dir ? dir : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    return ::memfd_create("xps2img standard input", MFD_CLOEXEC);
}

// Reads standard input to its end into file; 0 or the errno that stopped it,
// and in what the failure is said.
int copyStandardInput(int file, std::string& what)
{
    std::vector<char> buffer(size_t{1} << 16);
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got == 0)
            return 0;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) { // a pipe someone left non-blocking
                pollfd wait{STDIN_FILENO, POLLIN, 0};
                ::poll(&wait, 1, -1);
                continue;
            }
            what = "cannot read standard input: ";
            return errno;
        }
        if (const int error = writeAll(file, buffer.data(), static_cast<size_t>(got))) {
            what = "cannot keep standard input: ";
            return error;
        }
    }
}

// Standard input as a regular file: a package is read at random, which a pipe
// cannot be, so whatever it is it is read to its end into a file without a
// name first. A regular file is taken as it is.
int openStandardInput(std::string& failure)
{
    struct stat info {};
    if (::fstat(STDIN_FILENO, &info) != 0) {
        failure = "cannot read standard input: " + errorText(errno);
        return -1;
    }
    if (S_ISREG(info.st_mode))
        return ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int fd = unnamedFile();
    if (fd < 0) {
        failure = "cannot keep standard input: " + errorText(errno);
        return -1;
    }
    std::string what;
    if (const int error = copyStandardInput(fd, what)) {
        failure = what + errorText(error);
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

InputFile::InputFile(const std::string& name)
{
    const int fd = name == kStandardInput ? openStandardInput(m_failure)
                                          : ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (m_failure.empty())
            m_failure = errorText(errno);
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        m_failure = errorText(errno);
    else if (S_ISDIR(info.st_mode))
        m_failure = "it is a directory";
    else if (!S_ISREG(info.st_mode))
        m_failure = "it is not a regular file";
    else if (info.st_size == 0)
        m_failure = "the file is empty";
    if (!m_failure.empty()) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    // The same file, opened afresh (an offset of its own for each reader).
    // Without /proc, the name it was given is all there is.
    m_path = "/proc/self/fd/" + std::to_string(fd);
    if (::access(m_path.c_str(), R_OK) != 0)
        m_path = name;
}

InputFile::~InputFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace xps2img
