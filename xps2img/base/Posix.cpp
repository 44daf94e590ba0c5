/*
 * Turns errno values into text and repeats writes until the last byte is out or an error other
 * than EINTR comes back. The writeAll for pieces keeps a list of what is left and shortens it as
 * the kernel takes bytes. After an error, part of the data may already be written.
 */
#include "base/Posix.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <sys/uio.h>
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

int writeAll(int fd, std::span<const std::span<const unsigned char>> pieces) noexcept
{
    std::vector<iovec> left;
    try {
        // Reserving up front means the push_back calls below need no memory; an exception from
        // them would end the program, as the function is noexcept.
        left.reserve(pieces.size());
    } catch (...) {
        return ENOMEM;
    }
    for (const std::span<const unsigned char> piece : pieces)
        if (!piece.empty()) // writev reads the base of an empty piece all the same
            left.push_back({const_cast<unsigned char*>(piece.data()), piece.size()});
    for (size_t first = 0; first < left.size();) {
        // writev refuses more than IOV_MAX entries, so a longer list takes several calls.
        const int count = static_cast<int>(std::min<size_t>(left.size() - first, IOV_MAX));
        ssize_t written = ::writev(fd, left.data() + first, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // Past the pieces written whole, into the one written in part.
        for (; first < left.size() && static_cast<size_t>(written) >= left[first].iov_len; ++first)
            written -= static_cast<ssize_t>(left[first].iov_len);
        if (written > 0) {
            // With pieces of 10 and 20 bytes and 15 written, the loop above passes the first and
            // leaves 5, so the second now starts at its byte 5 with 15 to go.
            left[first].iov_base = static_cast<char*>(left[first].iov_base) + written;
            left[first].iov_len -= static_cast<size_t>(written);
        }
    }
    return 0;
}

} // namespace xps2img
