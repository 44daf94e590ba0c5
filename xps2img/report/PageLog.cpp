#include "report/PageLog.h"

#include <new>

namespace xps2img {

void PageLog::opened(const std::vector<int>& pages, int pageCount) noexcept
{
    try {
        RenderMessage message;
        message.kind = RenderMessage::Kind::Opened;
        message.page = pageCount;
        message.pages = pages;
        m_supervisor.send(message);
    } catch (const std::bad_alloc&) { // the supervisor takes the silence for a crash
    }
}

void PageLog::pageStarted(int page) noexcept
{
    RenderMessage message;
    message.kind = RenderMessage::Kind::PageStarted;
    message.page = page;
    m_supervisor.send(message);
}

void PageLog::pageWritten(int page, const std::string& output, int width, int height,
                          Clock::time_point started) noexcept
{
    pageEnded(page, true, output, width, height, started);
}

void PageLog::pageFailed(int page, std::string_view error, int width, int height,
                         Clock::time_point started) noexcept
{
    pageEnded(page, false, error, width, height, started);
}

void PageLog::documentFailed(std::string_view error) noexcept
{
    RenderMessage message;
    message.kind = RenderMessage::Kind::DocumentFailed;
    m_supervisor.send(message, error);
}

void PageLog::pageEnded(int page, bool written, std::string_view text, int width, int height,
                        Clock::time_point started) noexcept
{
    RenderMessage message;
    message.kind = RenderMessage::Kind::PageEnded;
    message.page = page;
    message.written = written;
    message.width = width;
    message.height = height;
    // Whole milliseconds, rounded down: 1999.7 ms is sent as 1999.
    message.milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    m_supervisor.send(message, text);
}

} // namespace xps2img
