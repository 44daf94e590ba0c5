#pragma once

// What the supervisor tells of each document: --json lines, the progress
// line, the window's page report.

#include "report/Progress.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace xps2img {

// The --json report: whole lines on a stream, and whether they all got there.
class ReportStream {
public:
    // progress: the progress line, which steps aside when out is its terminal too.
    ReportStream(std::FILE* out, ProgressLine* progress)
        : m_out(out)
        , m_progress(progress)
    {
    }
    // One whole line at once: a script reads the stream as it comes. After a
    // failed write nothing more is tried.
    void put(const std::string& line) noexcept;
    // The errno of the write that failed, or 0.
    int error() const { return m_error; }

private:
    std::FILE* m_out;
    ProgressLine* m_progress;
    int m_error = 0;
};

// What the supervisor tells of one document as its pages end: a --json line
// for every page, the progress line, a "page DONE TOTAL" line on the page
// report descriptor (for the window), and at the end the document's own line
// with the counts. Nothing here throws (a line that cannot be made for lack of
// memory is left out).
class DocumentLog {
public:
    // json: where the --json lines go, nullptr for none; pageReportFd: -1 for none.
    DocumentLog(std::string input, ReportStream* json, int pageReportFd = -1);
    DocumentLog(const DocumentLog&) = delete;
    DocumentLog& operator=(const DocumentLog&) = delete;

    // The progress line is this document's from now on: it shows how far the
    // document is, and its end when it has ended already.
    void showProgress(ProgressLine& line) noexcept;
    // The document is open: this many pages are to be converted.
    void start(int pages) noexcept;
    // A warning about a page that has not ended yet, for its --json line.
    void warning(int page, std::string_view text) noexcept;
    void pageWritten(int page, const std::string& output, int width, int height,
                     long long milliseconds) noexcept;
    void pageFailed(int page, std::string_view error, int width, int height,
                    long long milliseconds) noexcept;
    // Why the document as a whole failed (cannot be opened, ...), for its line.
    void documentFailed(std::string_view error) noexcept;
    // What went wrong with the document as a whole that failed no page, for
    // its line.
    void documentWarning(std::string_view text) noexcept;
    // The document's line, and the end of its progress line.
    void finish(int exitCode) noexcept;

    const std::string& input() const { return m_input; }

private:
    void pageEnded(int page, std::string_view output, int width, int height, long long milliseconds,
                   std::string_view error) noexcept;
    void tellPageReport() noexcept;

    using Clock = std::chrono::steady_clock;
    const std::string m_input;
    const std::string m_name; // the file's name, for the progress line
    ReportStream* m_json;
    ProgressLine* m_progress = nullptr;
    int m_pageReportFd;
    const Clock::time_point m_started = Clock::now();
    int m_pages = 0;
    int m_written = 0;
    int m_failed = 0;
    bool m_opened = false;
    bool m_finished = false;
    std::string m_error;
    std::vector<std::string> m_documentWarnings;
    std::map<int, std::vector<std::string>> m_warnings; // of pages not ended yet
};

} // namespace xps2img
