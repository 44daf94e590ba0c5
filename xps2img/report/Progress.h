#pragma once

// The progress line on a terminal, and its text.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string_view>

namespace xps2img {

// "report.xps: 12/40 pages, 8.3 pages/s": the text of the progress line after
// `done` of `total` pages in `seconds`, into out (always ended by a NUL).
// columns > 0: the text is fitted into that many columns of the terminal
// less one (a line that reaches the last column wraps on some terminals):
// a long name loses its start, shown as "…"; a line too narrow even for the
// count is cut at its end. A control character of the name shows as '?'.
void formatProgress(char* out, size_t size, std::string_view input, int done, int total,
                    double seconds, int columns = 0) noexcept;

// One updating line per document on a terminal: pages done of total and pages
// per second, fitted to the terminal's width. Off (draws nothing) when its
// stream is not a terminal or the user asked for --no-progress, so scripts and
// logs never see it. Any thread may call it; it holds the stream's own lock
// (flockfile) while it draws, the lock the Reporter holds while it writes a
// message, so the two never tear each other's lines. Nothing here allocates
// or throws.
class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    // terminal: where the line is drawn, or nullptr for none.
    explicit ProgressLine(std::FILE* terminal) noexcept;

    // err when it is a terminal and progress is wanted, else nullptr.
    static std::FILE* terminalFor(std::FILE* err, bool wanted) noexcept;

    bool shown() const { return m_terminal != nullptr; }

    // input must stay valid until finish().
    void start(std::string_view input, int total) noexcept;
    void pageDone() noexcept;
    // Draws the final count and ends the line, so the next document gets its own.
    void finish() noexcept;

    // Around a message line of the terminal's stream, with its lock held:
    // the progress line is taken away, and drawn again below the message.
    void hide() noexcept;
    void redraw() noexcept;

    // Held while a line is written to out (the --json report): when out shows
    // on the progress line's terminal as well, the line is taken away first
    // and drawn again below once the report's line is out, so the two never
    // share a line; otherwise it does nothing. line may be nullptr.
    class StepAside {
    public:
        StepAside(ProgressLine* line, std::FILE* out) noexcept;
        ~StepAside();
        StepAside(const StepAside&) = delete;
        StepAside& operator=(const StepAside&) = delete;

    private:
        ProgressLine* m_line = nullptr; // set when it stepped aside
    };

    // The run was interrupted: the line is ended where it stands, so that the
    // shell's prompt starts on a line of its own. Safe in a signal handler as
    // well: it only calls write(2) and takes no lock. Once ended, finish()
    // adds nothing.
    void interrupted() noexcept;

private:
    void draw(Clock::time_point now) noexcept; // the stream's lock held

    std::FILE* m_terminal;
    int m_fd; // m_terminal's, for interrupted()
    std::string_view m_input;
    int m_total = 0;
    int m_done = 0;
    std::atomic<bool> m_active = false; // a line is drawn and not yet ended
    Clock::time_point m_started;
    Clock::time_point m_drawn;
};

} // namespace xps2img
