#include "base/Posix.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace xps2img {

std::string errorText(int error)
{
    return std::strerror(error);
}

int writeAll(int fd, const void* data, size_t size) noexcept
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

} // namespace xps2img
