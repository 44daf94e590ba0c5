#include "package/InputFile.h"

#include "base/Posix.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xps2img {

InputFile::InputFile(const std::string& name)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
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
