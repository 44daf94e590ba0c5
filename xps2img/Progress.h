#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace xps2img {

// "report.xps: 12/40 pages, 8.3 pages/s": the text of the progress line after
// `done` of `total` pages in `seconds`.
std::string progressText(const std::string& input, int done, int total, double seconds);

// One updating line per document on a terminal: pages done of total and pages
// per second. Off (draws nothing) when its stream is not a terminal or the user
// asked for --no-progress, so scripts and logs never see it. Every method may
// be called from any thread.
class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    // terminal: where the line is drawn, or nullptr for none.
    explicit ProgressLine(std::FILE* terminal);

    // err when it is a terminal and progress is wanted, else nullptr.
    static std::FILE* terminalFor(std::FILE* err, bool wanted);

    bool shown() const { return m_terminal != nullptr; }

    void start(const std::string& input, int total);
    void pageDone();
    // Draws the final count and ends the line, so the next document gets its own.
    void finish();
    // A message line of its own (an error), printed above the progress line
    // instead of through it. Works whether or not the line is shown.
    void message(std::FILE* stream, const std::string& text);

private:
    void draw(Clock::time_point now); // m_lock held

    std::mutex m_lock;
    std::FILE* m_terminal;
    std::string m_input;
    int m_total = 0;
    int m_done = 0;
    bool m_active = false;
    Clock::time_point m_started;
    Clock::time_point m_drawn;
};

} // namespace xps2img
