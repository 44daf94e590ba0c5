#include "Progress.h"

#include <unistd.h>

namespace xps2img {

namespace {

// Redrawing for every page of a fast run would cost more than the pages; ten
// times a second reads as continuous.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Back to the start of the line and clear it: the line is redrawn in place.
constexpr const char* kRewind = "\r\x1b[K";

} // namespace

std::string progressText(const std::string& input, int done, int total, double seconds)
{
    std::string text = input + ": " + std::to_string(done) + "/" + std::to_string(total) +
                       (total == 1 ? " page" : " pages");
    if (seconds > 0 && done > 0) {
        char rate[48];
        std::snprintf(rate, sizeof rate, ", %.1f pages/s", done / seconds);
        text += rate;
    }
    return text;
}

ProgressLine::ProgressLine(std::FILE* terminal)
    : m_terminal(terminal)
{
}

std::FILE* ProgressLine::terminalFor(std::FILE* err, bool wanted)
{
    return wanted && ::isatty(::fileno(err)) ? err : nullptr;
}

void ProgressLine::start(const std::string& input, int total)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_input = input;
    m_total = total;
    m_done = 0;
    m_active = true;
    m_started = Clock::now();
    draw(m_started);
}

void ProgressLine::pageDone()
{
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_done;
    const Clock::time_point now = Clock::now();
    if (now - m_drawn >= kRedrawInterval)
        draw(now);
}

void ProgressLine::finish()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_active)
        return;
    draw(Clock::now());
    if (m_terminal) {
        std::fputc('\n', m_terminal);
        std::fflush(m_terminal);
    }
    m_active = false;
}

void ProgressLine::message(std::FILE* stream, const std::string& text)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const bool redraw = m_terminal && m_active;
    if (redraw)
        std::fputs(kRewind, m_terminal);
    std::fputs((text + "\n").c_str(), stream);
    std::fflush(stream);
    if (redraw)
        draw(Clock::now());
}

void ProgressLine::draw(Clock::time_point now)
{
    m_drawn = now;
    if (!m_terminal || !m_active)
        return;
    const double seconds = std::chrono::duration<double>(now - m_started).count();
    std::fputs((kRewind + progressText(m_input, m_done, m_total, seconds)).c_str(), m_terminal);
    std::fflush(m_terminal);
}

} // namespace xps2img
