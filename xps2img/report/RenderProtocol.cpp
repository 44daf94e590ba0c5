#include "report/RenderProtocol.h"

#include "base/Posix.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include <unistd.h>

namespace xps2img {

namespace {

// Longer texts are cut: a line is for a person, and a frame of a page's end
// must fit on the stack.
constexpr size_t kMaxText = 8192;

// An output frame takes the bytes of this many of the encoder's buffers.
constexpr size_t kMaxPieces = 64;

// The kind and fixed fields of a frame, after its length: an OutputBytes
// frame's bytes follow them.
constexpr size_t kBytesHead = 1 + 8 * 6;

// Writes the frame into any byte sink with push(const char*, size_t).
template <class Sink>
void encodeInto(const RenderMessage& message, std::string_view fullText, Sink& sink)
{
    // Eight bytes, lowest first, whatever the machine's byte order. A negative value goes as two's
    // complement: -1 becomes eight 0xff bytes, and Fields::number() turns them back into -1.
    auto number = [&](long long value) {
        unsigned char bytes[8];
        auto bits = static_cast<unsigned long long>(value);
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(bits & 0xff);
            bits >>= 8;
        }
        sink.push(reinterpret_cast<const char*>(bytes), sizeof bytes);
    };
    const std::string_view text = fullText.substr(0, kMaxText);
    // Counts what follows the four length bytes: the kind, six numbers, the pages and the text.
    // With no pages and a text of 5 bytes it is 1 + 48 + 5 = 54, so the whole frame takes 58
    // bytes.
    const size_t length = 1 + 8 * (6 + message.pages.size()) + text.size();
    unsigned char head[5];
    for (int i = 0; i < 4; ++i)
        head[i] = static_cast<unsigned char>(length >> (8 * i));
    head[4] = static_cast<unsigned char>(message.kind);
    sink.push(reinterpret_cast<const char*>(head), sizeof head);
    number(message.page);
    number(message.written ? 1 : 0);
    number(message.width);
    number(message.height);
    number(message.milliseconds);
    number(static_cast<long long>(message.pages.size()));
    for (int page : message.pages)
        number(page);
    // The text needs no length of its own: it is whatever the frame holds after the pages.
    sink.push(text.data(), text.size());
}

struct StringSink {
    std::string bytes;
    void push(const char* data, size_t size) { bytes.append(data, size); }
};

struct FixedSink {
    char* data;
    size_t size = 0;
    void push(const char* from, size_t count)
    {
        if (count == 0) // an empty text may have no address
            return;
        std::memcpy(data + size, from, count);
        size += count;
    }
};

// Reads the fields of a frame's body; false once it runs past the end.
class Fields {
public:
    Fields(const char* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    bool number(long long& value)
    {
        if (m_size - m_at < 8)
            return false;
        unsigned long long bits = 0;
        for (int i = 7; i >= 0; --i)
            bits = bits << 8 | static_cast<unsigned char>(m_data[m_at + size_t(i)]);
        value = static_cast<long long>(bits);
        m_at += 8;
        return true;
    }
    bool integer(int& value)
    {
        long long wide = 0;
        if (!number(wide) || wide < std::numeric_limits<int>::min() ||
            wide > std::numeric_limits<int>::max())
            return false;
        value = static_cast<int>(wide);
        return true;
    }
    std::string_view rest() const { return std::string_view(m_data + m_at, m_size - m_at); }
    size_t left() const { return m_size - m_at; }

private:
    const char* m_data;
    size_t m_size;
    size_t m_at = 0;
};

std::optional<RenderMessage> decodeBody(const char* data, size_t size)
{
    if (size < 1)
        return std::nullopt;
    const auto kind = static_cast<RenderMessage::Kind>(static_cast<unsigned char>(data[0]));
    if (kind < RenderMessage::Kind::Line || kind > RenderMessage::Kind::OutputEnded)
        return std::nullopt;
    RenderMessage message;
    message.kind = kind;
    Fields fields(data + 1, size - 1);
    int written = 0;
    long long count = 0;
    if (!fields.integer(message.page) || !fields.integer(written) ||
        !fields.integer(message.width) || !fields.integer(message.height) ||
        !fields.number(message.milliseconds) || !fields.number(count) || count < 0 ||
        static_cast<size_t>(count) > fields.left() / 8)
        return std::nullopt;
    message.written = written != 0;
    message.pages.resize(static_cast<size_t>(count));
    for (int& page : message.pages)
        if (!fields.integer(page))
            return std::nullopt;
    if (kind == RenderMessage::Kind::OutputBytes)
        message.bytes = fields.rest(); // the file's bytes: not copied
    else
        message.text = fields.rest();
    return message;
}

} // namespace

std::string encodeMessage(const RenderMessage& message)
{
    StringSink sink;
    encodeInto(message, message.text, sink);
    // A member of a local is not moved implicitly; without std::move the bytes would be copied.
    return std::move(sink.bytes);
}

char* RenderMessageReader::makeRoom(size_t more)
{
    // What was read already goes once per feed, not once per message: a read
    // may bring thousands of them.
    if (m_start > 0) {
        std::memmove(m_data.get(), m_data.get() + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
    }
    if (m_end + more > m_capacity) {
        const size_t capacity = std::max(m_capacity * 2, m_end + more);
        std::unique_ptr<char[]> data(new char[capacity]);
        if (m_end > 0)
            std::memcpy(data.get(), m_data.get(), m_end);
        m_data = std::move(data);
        m_capacity = capacity;
    }
    return m_data.get() + m_end;
}

void RenderMessageReader::feed(const char* data, size_t size)
{
    if (m_broken)
        return;
    if (size == 0)
        return;
    std::memcpy(makeRoom(size), data, size);
    m_end += size;
}

ssize_t RenderMessageReader::readFrom(int fd, size_t most)
{
    char* room = makeRoom(most);
    const ssize_t got = ::read(fd, room, most);
    if (got > 0 && !m_broken)
        m_end += static_cast<size_t>(got);
    return got;
}

std::optional<RenderMessage> RenderMessageReader::next()
{
    const size_t left = m_end - m_start;
    if (m_broken || left < 4)
        return std::nullopt;
    const char* frame = m_data.get() + m_start;
    size_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = length << 8 | static_cast<unsigned char>(frame[i]);
    if (length == 0 || length > kMaxFrame) {
        m_broken = true;
        return std::nullopt;
    }
    const size_t here = std::min(left - 4, length);
    if (here < length &&
        !(here >= kBytesHead && static_cast<unsigned char>(frame[4]) ==
                                    static_cast<unsigned char>(RenderMessage::Kind::OutputBytes)))
        return std::nullopt;
    std::optional<RenderMessage> message = decodeBody(frame + 4, here);
    if (!message || (here < length && !message->pages.empty())) {
        m_broken = true;
        return std::nullopt;
    }
    message->following = length - here;
    m_start += 4 + here;
    return message;
}

void RenderReportPipe::send(const RenderMessage& message) noexcept
{
    send(message, message.text);
}

void RenderReportPipe::line(int page, std::string_view text) noexcept
{
    RenderMessage message;
    message.kind = RenderMessage::Kind::Line;
    message.page = page;
    send(message, text);
}

// Lines and page ends (no page list, text cut to kMaxText) are framed on the
// stack; only a document's list of pages needs the heap.
void RenderReportPipe::send(const RenderMessage& head, std::string_view text) noexcept
{
    // The largest frame without pages is 4 + 1 + 48 + 8192 = 8245 bytes, and the buffer has 8320.
    // A new fixed field must still fit in the spare 128.
    char frame[kMaxText + 128];
    if (head.pages.empty()) {
        FixedSink sink{frame};
        encodeInto(head, text, sink);
        writeFrame(frame, sink.size);
        return;
    }
    // The frame is built whole before anything is written, so running out of memory leaves no half
    // frame in the pipe.
    try {
        StringSink sink;
        encodeInto(head, text, sink);
        writeFrame(sink.bytes.data(), sink.bytes.size());
    } catch (const std::bad_alloc&) { // the supervisor takes a missing frame for a crash
    }
}

void RenderReportPipe::writeFrame(const char* data, size_t size) noexcept
{
    // Held for the whole frame: a pipe may interleave large writes from several threads, and the
    // reader could not find the next frame's start again.
    std::lock_guard guard(m_lock);
    writeAll(m_fd, data, size); // a supervisor that is gone hears nothing
}

// The bytes go straight from the encoder's buffers into the pipe, a frame
// for at most kBytesPerFrame of them, each frame whole between the other
// threads' messages.
bool RenderReportPipe::sendBytes(int page,
                                 std::span<const std::span<const unsigned char>> pieces) noexcept
{
    constexpr size_t kBytesPerFrame = size_t{4} << 20;
    std::span<const unsigned char> frame[kMaxPieces];
    size_t count = 0;
    size_t size = 0;
    for (std::span<const unsigned char> piece : pieces) {
        while (!piece.empty()) {
            const size_t take = std::min(piece.size(), kBytesPerFrame - size);
            frame[count++] = piece.first(take);
            size += take;
            piece = piece.subspan(take);
            if (size == kBytesPerFrame || count == kMaxPieces) {
                if (!writeBytesFrame(page, {frame, count}, size))
                    return false;
                count = 0;
                size = 0;
            }
        }
    }
    return count == 0 || writeBytesFrame(page, {frame, count}, size);
}

bool RenderReportPipe::writeBytesFrame(int page,
                                       std::span<const std::span<const unsigned char>> pieces,
                                       size_t size) noexcept
{
    RenderMessage head;
    head.kind = RenderMessage::Kind::OutputBytes;
    head.page = page;
    char frame[128];
    FixedSink sink{frame};
    encodeInto(head, {}, sink);
    // The frame's length counts the bytes that follow its head.
    const size_t length = sink.size - 4 + size;
    for (int i = 0; i < 4; ++i)
        frame[i] = static_cast<char>(length >> (8 * i));
    std::span<const unsigned char> all[kMaxPieces + 1];
    all[0] = {reinterpret_cast<const unsigned char*>(frame), sink.size};
    std::copy(pieces.begin(), pieces.end(), all + 1);
    std::lock_guard guard(m_lock);
    return writeAll(m_fd, {all, pieces.size() + 1}) == 0;
}

} // namespace xps2img
