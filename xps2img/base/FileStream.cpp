// MuPDF streams over pread on a descriptor: each stream keeps its own
// offset, so every document thread reads the one open file at once.
#include "base/FileStream.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <unistd.h>

namespace xps2img {

namespace {

constexpr char kOwnDescriptors[] = "/proc/self/fd/";

// As large as MuPDF's own file stream reads at once, times four: a zip
// reader seeks to each entry, and reads the rest of it in order.
constexpr size_t kChunk = 16384;

struct DescriptorStream {
    int fd;
    int64_t offset; // of the byte after the buffer
    unsigned char buffer[kChunk];
};

int nextChunk(fz_context* ctx, fz_stream* stream, size_t)
{
    auto* state = static_cast<DescriptorStream*>(stream->state);
    ssize_t got = 0;
    do
        got = ::pread(state->fd, state->buffer, sizeof state->buffer, state->offset);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "read error: %s", std::strerror(errno));
    stream->rp = state->buffer;
    stream->wp = state->buffer + got;
    state->offset += got;
    stream->pos = state->offset;
    if (got == 0)
        return EOF;
    return *stream->rp++;
}

void seekTo(fz_context* ctx, fz_stream* stream, int64_t offset, int whence)
{
    auto* state = static_cast<DescriptorStream*>(stream->state);
    int64_t base = 0;
    if (whence == SEEK_END) {
        // The size, from the descriptor's own offset, which no reader uses
        // (every read says where): glibc's fstat() names a path ("") to the
        // kernel, which a render process may not.
        base = ::lseek(state->fd, 0, SEEK_END);
        if (base < 0)
            fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", std::strerror(errno));
    } else if (whence == SEEK_CUR) {
        base = stream->pos - (stream->wp - stream->rp);
    }
    if (base + offset < 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek before the start of the file");
    state->offset = base + offset;
    stream->pos = state->offset;
    stream->rp = stream->wp = state->buffer;
}

void dropState(fz_context* ctx, void* state)
{
    fz_free(ctx, state);
}

// The descriptor a /proc/self/fd name stands for, or -1.
int ownDescriptor(const char* path)
{
    const size_t prefix = sizeof kOwnDescriptors - 1;
    if (std::strncmp(path, kOwnDescriptors, prefix) != 0)
        return -1;
    const char* digits = path + prefix;
    const char* end = digits + std::strlen(digits);
    int fd = -1;
    const auto [ptr, ec] = std::from_chars(digits, end, fd);
    return ec == std::errc() && ptr == end && ptr != digits ? fd : -1;
}

} // namespace

fz_stream* openDocumentStream(fz_context* ctx, const char* path)
{
    const int fd = ownDescriptor(path);
    if (fd < 0)
        return fz_open_file(ctx, path);
    auto* state = static_cast<DescriptorStream*>(fz_malloc(ctx, sizeof(DescriptorStream)));
    state->fd = fd;
    state->offset = 0;
    fz_stream* stream = fz_new_stream(ctx, state, nextChunk, dropState); // drops state on failure
    stream->seek = seekTo;
    return stream;
}

} // namespace xps2img
