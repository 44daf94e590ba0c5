#include "report/DocumentLog.h"

#include "base/Posix.h"
#include "report/JsonReport.h"

#include <cerrno>
#include <cstdio>

namespace xps2img {

void ReportStream::put(const std::string& line) noexcept
{
    if (m_error != 0)
        return;
    const ProgressLine::StepAside aside(m_progress, m_out);
    // Cleared so that a value left by an earlier call is not taken for this write's cause; a
    // failure that sets no errno is kept as EIO.
    errno = 0;
    const bool whole = std::fwrite(line.data(), 1, line.size(), m_out) == line.size() &&
                       std::fputc('\n', m_out) != EOF && std::fflush(m_out) == 0;
    if (!whole)
        m_error = errno != 0 ? errno : EIO;
}

// The name is cut from m_input, since input has been moved from by then. Without a slash, npos + 1
// wraps to 0 and the whole path is the name.
DocumentLog::DocumentLog(std::string input, ReportStream* json, int pageReportFd)
    : m_input(std::move(input))
    , m_name(m_input.substr(m_input.find_last_of('/') + 1))
    , m_json(json)
    , m_pageReportFd(pageReportFd)
{
}

void DocumentLog::showProgress(ProgressLine& line) noexcept
{
    m_progress = &line;
    if (!m_opened)
        return; // start() draws it
    line.start(m_name, m_pages);
    // Catches up with pages that ended before the line was shown: 2 written and 1 failed make
    // three steps.
    for (int i = 0; i < m_written + m_failed; ++i)
        line.pageDone();
    if (m_finished)
        line.finish();
}

void DocumentLog::start(int pages) noexcept
{
    m_pages = pages;
    m_opened = true;
    if (m_progress)
        m_progress->start(m_name, pages);
}

void DocumentLog::warning(int page, std::string_view text) noexcept
{
    if (!m_json)
        return;
    try {
        m_warnings[page].emplace_back(text);
    } catch (...) { // out of memory: the warning is on stderr all the same
    }
}

void DocumentLog::pageWritten(int page, const std::string& output, int width, int height,
                              long long milliseconds) noexcept
{
    ++m_written;
    // The empty error is what makes pageJson write "ok":true.
    pageEnded(page, output, width, height, milliseconds, {});
}

void DocumentLog::pageFailed(int page, std::string_view error, int width, int height,
                             long long milliseconds) noexcept
{
    ++m_failed;
    pageEnded(page, {}, width, height, milliseconds, error);
}

void DocumentLog::pageEnded(int page, std::string_view output, int width, int height,
                            long long milliseconds, std::string_view error) noexcept
{
    if (m_progress)
        m_progress->pageDone();
    tellPageReport();
    if (!m_json)
        return;
    try {
        PageRecord record;
        record.input = m_input;
        record.page = page;
        record.output = output;
        record.width = width;
        record.height = height;
        record.milliseconds = milliseconds;
        record.error = error;
        // Taken out of the map, so it holds only warnings of pages still to end.
        if (const auto warned = m_warnings.find(page); warned != m_warnings.end()) {
            record.warnings = std::move(warned->second);
            m_warnings.erase(warned);
        }
        m_json->put(pageJson(record));
    } catch (...) { // out of memory: the page's end is told on stderr or by its file
    }
}

// "page 3 12": the window draws how far the document is from these lines.
void DocumentLog::tellPageReport() noexcept
{
    if (m_pageReportFd < 0)
        return;
    char line[64];
    const int size =
        std::snprintf(line, sizeof line, "page %d %d\n", m_written + m_failed, m_pages);
    if (size > 0 && writeAll(m_pageReportFd, line, static_cast<size_t>(size)) != 0)
        m_pageReportFd = -1; // no one reads them any more
}

void DocumentLog::documentFailed(std::string_view error) noexcept
{
    try {
        // The first reason stays; later ones are dropped.
        if (m_error.empty())
            m_error = error;
    } catch (...) {
    }
}

void DocumentLog::documentWarning(std::string_view text) noexcept
{
    if (!m_json)
        return;
    try {
        m_documentWarnings.emplace_back(text);
    } catch (...) { // out of memory: the warning is on stderr all the same
    }
}

void DocumentLog::finish(int exitCode) noexcept
{
    m_finished = true;
    if (m_progress)
        m_progress->finish();
    if (!m_json)
        return;
    try {
        DocumentRecord record;
        record.input = m_input;
        record.pages = m_pages;
        record.written = m_written;
        record.failed = m_failed;
        record.milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_started).count();
        record.exitCode = exitCode;
        record.error = m_error;
        record.warnings = m_documentWarnings;
        m_json->put(documentJson(record));
    } catch (...) {
    }
}

} // namespace xps2img
