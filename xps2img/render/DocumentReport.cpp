// What a document's render processes say, and each way one can end, turned
// into the document's lines and log: the words for a crash, a timeout, the
// sandbox or the memory budget, and what becomes of the pages it had, failed
// or handed to a fresh process.
#include "render/DocumentReport.h"

#include "render/RenderProcess.h"
#include "render/Spread.h"

#include <algorithm>
#include <chrono>

#include <sys/wait.h>

namespace xps2img {

namespace {

// Render processes that die in a row without ending a page: then the
// document's remaining pages are failed, not tried again for ever.
constexpr int kMaxFruitless = 2;

} // namespace

std::string describeEnd(const Child& child, Child::Stop stop, int pageTimeout)
{
    switch (stop) {
    case Child::Stop::Timeout:
        return "stopped after " + std::to_string(pageTimeout) + " s";
    case Child::Stop::Garbled:
        return "the renderer sent a report that cannot be read";
    case Child::Stop::None:
        break;
    }
    if (WIFSIGNALED(child.status)) {
        const int signal = WTERMSIG(child.status);
        if (signal == SIGSYS)
            return "the renderer was stopped by its sandbox (SIGSYS)";
        return "the renderer crashed (" + signalName(signal) + ")";
    }
    const int code = WEXITSTATUS(child.status);
    if (code == kRenderOutOfMemory)
        return "over the memory budget of " + std::to_string(child.memory >> 20) + " MB";
    if (child.reader.partial() || code > ExitCannotWrite)
        return "the renderer ended unexpectedly (exit code " + std::to_string(code) + ")";
    return {};
}

void requeueUnstarted(const Child& child, SupervisedDocument& document)
{
    const std::vector<int>& assigned =
        child.assigned.empty() && child.spreadSlot < 0 ? document.pages : child.assigned;
    for (int page : assigned)
        if (!document.ended.count(page) && !child.inFlight.count(page))
            document.retry.push_back(page);
    std::sort(document.retry.begin(), document.retry.end());
    document.retry.erase(std::unique(document.retry.begin(), document.retry.end()),
                         document.retry.end());
}

void shareOut(SupervisedDocument& document, size_t index, std::list<Child>& children)
{
    const size_t count = document.pages.size();
    const int processes = spreadProcesses(document.spreadThreads, count);
    for (Child& child : children)
        if (child.document == index && child.spreadSlot >= 0) {
            child.assigned = spreadPages(document.pages, processes, child.spreadSlot);
            child.threads =
                child.assigned.empty()
                    ? 0
                    : spreadThreads(document.spreadThreads, processes, child.spreadSlot, count);
        }
    for (int slot : document.lostShares)
        for (int page : spreadPages(document.pages, processes, slot))
            document.retry.push_back(page);
    std::sort(document.retry.begin(), document.retry.end());
    document.lostShares.clear();
}

void shareLeft(const Child& child, SupervisedDocument& document)
{
    if (child.spreadSlot < 0 || !child.inFlight.count(0))
        return;
    if (document.opened)
        requeueUnstarted(child, document);
    else
        document.lostShares.push_back(child.spreadSlot);
}

void DocumentReport::handle(Child& child, SupervisedDocument& document,
                            const RenderMessage& message)
{
    using Kind = RenderMessage::Kind;
    switch (message.kind) {
    case Kind::Line:
        if (message.page == kNoFile) {
            m_reporter.line({message.text});
            return;
        }
        // A page that has ended was told of already: a fresh process that
        // draws it again (-f pdf writes the whole file again) says no more.
        // Nor does one that draws again a page that had not ended, nor one of
        // the processes a document is spread over that finds in its parts
        // what another has told.
        if (message.page >= 0 && (document.ended.count(message.page) ||
                                  !document.told[message.page].insert(message.text).second))
            return;
        m_reporter.about(document.input, std::max(0, message.page), {message.text});
        if (message.page > 0 && message.text.rfind("warning: ", 0) == 0)
            document.log->warning(message.page, std::string_view(message.text).substr(9));
        return;
    case Kind::Opened:
        child.inFlight.erase(0);
        if (!document.opened) {
            document.opened = true;
            document.pages = message.pages;
            document.log->start(static_cast<int>(message.pages.size()));
        }
        return;
    case Kind::PageStarted:
        if (!document.ended.count(message.page))
            child.inFlight[message.page] = std::chrono::steady_clock::now();
        return;
    case Kind::PageEnded:
        child.inFlight.erase(message.page);
        document.told.erase(message.page);
        if (!document.ended.insert(message.page).second)
            return; // told already
        child.endedAPage = true;
        if (message.written) {
            document.log->pageWritten(message.page, message.text, message.width, message.height,
                                      message.milliseconds);
        } else {
            document.worst = std::max<int>(document.worst, ExitPagesFailed);
            document.log->pageFailed(message.page, message.text, message.width, message.height,
                                     message.milliseconds);
        }
        return;
    case Kind::DocumentFailed:
        document.failure = message.text;
        document.log->documentFailed(message.text);
        return;
    }
}

// With several pages in flight, the culprit is not known: each of them is
// tried again alone.
void DocumentReport::fault(Child& child, SupervisedDocument& document, const std::string& cause)
{
    if (!document.opened) {
        // Another process of the spread may still open it: this one's share
        // then goes to a fresh process.
        if (child.spreadSlot >= 0 && document.running > 0) {
            document.lostShares.push_back(child.spreadSlot);
            return;
        }
        failDocument(document, "cannot open the document: " + cause);
        return;
    }
    child.inFlight.erase(0);  // opened before, by this process or another
    std::vector<int> pending; // in flight, not failed for their time already
    for (const auto& [page, since] : child.inFlight)
        if (!document.ended.count(page))
            pending.push_back(page);
    if (m_format == Format::Pdf) {
        againWithBlanks(child, document, pending, cause);
        return;
    }
    for (int page : pending) {
        if (child.late.count(page))
            document.isolated.push_back(page);
        else if (child.stop == Child::Stop::Timeout)
            document.retry.push_back(page);
        else if (child.alone || pending.size() == 1)
            failPage(document, page, cause);
        else
            document.isolated.push_back(page);
    }
    requeueUnstarted(child, document);
    const bool progress = child.endedAPage || !child.inFlight.empty();
    document.fruitless = progress ? 0 : document.fruitless + 1;
    if (document.fruitless >= kMaxFruitless) {
        for (int page : document.retry)
            failPage(document, page, cause);
        document.retry.clear();
    }
}

// The pages it was on fail and become blank pages of the PDF, which a fresh
// process writes whole again (the pages that ended before are drawn again;
// they were told already).
void DocumentReport::againWithBlanks(const Child& child, SupervisedDocument& document,
                                     const std::vector<int>& pending, const std::string& cause)
{
    for (int page : pending) {
        failPage(document, page, cause);
        document.blank.push_back(page);
    }
    if (child.overdue)
        document.blank.push_back(*child.overdue);
    std::sort(document.blank.begin(), document.blank.end());
    document.blank.erase(std::unique(document.blank.begin(), document.blank.end()),
                         document.blank.end());
    const bool progress = !pending.empty() || child.overdue;
    document.fruitless = progress ? 0 : document.fruitless + 1;
    if (document.fruitless >= kMaxFruitless) {
        failDocument(document, "cannot write the PDF: " + cause);
        return;
    }
    document.again = true;
}

void DocumentReport::abandon(SupervisedDocument& document, const std::string& pages,
                             const std::string& cause)
{
    if (!document.opened) {
        failDocument(document, cause);
        return;
    }
    for (const PageSpan& span : parsePageList(pages))
        for (int page = span.first; page <= span.last; ++page)
            failPage(document, page, cause);
}

void DocumentReport::failDocument(SupervisedDocument& document, const std::string& text)
{
    m_reporter.about(document.input, 0, {text});
    document.log->documentFailed(text);
    document.worst = std::max<int>(document.worst, ExitCannotOpen);
}

void DocumentReport::failPage(SupervisedDocument& document, int page, std::string_view cause)
{
    document.worst = std::max<int>(document.worst, ExitPagesFailed);
    if (!document.ended.insert(page).second)
        return;
    m_reporter.about(document.input, page, {cause});
    document.log->pageFailed(page, cause, 0, 0, 0);
}

} // namespace xps2img
