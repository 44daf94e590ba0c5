#pragma once

// A render process's reports on its document's pages, to the supervisor.

#include "report/RenderProtocol.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace xps2img {

// What a render process tells its supervisor of the document's pages as they
// start and end; the supervisor keeps the document's log (DocumentLog.h).
// Any thread may call it; nothing here throws.
class PageLog {
public:
    using Clock = std::chrono::steady_clock;

    explicit PageLog(RenderReportPipe& supervisor)
        : m_supervisor(supervisor)
    {
    }

    // The document of pageCount pages is open: these of them are converted.
    void opened(const std::vector<int>& pages, int pageCount) noexcept;
    // A page's markup is being read: its time budget starts.
    void pageStarted(int page) noexcept;
    // The document as a whole is worked on again (the rest of its check,
    // after the pages): it has the time budget of a page.
    void documentResumed() noexcept { pageStarted(0); }
    void pageWritten(int page, const std::string& output, int width, int height,
                     Clock::time_point started) noexcept;
    void pageFailed(int page, std::string_view error, int width, int height,
                    Clock::time_point started) noexcept;
    // Why the document as a whole failed (cannot be opened, ...).
    void documentFailed(std::string_view error) noexcept;

private:
    void pageEnded(int page, bool written, std::string_view text, int width, int height,
                   Clock::time_point started) noexcept;

    RenderReportPipe& m_supervisor;
};

} // namespace xps2img
