#pragma once

// What a render process tells its supervisor, on a pipe: a few fixed kinds of
// message, one frame each. The render process parses untrusted packages and may
// be anything by the time it writes, so the supervisor reads frames as
// untrusted too: a frame that does not decode ends the child as a crash would.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace xps2img {

// The page of a line that is about no document at all: it is told as it is.
constexpr int kNoFile = -1;

struct RenderMessage {
    enum class Kind : std::uint8_t {
        Line = 1,           // a message for stderr about page (0: the document, kNoFile: none)
        Opened = 2,         // the document is open: page: its page count; the pages to convert
        PageStarted = 3,    // page: its markup is being read
        PageEnded = 4,      // page: written (text: output path) or failed (text: why)
        DocumentFailed = 5, // text: why the document as a whole failed
        OutputBytes = 6,    // text: the next bytes of page's file (page 0: the PDF)
        OutputEnded = 7,    // page's file is complete: the supervisor gives it its name
    };
    Kind kind = Kind::Line;
    int page = 0;
    bool written = false;
    int width = 0;
    int height = 0;
    long long milliseconds = 0;
    std::vector<int> pages;
    std::string text;
    // OutputBytes: the file's bytes, read as they are in the reader's buffer
    // and valid until it is fed again.
    std::string_view bytes;
    // OutputBytes: how many more of the frame's bytes are still in the stream,
    // for the reader's caller to take from there before anything else.
    size_t following = 0;

    bool operator==(const RenderMessage&) const = default;
};

// The frame of one message: its length (4 bytes, little-endian), then the fields.
std::string encodeMessage(const RenderMessage& message);

// Frames from a byte stream as they arrive, in any pieces.
class RenderMessageReader {
public:
    // Frames longer than this are taken for garbage: no real message comes near.
    static constexpr size_t kMaxFrame = size_t{64} << 20;

    void feed(const char* data, size_t size);
    // Feeds it with what one read() of fd gives, up to most bytes; read()'s
    // answer (errno set when it is -1).
    ssize_t readFrom(int fd, size_t most);
    // The next message; nothing when more bytes are needed or broken(). A
    // file's bytes come as soon as the head of their frame has: the bytes
    // already read, and how many follow in the stream (following).
    std::optional<RenderMessage> next();
    // A frame that cannot be a message came: nothing more is read.
    bool broken() const { return m_broken; }
    // Bytes of a frame that has not come whole (at the end of the stream: cut off).
    bool partial() const { return m_end > m_start; }

private:
    // Room for more bytes after those not read yet, which move to the front.
    char* makeRoom(size_t more);

    std::unique_ptr<char[]> m_data; // not zeroed: a read fills it
    size_t m_capacity = 0;
    size_t m_start = 0; // where the next frame starts
    size_t m_end = 0;   // where the bytes end
    bool m_broken = false;
};

// The render process's end of the pipe; any thread may send. Nothing here
// throws, and a line or a page's end is framed without allocating, so that a
// process out of memory can still say so.
class RenderReportPipe {
public:
    explicit RenderReportPipe(int fd)
        : m_fd(fd)
    {
    }
    void send(const RenderMessage& message) noexcept;
    // A message without a page list, with text in place of its own.
    void send(const RenderMessage& head, std::string_view text) noexcept;
    void line(int page, std::string_view text) noexcept;
    // The encoded bytes of page's file, in frames of OutputBytes; false when
    // the supervisor is gone.
    bool sendBytes(int page, std::span<const std::span<const unsigned char>> pieces) noexcept;

private:
    void writeFrame(const char* data, size_t size) noexcept;
    bool writeBytesFrame(int page, std::span<const std::span<const unsigned char>> pieces,
                         size_t size) noexcept;

    int m_fd;
    std::mutex m_lock;
};

} // namespace xps2img
