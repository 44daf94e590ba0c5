/*
 * Keeps the running result of one document and turns each page's end into a progress step and, if
 * a JSON stream was given, a line on it. Successes and failures are counted separately and then
 * share pageEnded(). The counts are atomic because pages may end on several threads; finish()
 * belongs after the last of them, or its record would miss pages.
 */
#include "DocumentLog.h"

#include "JsonReport.h"

#include <stdio.h>

namespace xps2img {

namespace {

long long millisecondsSince(DocumentLog::Clock::time_point started)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(DocumentLog::Clock::now() -
                                                                 started)
        .count();
}

} // namespace

// Without a slash find_last_of() gives npos, and adding 1 wraps to 0, so the whole input is the
// name; "dir/a.xps" gives "a.xps". The name is cut from m_input because the parameter has already
// been moved from.
DocumentLog::DocumentLog(std::string input, std::FILE* json, ProgressLine& progress)
    : m_input(std::move(input))
    , m_name(m_input.substr(m_input.find_last_of('/') + 1))
    , m_json(json)
    , m_progress(progress)
{
}

void DocumentLog::start(int pages) noexcept
{
    m_pages = pages;
    m_progress.start(m_name, pages);
}

void DocumentLog::pageWritten(int page, const std::string& output, int width, int height,
                              Clock::time_point started) noexcept
{
    ++m_written;
    pageEnded(page, output, width, height, started, {});
}

void DocumentLog::pageFailed(int page, std::string_view error, int width, int height,
                             Clock::time_point started) noexcept
{
    ++m_failed;
    pageEnded(page, {}, width, height, started, error);
}

void DocumentLog::pageEnded(int page, std::string_view output, int width, int height,
                            Clock::time_point started, std::string_view error) noexcept
{
    m_progress.pageDone();
    if (!m_json)
        return;
    try {
        PageRecord record;
        record.input = m_input;
        record.page = page;
        record.output = output;
        record.width = width;
        record.height = height;
        record.milliseconds = millisecondsSince(started);
        record.error = error;
        put(pageJson(record));
    } catch (...) { // out of memory: the page's end is told on stderr or by its file
    }
}

void DocumentLog::documentFailed(std::string_view error) noexcept
{
    try {
        // The first error is kept, and later ones do not replace it.
        if (m_error.empty())
            m_error = error;
    } catch (...) {
    }
}

void DocumentLog::finish(int exitCode) noexcept
{
    m_progress.finish();
    if (!m_json)
        return;
    try {
        DocumentRecord record;
        record.input = m_input;
        record.pages = m_pages;
        record.written = m_written;
        record.failed = m_failed;
        // Counted from construction, not from start(), so the time before the page count was known
        // is included.
        record.milliseconds = millisecondsSince(m_started);
        record.exitCode = exitCode;
        record.error = m_error;
        put(documentJson(record));
    } catch (...) {
    }
}

// One whole line at a time, whichever thread ends a page, and at once: a
// script reads the stream as it comes.
void DocumentLog::put(const std::string& line) noexcept
{
    ::flockfile(m_json);
    // The text and its newline are two writes, which the lock keeps together.
    std::fwrite(line.data(), 1, line.size(), m_json);
    std::fputc('\n', m_json);
    std::fflush(m_json);
    ::funlockfile(m_json);
}

} // namespace xps2img
