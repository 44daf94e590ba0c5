// What a document's render processes say, and each way one can end, turned
// into the document's lines and log: the words for a crash, a timeout, the
// sandbox or the memory budget, and what becomes of the pages it had, failed
// or handed to a fresh process.
#include "render/DocumentReport.h"

#include "render/RenderProcess.h"
#include "render/Spread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <sys/wait.h>
#include <unistd.h>

namespace xps2img {

namespace {

// Render processes that die in a row without ending a page: then the
// document's remaining pages are failed, not tried again for ever.
constexpr int kMaxFruitless = 2;

// How every failure of a page for want of memory begins, in a render process.
constexpr std::string_view kNoMemory = "not enough memory";

// Nothing of ours ends a renderer so unless we asked it to end first: the
// OOM killer or a person did.
bool killedFromOutside(const Child& child, Child::Stop stop)
{
    return stop == Child::Stop::None && WIFSIGNALED(child.status) &&
           WTERMSIG(child.status) == SIGKILL;
}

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
        if (killedFromOutside(child, stop))
            return "the renderer was killed from outside (SIGKILL)";
        return "the renderer crashed (" + signalName(signal) + ")";
    }
    const int code = WEXITSTATUS(child.status);
    if (code == kRenderOutOfMemory)
        return "over the memory budget of " + std::to_string(child.memory >> 20) + " MB";
    if (child.reader.partial() || child.following > 0 || code > ExitCannotWrite)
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

bool DocumentReport::handle(Child& child, SupervisedDocument& document,
                            const RenderMessage& message)
{
    using Kind = RenderMessage::Kind;
    switch (message.kind) {
    case Kind::Line:
        if (message.page == kNoFile) {
            m_reporter.line({message.text});
            return true;
        }
        // A page that has ended was told of already: a fresh process that
        // draws it again (-f pdf writes the whole file again) says no more.
        // Nor does one that draws again a page that had not ended.
        if (message.page > 0) {
            if (!document.ended.count(message.page) &&
                document.told[message.page].insert(message.text).second)
                document.held[message.page].push_back(message.text);
            return true;
        }
        // Nor one of the processes a document is spread over that finds in
        // its parts what another has told.
        if (!document.told[0].insert(message.text).second)
            return true;
        m_reporter.about(document.input, 0, {message.text});
        if (message.text.rfind("warning: ", 0) == 0)
            document.log->documentWarning(std::string_view(message.text).substr(9));
        return true;
    case Kind::Opened:
        child.inFlight.erase(0);
        if (!document.opened) {
            document.opened = true;
            document.pages = message.pages;
            document.padWidth = document.options.pad ? pageNumberWidth(message.page) : 0;
            document.log->start(static_cast<int>(message.pages.size()));
        }
        return true;
    case Kind::PageStarted:
        if (!document.ended.count(message.page))
            child.inFlight[message.page] = std::chrono::steady_clock::now();
        return true;
    case Kind::PageEnded:
        pageEnded(child, document, message);
        return true;
    case Kind::DocumentFailed:
        document.failure = message.text;
        document.log->documentFailed(message.text);
        return true;
    case Kind::OutputBytes:
        if (!takesFile(child, document, message.page))
            return false;
        receive(child, document, message);
        return true;
    case Kind::OutputEnded:
        if (!takesFile(child, document, message.page))
            return false;
        name(child, document, message.page);
        return true;
    }
    return false;
}

void DocumentReport::pageEnded(Child& child, SupervisedDocument& document,
                               const RenderMessage& message)
{
    const int page = message.page;
    child.inFlight.erase(page);
    child.files.erase(page); // a file it did not finish is never named
    if (!message.written && child.sharesMemory && m_format != Format::Pdf &&
        message.text.rfind(kNoMemory, 0) == 0 && !document.ended.count(page)) {
        againWithWholeMemory(document, page);
        child.endedAPage = true;
        child.passedOnForMemory = true;
        return;
    }
    tellHeld(document, page);
    document.told.erase(page);
    const bool pdf = m_format == Format::Pdf;
    const bool handedOver = pdf || child.named.count(page);
    if (message.written && !handedOver && !child.unwritten.count(page) && document.outputFailed)
        return; // not written after the output failed: told as not rendered
    if (!document.ended.insert(page).second)
        return; // told already
    child.endedAPage = true;
    if (message.written && handedOver) {
        document.log->pageWritten(page, m_outdir->path() + "/" + fileName(document, page),
                                  message.width, message.height, message.milliseconds);
        return;
    }
    std::string failure = message.text;
    if (const auto unwritten = child.unwritten.find(page); unwritten != child.unwritten.end()) {
        failure = unwritten->second;
        document.worst = std::max<int>(document.worst, ExitCannotWrite);
        m_reporter.about(document.input, page, {failure});
    } else if (message.written) {
        failure = "the renderer ended the page without handing over its image";
        m_reporter.about(document.input, page, {failure});
    }
    document.worst = std::max<int>(document.worst, ExitPagesFailed);
    document.log->pageFailed(page, failure, message.width, message.height, message.milliseconds);
}

// A render process hands over the bytes of a page it is on, of the PDF
// when it writes one, and of nothing else: the names in OUTDIR are the
// supervisor's to choose.
bool DocumentReport::takesFile(const Child& child, const SupervisedDocument& document,
                               int page) const
{
    if (m_format == Format::Pdf)
        return page == 0 && document.opened;
    return page > 0 && child.inFlight.count(page) > 0;
}

// The next bytes of a file. A page that has ended already (it ran out of
// time) gets no file, nor does any once the output has failed.
void DocumentReport::receive(Child& child, SupervisedDocument& document,
                             const RenderMessage& message)
{
    const int page = message.page;
    if (document.outputFailed || (page > 0 && document.ended.count(page)) ||
        child.unwritten.count(page))
        return;
    std::unique_ptr<OutputFile>& file = child.files[page];
    try {
        if (!file)
            file = std::make_unique<OutputFile>(*m_outdir, fileName(document, page));
        file->write(message.bytes.data(), message.bytes.size());
    } catch (const OutputError& error) {
        child.files.erase(page);
        outputFailed(child, document, page, error.what());
    }
}

Taken DocumentReport::takeFollowing(Child& child, SupervisedDocument& document)
{
    const auto found = child.files.find(child.followingPage);
    ssize_t moved = 0;
    if (found == child.files.end()) {
        char dropped[65536];
        do
            moved = ::read(child.fd, dropped, std::min(sizeof dropped, child.following));
        while (moved < 0 && errno == EINTR);
        if (moved < 0 && errno != EAGAIN)
            return Taken::Ended;
    } else {
        try {
            moved = found->second->takeFrom(child.fd, child.following);
        } catch (const OutputError& error) {
            child.files.erase(found);
            outputFailed(child, document, child.followingPage, error.what());
            return Taken::Some; // the rest goes nowhere
        }
    }
    if (moved > 0) {
        child.following -= static_cast<size_t>(moved);
        return Taken::Some;
    }
    return moved == 0 ? Taken::Ended : Taken::NoneYet;
}

void DocumentReport::name(Child& child, SupervisedDocument& document, int page)
{
    const auto found = child.files.find(page);
    if (found == child.files.end())
        return; // dropped, or failed already
    const std::unique_ptr<OutputFile> file = std::move(found->second);
    child.files.erase(found);
    try {
        file->commit();
        child.named.insert(page);
    } catch (const OutputError& error) {
        outputFailed(child, document, page, error.what());
    }
}

// A file cannot be written: the page fails with why when it ends (the PDF:
// the document, now), no further file of the document is written, and its
// process starts no new page.
void DocumentReport::outputFailed(Child& child, SupervisedDocument& document, int page,
                                  const std::string& why)
{
    document.outputFailed = true;
    document.worst = std::max<int>(document.worst, ExitCannotWrite);
    if (page == 0) {
        m_reporter.about(document.input, 0, {why});
        document.log->documentFailed(why);
    } else {
        child.unwritten[page] = why;
    }
    if (!child.draining && child.stop == Child::Stop::None) {
        child.draining = true;
        ::kill(child.pid, kDrainSignal);
    }
}

void DocumentReport::tellStopped(SupervisedDocument& document)
{
    if (std::all_of(document.pages.begin(), document.pages.end(),
                    [&](int page) { return document.ended.count(page) > 0; }))
        return;
    const std::string text =
        "stopped: the output cannot be written, so the remaining pages were not rendered";
    m_reporter.about(document.input, 0, {text});
    document.log->documentFailed(text);
}

std::string DocumentReport::fileName(const SupervisedDocument& document, int page) const
{
    if (m_format == Format::Pdf)
        return pdfName(document.options);
    return outputName(document.options.prefix, page, m_format, document.padWidth);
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
    // Opened before, by this process or another; the rest of its check (the
    // parts no page is drawn from) may have been under way.
    if (child.inFlight.erase(0) && child.stop == Child::Stop::Timeout)
        warnDocument(document, "the rest of the document's check was " + cause);
    std::vector<int> pending; // in flight, not failed for their time already
    for (const auto& [page, since] : child.inFlight)
        if (!document.ended.count(page))
            pending.push_back(page);
    const bool killed = killedFromOutside(child, child.stop);
    if (killed && (!child.alone || m_format == Format::Pdf))
        warnDocument(document, cause + ": what it had not finished is drawn again");
    if (m_format == Format::Pdf) {
        againWithBlanks(child, document, pending, cause);
        return;
    }
    const bool forMemory = child.sharesMemory && !WIFSIGNALED(child.status) &&
                           WEXITSTATUS(child.status) == kRenderOutOfMemory;
    for (int page : pending) {
        if (forMemory)
            againWithWholeMemory(document, page);
        else if (child.late.count(page))
            document.isolated.push_back(page);
        else if (child.stop == Child::Stop::Timeout)
            document.retry.push_back(page);
        else if (child.alone || (pending.size() == 1 && !killed))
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

void DocumentReport::release(const Child& child, SupervisedDocument& document)
{
    for (const auto& [page, since] : child.inFlight)
        tellHeld(document, page);
}

void DocumentReport::tellHeld(SupervisedDocument& document, int page)
{
    const auto held = document.held.find(page);
    if (held == document.held.end())
        return;
    for (const std::string& text : held->second) {
        m_reporter.about(document.input, page, {text});
        if (text.rfind("warning: ", 0) == 0)
            document.log->warning(page, std::string_view(text).substr(9));
    }
    document.held.erase(held);
}

// What the page said in the process that ran out is forgotten: the new try
// says what it finds.
void DocumentReport::againWithWholeMemory(SupervisedDocument& document, int page)
{
    for (const std::string& text : document.held[page])
        document.told[page].erase(text);
    document.held.erase(page);
    document.wholeMemory.push_back(page);
}

void DocumentReport::warnDocument(SupervisedDocument& document, const std::string& text)
{
    m_reporter.about(document.input, 0, {"warning: ", text});
    document.log->documentWarning(text);
}

void DocumentReport::failPage(SupervisedDocument& document, int page, std::string_view cause)
{
    document.worst = std::max<int>(document.worst, ExitPagesFailed);
    if (!document.ended.insert(page).second)
        return;
    tellHeld(document, page);
    m_reporter.about(document.input, page, {cause});
    document.log->pageFailed(page, cause, 0, 0, 0);
}

} // namespace xps2img
