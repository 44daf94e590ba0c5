#pragma once

#include "Progress.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace xps2img {

// What one document's conversion tells as its pages end: a --json line for
// every page on stdout, the progress line, and at the end the document's own
// line with the counts. Any thread may call it; nothing here throws (a line
// that cannot be made for lack of memory is left out).
class DocumentLog {
public:
    using Clock = std::chrono::steady_clock;

    // json: where the --json lines go, nullptr for none.
    DocumentLog(std::string input, std::FILE* json, ProgressLine& progress);
    DocumentLog(const DocumentLog&) = delete;
    DocumentLog& operator=(const DocumentLog&) = delete;

    // The document is open: this many pages are to be converted.
    void start(int pages) noexcept;
    void pageWritten(int page, const std::string& output, int width, int height,
                     Clock::time_point started) noexcept;
    void pageFailed(int page, std::string_view error, int width, int height,
                    Clock::time_point started) noexcept;
    // Why the document as a whole failed (cannot be opened, ...), for its line.
    void documentFailed(std::string_view error) noexcept;
    // The document's line, and the end of its progress line.
    void finish(int exitCode) noexcept;

private:
    void pageEnded(int page, std::string_view output, int width, int height,
                   Clock::time_point started, std::string_view error) noexcept;
    void put(const std::string& line) noexcept;

    const std::string m_input;
    const std::string m_name; // the file's name, for the progress line
    std::FILE* m_json;
    ProgressLine& m_progress;
    const Clock::time_point m_started = Clock::now();
    int m_pages = 0;
    std::atomic<int> m_written{0};
    std::atomic<int> m_failed{0};
    std::string m_error;
};

} // namespace xps2img
