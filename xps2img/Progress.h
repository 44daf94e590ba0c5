#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string_view>

namespace xps2img {

// "report.xps: 12/40 pages, 8.3 pages/s": the text of the progress line after
// `done` of `total` pages in `seconds`, into out (always ended by a NUL).
void formatProgress(char* out, size_t size, std::string_view input, int done, int total,
                    double seconds) noexcept;

// One updating line per document on a terminal: pages done of total and pages
// per second. Off (draws nothing) when its stream is not a terminal or the user
// asked for --no-progress, so scripts and logs never see it. Any thread may
// call it; it holds the stream's own lock (flockfile) while it draws, the lock
// the Reporter holds while it writes a message, so the two never tear each
// other's lines. Nothing here allocates or throws.
class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    // terminal: where the line is drawn, or nullptr for none.
    explicit ProgressLine(std::FILE* terminal) noexcept
        : m_terminal(terminal)
    {
    }

    // err when it is a terminal and progress is wanted, else nullptr.
    static std::FILE* terminalFor(std::FILE* err, bool wanted) noexcept;

    bool shown() const { return m_terminal != nullptr; }

    // input must stay valid until finish().
    void start(std::string_view input, int total) noexcept;
    void pageDone() noexcept;
    // Draws the final count and ends the line, so the next document gets its own.
    void finish() noexcept;

    // The run was interrupted: the line is ended where it stands, so that the
    // shell's prompt starts on a line of its own.
    void interrupted() noexcept;

    // Around a message line of the terminal's stream, with its lock held:
    // the progress line is taken away, and drawn again below the message.
    void hide() noexcept;
    void redraw() noexcept;

private:
    void draw(Clock::time_point now) noexcept; // the stream's lock held

    std::FILE* m_terminal;
    std::string_view m_input;
    int m_total = 0;
    int m_done = 0;
    bool m_active = false;
    Clock::time_point m_started;
    Clock::time_point m_drawn;
};

} // namespace xps2img
