#include "report/Progress.h"

#include <cerrno>
#include <cstring>

#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xps2img {

namespace {

// Redrawing for every page of a fast run would cost more than the pages; ten
// times a second reads as continuous.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Back to the start of the line and clear it: the line is redrawn in place.
constexpr const char* kRewind = "\r\x1b[K";

constexpr std::string_view kEllipsis = "\u2026";

static_assert(std::atomic<bool>::is_always_lock_free, "interrupted() reads it in a signal handler");

class StreamLock {
public:
    explicit StreamLock(std::FILE* stream) noexcept
        : m_stream(stream)
    {
        ::flockfile(m_stream);
    }
    ~StreamLock() { ::funlockfile(m_stream); }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;

private:
    std::FILE* m_stream;
};

// One character of a name as the terminal shows it.
struct Glyph {
    size_t bytes = 1; // of the name
    int columns = 1;
    bool control = false; // shown as '?'
};

// The columns a code point takes: none for combining marks and zero-width
// characters, two for the wide characters of East Asian scripts (wcwidth()
// would need the user's locale, which the converter does not load).
int columnsOf(char32_t c)
{
    if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) ||
        (c >= 0xFE00 && c <= 0xFE0F))
        return 0;
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
                      (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
                      (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                      (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

// The character at the start of text (not empty). A byte that starts no
// UTF-8 sequence is one column: terminals show a replacement mark for it.
Glyph glyphAt(std::string_view text)
{
    const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    Glyph glyph;
    if (lead < 0x20 || lead == 0x7F) {
        glyph.control = true;
        return glyph;
    }
    const size_t length = lead >= 0xF8   ? 1
                          : lead >= 0xF0 ? 4
                          : lead >= 0xE0 ? 3
                          : lead >= 0xC0 ? 2
                                         : 1;
    if (length == 1 || length > text.size())
        return glyph;
    char32_t c = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return glyph;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    glyph.bytes = length;
    glyph.columns = columnsOf(c);
    return glyph;
}

// Appends to a fixed buffer, always NUL-ended; what does not fit is dropped.
class Text {
public:
    Text(char* out, size_t size) noexcept
        : m_out(out)
        , m_size(size)
    {
        if (m_size > 0)
            m_out[0] = '\0';
    }

    void append(std::string_view piece) noexcept
    {
        const size_t room = m_size > m_used + 1 ? m_size - m_used - 1 : 0;
        const size_t count = piece.size() < room ? piece.size() : room;
        std::memcpy(m_out + m_used, piece.data(), count);
        m_used += count;
        if (m_size > 0)
            m_out[m_used] = '\0';
    }

    // The glyphs of text from its start, as many as fill up to columns.
    // Returns the columns used.
    int appendFitted(std::string_view text, int columns) noexcept
    {
        int used = 0;
        while (!text.empty()) {
            const Glyph glyph = glyphAt(text);
            if (used + glyph.columns > columns)
                break;
            append(glyph.control ? std::string_view("?") : text.substr(0, glyph.bytes));
            used += glyph.columns;
            text.remove_prefix(glyph.bytes);
        }
        return used;
    }

private:
    char* m_out;
    size_t m_size;
    size_t m_used = 0;
};

int columnsOf(std::string_view text)
{
    int columns = 0;
    for (; !text.empty(); text.remove_prefix(glyphAt(text).bytes))
        columns += glyphAt(text).columns;
    return columns;
}

// The end of text that fills at most columns, starting at a character.
std::string_view endWithin(std::string_view text, int columns)
{
    int total = columnsOf(text);
    while (total > columns) {
        total -= glyphAt(text).columns;
        text.remove_prefix(glyphAt(text).bytes);
    }
    return text;
}

// The width of the terminal on fd, or 0 when it cannot tell.
int terminalColumns(int fd)
{
    struct winsize size {};
    return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool sameTerminal(std::FILE* a, std::FILE* b)
{
    struct stat first {};
    struct stat second {};
    return ::fstat(::fileno(a), &first) == 0 && ::fstat(::fileno(b), &second) == 0 &&
           S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev;
}

} // namespace

void formatProgress(char* out, size_t size, std::string_view input, int done, int total,
                    double seconds, int columns) noexcept
{
    char count[96];
    const char* pages = total == 1 ? "page" : "pages";
    if (seconds > 0 && done > 0)
        std::snprintf(count, sizeof count, ": %d/%d %s, %.1f pages/s", done, total, pages,
                      done / seconds);
    else
        std::snprintf(count, sizeof count, ": %d/%d %s", done, total, pages);
    const std::string_view tail(count);
    Text text(out, size);
    const int room = columns > 0 ? columns - 1 : 1 << 30;
    const int tailColumns = static_cast<int>(tail.size());
    const int nameColumns = columnsOf(input);
    if (nameColumns + tailColumns <= room) {
        text.appendFitted(input, nameColumns);
        text.append(tail);
    } else if (room >= tailColumns + 2) { // "…" and at least one character of the name
        text.append(kEllipsis);
        text.appendFitted(endWithin(input, room - tailColumns - 1), room);
        text.append(tail);
    } else {
        const int used = text.appendFitted(input, room);
        text.appendFitted(tail, room - used);
    }
}

ProgressLine::ProgressLine(std::FILE* terminal) noexcept
    : m_terminal(terminal)
    , m_fd(terminal ? ::fileno(terminal) : -1)
{
}

std::FILE* ProgressLine::terminalFor(std::FILE* err, bool wanted) noexcept
{
    return wanted && ::isatty(::fileno(err)) ? err : nullptr;
}

void ProgressLine::start(std::string_view input, int total) noexcept
{
    if (!m_terminal)
        return;
    StreamLock hold(m_terminal);
    m_input = input;
    m_total = total;
    m_done = 0;
    m_active = true;
    m_started = Clock::now();
    draw(m_started);
}

void ProgressLine::pageDone() noexcept
{
    if (!m_terminal)
        return;
    StreamLock hold(m_terminal);
    ++m_done;
    const Clock::time_point now = Clock::now();
    if (now - m_drawn >= kRedrawInterval)
        draw(now);
}

void ProgressLine::finish() noexcept
{
    if (!m_terminal)
        return;
    StreamLock hold(m_terminal);
    if (!m_active)
        return;
    draw(Clock::now());
    std::fputc('\n', m_terminal);
    std::fflush(m_terminal);
    m_active = false;
}

void ProgressLine::hide() noexcept
{
    if (m_terminal && m_active)
        std::fputs(kRewind, m_terminal);
}

void ProgressLine::redraw() noexcept
{
    if (m_terminal && m_active)
        draw(Clock::now());
}

ProgressLine::StepAside::StepAside(ProgressLine* line, std::FILE* out) noexcept
{
    if (!line || !line->m_terminal || !sameTerminal(out, line->m_terminal))
        return;
    m_line = line;
    ::flockfile(m_line->m_terminal);
    m_line->hide();
    std::fflush(m_line->m_terminal);
}

ProgressLine::StepAside::~StepAside()
{
    if (!m_line)
        return;
    m_line->redraw();
    ::funlockfile(m_line->m_terminal);
}

void ProgressLine::interrupted() noexcept
{
    const int savedErrno = errno; // the interrupted code may be about to read it
    if (m_active.exchange(false))
        while (::write(m_fd, "\n", 1) < 0 && errno == EINTR) {
        }
    errno = savedErrno;
}

void ProgressLine::draw(Clock::time_point now) noexcept
{
    m_drawn = now;
    if (!m_active)
        return;
    char text[1024];
    formatProgress(text, sizeof text, m_input, m_done, m_total,
                   std::chrono::duration<double>(now - m_started).count(), terminalColumns(m_fd));
    std::fputs(kRewind, m_terminal);
    std::fputs(text, m_terminal);
    std::fflush(m_terminal);
}

} // namespace xps2img
