/*
 * Draws a page counter that is rewritten in place on a terminal. start() sets the counts and makes
 * the line active, pageDone() counts and redraws at intervals, and finish() or interrupted() ends
 * it with a newline. Whichever of those two comes first clears the active flag, so the other then
 * does nothing. hide() and redraw() take no lock themselves, as their caller already holds the
 * stream's.
 */
#include "Progress.h"

#include <stdio.h>
#include <unistd.h>

namespace xps2img {

namespace {

// Redrawing for every page of a fast run would cost more than the pages; ten
// times a second reads as continuous.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Back to the start of the line and clear it: the line is redrawn in place.
constexpr const char* kRewind = "\r\x1b[K";

// Holds the stream's lock for a scope. The lock is recursive, so the stdio calls made under it by
// the same thread do not block.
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

} // namespace

void formatProgress(char* out, size_t size, std::string_view input, int done, int total,
                    double seconds) noexcept
{
    // A string_view need not end in a NUL, so its length goes in as the precision, which printf
    // takes as an int.
    const int length = static_cast<int>(input.size());
    const char* pages = total == 1 ? "page" : "pages";
    // 12 pages in 1.5 seconds give 8.0 pages/s; before the first page there is no rate to show.
    if (seconds > 0 && done > 0)
        std::snprintf(out, size, "%.*s: %d/%d %s, %.1f pages/s", length, input.data(), done, total,
                      pages, done / seconds);
    else
        std::snprintf(out, size, "%.*s: %d/%d %s", length, input.data(), done, total, pages);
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
    // Each page is counted even when it is not drawn: after a draw at 0 ms, a page at 40 ms only
    // counts and one at 120 ms shows both.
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

void ProgressLine::interrupted() noexcept
{
    if (!m_terminal)
        return;
    StreamLock hold(m_terminal);
    if (!m_active)
        return;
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

void ProgressLine::draw(Clock::time_point now) noexcept
{
    m_drawn = now;
    if (!m_active)
        return;
    // A fixed buffer avoids allocation; a very long input name is cut to fit, and the count after
    // it is lost.
    char text[512];
    formatProgress(text, sizeof text, m_input, m_done, m_total,
                   std::chrono::duration<double>(now - m_started).count());
    std::fputs(kRewind, m_terminal);
    std::fputs(text, m_terminal);
    std::fflush(m_terminal);
}

} // namespace xps2img
