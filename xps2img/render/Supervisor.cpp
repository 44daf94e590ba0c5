// The supervisor: render processes started, fed, timed, killed and reaped,
// and what each one said or how it died turned into the run's report. Long
// because a process's start, its messages and its end share the bookkeeping of
// the document it works on; apart they would need each other's insides.
#include "render/Supervisor.h"

#include "base/ExitCode.h"
#include "base/Posix.h"
#include "output/OutputDir.h"
#include "package/InputFile.h"
#include "render/Budget.h"
#include "render/RenderProcess.h"
#include "render/Sandbox.h"
#include "report/Diagnostics.h"
#include "report/DocumentLog.h"
#include "report/RenderProtocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xps2img {

namespace {

using Clock = std::chrono::steady_clock;

// A process asked to end (SIGTERM: it removes its named temporary files) is
// killed outright when it has not ended after this long.
constexpr auto kTermGrace = std::chrono::seconds(2);

// Render processes that die in a row without ending a page: then the
// document's remaining pages are failed, not tried again for ever.
constexpr int kMaxFruitless = 2;

std::string signalName(int signal)
{
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

struct Document {
    std::string input;
    std::unique_ptr<InputFile> file;
    std::unique_ptr<DocumentLog> log;
    bool opened = false;
    bool finished = false;
    std::vector<int> pages;    // to convert, once a render process has counted them
    std::set<int> ended;       // written or failed
    std::vector<int> retry;    // for a fresh render process
    std::vector<int> isolated; // in flight when a process died: each alone now
    // -f pdf: one file holds every page, so after a fault the whole document
    // is written again, with the pages that failed blank.
    std::vector<int> blank;
    bool again = false;
    int worst = ExitOk;
    int running = 0;
    int fruitless = 0;
    std::string failure; // what the render process said of the document as a whole
};

struct Child {
    pid_t pid = -1;
    int fd = -1;
    size_t document = 0;
    int threads = 1;
    size_t memory = 0;         // its share, for MuPDF
    bool alone = false;        // one page, isolated after a crash
    std::vector<int> assigned; // empty: the document's own selection
    RenderMessageReader reader;
    std::map<int, Clock::time_point> inFlight; // page 0: the document, until it is open

    bool endedAPage = false;
    bool eof = false;
    bool reaped = false;
    int status = 0;
    // Why the supervisor stopped it, if it did.
    enum class Stop { None, Timeout, Garbled } stop = Stop::None;
    // The first page past its time fails, and the process is drained (it
    // takes no new page) and ended once the others in flight have ended or
    // run out of time as well; those may have waited behind the stuck one, so
    // they are tried again alone.
    std::optional<int> overdue;
    std::set<int> late;
    bool draining = false;
    // Whether the page's time is up and dealt with.
    bool timed(int page) const { return page == overdue || late.count(page) > 0; }
    std::optional<Clock::time_point> killAt;
};

class Supervisor {
public:
    Supervisor(const Options& options, const SupervisorSetup& setup)
        : m_options(options)
        , m_setup(setup)
        , m_progress(ProgressLine::terminalFor(setup.err, options.progress))
        , m_reporter(setup.err, &m_progress)
        , m_report(setup.out, &m_progress)
        , m_memory(memoryTotal(options.memoryLimit))
        , m_threads(options.threads > 0 ? options.threads
                                        : defaultThreads(availableCpus(), m_memory))
    {
    }

    int run();

private:
    bool prepare();
    void startChildren();
    bool startNext();
    bool spawn(size_t index, std::vector<int> pages, int threads, bool alone);
    void waitForEvents();
    void readFrom(Child& child);
    void handle(Child& child, const RenderMessage& message);
    void checkDeadlines();
    void stopChild(Child& child, Child::Stop why);
    void requeueUnstarted(const Child& child, Document& document);
    void againWithBlanks(const Child& child, Document& document, const std::vector<int>& pending,
                         const std::string& cause);
    void reap();
    void conclude(Child& child);
    void fault(Child& child, Document& document, const std::string& cause);
    void failPage(Document& document, int page, std::string_view cause);
    void failDocument(Document& document, const std::string& text);
    void abandon(Document& document, const std::string& pages, const std::string& cause);
    void finishIfDone(Document& document);
    void passProgressOn();
    std::string describeEnd(const Child& child, Child::Stop stop) const;
    [[noreturn]] void endBySignal(int signal);
    int freeThreads() const;
    size_t unfinished() const;

    const Options& m_options;
    const SupervisorSetup& m_setup;
    ProgressLine m_progress;
    Reporter m_reporter;
    ReportStream m_report;
    size_t m_memory;
    int m_threads;
    std::optional<OutputDir> m_outdir;
    std::string m_outdirFailure;
    int m_devNull = -1;
    int m_signals = -1;
    std::vector<Document> m_documents;
    size_t m_nextDocument = 0;
    std::list<Child> m_children;
    // The document whose pages the progress line counts: one line for each
    // document, in their order, whichever ends first.
    size_t m_progressOwner = 0;
    bool m_reportFailureTold = false;
};

int Supervisor::freeThreads() const
{
    int busy = 0;
    for (const Child& child : m_children)
        busy += child.threads;
    return m_threads - busy;
}

size_t Supervisor::unfinished() const
{
    return static_cast<size_t>(std::count_if(m_documents.begin(), m_documents.end(),
                                             [](const Document& d) { return !d.finished; }));
}

bool Supervisor::prepare()
{
    // Every signal that ends the run, and the children's ends, arrive here as
    // readable bytes: the loop below never runs a handler.
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&signals, signal);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    m_signals = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    // A closed report pipe is an error of the write (EPIPE), told and acted on.
    std::signal(SIGPIPE, SIG_IGN);
    m_devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (m_signals < 0 || m_devNull < 0) {
        m_reporter.line({"xps2img: cannot start: ", errorText(errno)});
        return false;
    }
    try {
        m_outdir.emplace(m_options.outdir);
    } catch (const OutputError& error) {
        // Told by the render process once the document is open, so a
        // document that cannot be opened is still told as such.
        m_outdirFailure = error.what();
    }
    for (const std::string& input : m_options.inputs) {
        Document& document = m_documents.emplace_back();
        document.input = input;
    }
    return true;
}

int Supervisor::run()
{
    if (!prepare())
        return ExitCannotOpen;
    while (unfinished() > 0 || !m_children.empty()) {
        startChildren();
        if (m_children.empty() && unfinished() == 0)
            break;
        waitForEvents();
        checkDeadlines();
        reap();
        for (auto child = m_children.begin(); child != m_children.end();) {
            if (child->eof && child->reaped) {
                conclude(*child);
                child = m_children.erase(child);
            } else {
                ++child;
            }
        }
        if (m_report.error() == EPIPE) // like SIGPIPE, once the children are gone
            endBySignal(SIGPIPE);
        if (m_report.error() != 0 && !m_reportFailureTold) {
            m_reporter.line({"xps2img: cannot write the report: ", errorText(m_report.error())});
            m_reportFailureTold = true;
        }
    }
    int worst = ExitOk;
    for (const Document& document : m_documents)
        worst = std::max(worst, document.worst);
    if (m_report.error() != 0)
        worst = std::max<int>(worst, ExitCannotWrite);
    return worst;
}

// Fills the thread budget: the pages of documents already started first, then
// the next documents, each with its share of the threads.
void Supervisor::startChildren()
{
    while (freeThreads() > 0 && startNext()) {
    }
}

bool Supervisor::startNext()
{
    for (size_t i = 0; i < m_nextDocument; ++i) {
        Document& document = m_documents[i];
        if (document.finished)
            continue;
        if (!document.isolated.empty()) {
            const int page = document.isolated.back();
            document.isolated.pop_back();
            return spawn(i, {page}, 1, true);
        }
        if (document.again && document.running == 0) {
            document.again = false;
            return spawn(i, {}, std::max(1, freeThreads()), false);
        }
        if (!document.retry.empty() && document.running == 0) {
            std::vector<int> pages = std::move(document.retry);
            document.retry.clear();
            return spawn(i, std::move(pages), std::max(1, freeThreads()), false);
        }
    }
    while (m_nextDocument < m_documents.size()) {
        const size_t index = m_nextDocument++;
        Document& document = m_documents[index];
        document.file = std::make_unique<InputFile>(document.input);
        if (!document.file->ok()) {
            m_reporter.about(document.input, 0,
                             {"cannot open the document: ", document.file->failure()});
            DocumentLog log(document.input, m_options.json ? &m_report : nullptr);
            log.documentFailed("cannot open the document: " + document.file->failure());
            log.finish(ExitCannotOpen);
            document.worst = ExitCannotOpen;
            document.finished = true;
            passProgressOn();
            continue;
        }
        // Small documents a process each, large ones several threads: the
        // threads are shared among the documents that are left.
        const size_t left = unfinished();
        const int share = static_cast<int>(
            std::max<size_t>(1, size_t(m_threads) / std::min<size_t>(left, size_t(m_threads))));
        document.log = std::make_unique<DocumentLog>(
            document.input, m_options.json ? &m_report : nullptr, m_setup.pageReportFd);
        if (index == m_progressOwner)
            document.log->showProgress(m_progress);
        return spawn(index, {}, std::min(share, std::max(1, freeThreads())), false);
    }
    return false;
}

bool Supervisor::spawn(size_t index, std::vector<int> pages, int threads, bool alone)
{
    Document& document = m_documents[index];
    RenderTask task;
    task.input = index;
    task.pages = pageListText(pages);
    task.threads = threads;
    // The memory is shared as the threads are; MuPDF's allocator gets the
    // share and fails first, cleanly, and the address-space limit leaves the
    // process its room for everything else.
    const size_t share =
        std::max<size_t>(m_memory / size_t(m_threads) * size_t(threads), 64u << 20);
    task.memoryLimit = static_cast<int>(share >> 20);
    task.addressSpace = share + kProcessOverhead;
    task.outdirFailure = m_outdir ? std::string() : m_outdirFailure;
    task.blankPages = document.blank;
    std::vector<std::string> args = renderArguments(task, m_setup.commandLine);
    args.insert(args.begin(), m_setup.program);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        abandon(document, task.pages, "cannot start a renderer: " + errorText(errno));
        return true;
    }
    const int stderrFd = builtWithSanitizers() ? STDERR_FILENO : m_devNull;
    const int outdirFd = m_outdir ? m_outdir->fd() : -1;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec. The descriptors
        // move to high numbers first, so that none is overwritten by another.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        const int sources[] = {report[1], document.file->fd(), outdirFd, m_devNull, stderrFd};
        int moved[5];
        for (int i = 0; i < 5; ++i)
            moved[i] = sources[i] < 0 ? -1 : ::fcntl(sources[i], F_DUPFD, 100);
        ::dup2(moved[3], STDIN_FILENO);
        ::dup2(moved[3], STDOUT_FILENO);
        ::dup2(moved[4], STDERR_FILENO);
        ::dup2(moved[0], kReportFd);
        ::dup2(moved[1], kInputFd);
        if (moved[2] >= 0)
            ::dup2(moved[2], kOutdirFd);
        ::close_range(kOutdirFd + 1, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        std::signal(SIGPIPE, SIG_DFL);
        ::execv(m_setup.program.c_str(), argv.data());
        ::_exit(127);
    }
    const int error = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        abandon(document, task.pages, "cannot start a renderer: " + errorText(error));
        return true;
    }
    ::fcntl(report[0], F_SETFL, O_NONBLOCK);
    Child& child = m_children.emplace_back();
    child.pid = pid;
    child.fd = report[0];
    child.document = index;
    child.threads = threads;
    child.memory = share;
    child.alone = alone;
    child.assigned = std::move(pages);
    child.inFlight[0] = Clock::now(); // opening the document has the time budget of a page
    ++document.running;
    return true;
}

void Supervisor::waitForEvents()
{
    std::vector<pollfd> fds{{m_signals, POLLIN, 0}};
    std::vector<Child*> owners{nullptr};
    for (Child& child : m_children)
        if (!child.eof) {
            fds.push_back({child.fd, POLLIN, 0});
            owners.push_back(&child);
        }
    // Until the next page's time budget or kill is due.
    int timeout = -1;
    const auto now = Clock::now();
    auto consider = [&](Clock::time_point due) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
        const int ms = static_cast<int>(std::clamp<long long>(wait + 1, 0, 60'000));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
    };
    for (const Child& child : m_children) {
        if (child.killAt)
            consider(*child.killAt);
        if (m_options.pageTimeout > 0 && child.stop == Child::Stop::None)
            for (const auto& [page, since] : child.inFlight)
                if (!child.timed(page))
                    consider(since + std::chrono::seconds(m_options.pageTimeout));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0)
        return; // EINTR: look again
    if (fds[0].revents & POLLIN) {
        signalfd_siginfo info{};
        while (::read(m_signals, &info, sizeof info) == sizeof info)
            if (info.ssi_signo != SIGCHLD)
                endBySignal(static_cast<int>(info.ssi_signo));
    }
    for (size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
            readFrom(*owners[i]);
}

void Supervisor::readFrom(Child& child)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(child.fd, buffer, sizeof buffer);
        if (got > 0) {
            child.reader.feed(buffer, static_cast<size_t>(got));
            while (std::optional<RenderMessage> message = child.reader.next())
                handle(child, *message);
            if (child.reader.broken() && child.stop == Child::Stop::None)
                stopChild(child, Child::Stop::Garbled);
            continue;
        }
        if (got < 0 && (errno == EINTR))
            continue;
        if (got < 0 && errno == EAGAIN)
            return;
        child.eof = true; // the process ended, or closed its end
        ::close(child.fd);
        child.fd = -1;
        return;
    }
}

void Supervisor::handle(Child& child, const RenderMessage& message)
{
    Document& document = m_documents[child.document];
    using Kind = RenderMessage::Kind;
    switch (message.kind) {
    case Kind::Line:
        if (message.page == kNoFile) {
            m_reporter.line({message.text});
            return;
        }
        // A page that has ended was told of already: a fresh process that
        // draws it again (-f pdf writes the whole file again) says no more.
        if (message.page > 0 && document.ended.count(message.page))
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
            child.inFlight[message.page] = Clock::now();
        return;
    case Kind::PageEnded:
        child.inFlight.erase(message.page);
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

// A page past its time fails at once; its process is told to take no new
// page, and is ended when the pages it has in flight have ended or run out of
// time too, so that pages drawn alongside a stuck one are not lost with it.
void Supervisor::checkDeadlines()
{
    const auto now = Clock::now();
    const auto budget = std::chrono::seconds(m_options.pageTimeout);
    for (Child& child : m_children) {
        if (child.killAt && now >= *child.killAt) {
            ::kill(child.pid, SIGKILL);
            child.killAt.reset();
        }
        if (m_options.pageTimeout <= 0 || child.stop != Child::Stop::None)
            continue;
        Document& document = m_documents[child.document];
        for (const auto& [page, since] : child.inFlight) {
            if (now - since < budget || child.timed(page))
                continue;
            if (page == 0) { // still opening the document: nothing to save
                stopChild(child, Child::Stop::Timeout);
                break;
            }
            if (child.draining) {
                child.late.insert(page);
                continue;
            }
            failPage(document, page, describeEnd(child, Child::Stop::Timeout));
            child.overdue = page;
            child.draining = true;
            ::kill(child.pid, kDrainSignal);
        }
        if (child.draining && child.stop == Child::Stop::None &&
            std::all_of(child.inFlight.begin(), child.inFlight.end(),
                        [&](const auto& entry) { return child.timed(entry.first); }))
            stopChild(child, Child::Stop::Timeout);
    }
}

void Supervisor::stopChild(Child& child, Child::Stop why)
{
    child.stop = why;
    ::kill(child.pid, SIGTERM);
    child.killAt = Clock::now() + kTermGrace;
}

void Supervisor::reap()
{
    for (Child& child : m_children) {
        if (child.reaped)
            continue;
        int status = 0;
        const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
        if (done == child.pid) {
            child.reaped = true;
            child.status = status;
            if (!child.eof)
                readFrom(child); // what it wrote before it ended
        }
    }
}

// How a render process ended that did not end by itself with an exit code of
// ours; "" when it did.
std::string Supervisor::describeEnd(const Child& child, Child::Stop stop) const
{
    switch (stop) {
    case Child::Stop::Timeout:
        return "stopped after " + std::to_string(m_options.pageTimeout) + " s";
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

void Supervisor::conclude(Child& child)
{
    Document& document = m_documents[child.document];
    --document.running;
    if (const std::string cause = describeEnd(child, child.stop); !cause.empty()) {
        fault(child, document, cause);
    } else {
        const int code = WEXITSTATUS(child.status);
        if (code == ExitUsage && !document.opened) {
            // The page list does not fit this document. Alone, that is the
            // command line's fault; among several, this document's.
            if (m_documents.size() == 1)
                m_reporter.line({m_setup.usage, "xps2img: ", document.failure,
                                 "\nTry 'xps2img --help' for more information."});
            else
                m_reporter.about(document.input, 0, {document.failure});
        }
        // Pages it left in flight were skipped after an output failure, which
        // it told itself; a drained one left the rest to a fresh process.
        document.worst = std::max(document.worst, code);
        document.fruitless = 0;
        if (child.draining)
            requeueUnstarted(child, document);
    }
    finishIfDone(document);
}

// The process died: the page it was on fails with the cause, and the pages it
// had not finished go to fresh processes. With several pages in flight, the
// culprit is not known: each of them is tried again alone.
void Supervisor::fault(Child& child, Document& document, const std::string& cause)
{
    if (!document.opened) {
        failDocument(document, "cannot open the document: " + cause);
        return;
    }
    child.inFlight.erase(0);  // opened before, by this process or another
    std::vector<int> pending; // in flight, not failed for their time already
    for (const auto& [page, since] : child.inFlight)
        if (!document.ended.count(page))
            pending.push_back(page);
    if (m_options.format == Format::Pdf) {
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
void Supervisor::againWithBlanks(const Child& child, Document& document,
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

// The pages given to the process that it never started go to a fresh one.
void Supervisor::requeueUnstarted(const Child& child, Document& document)
{
    const std::vector<int>& assigned = child.assigned.empty() ? document.pages : child.assigned;
    for (int page : assigned)
        if (!document.ended.count(page) && !child.inFlight.count(page))
            document.retry.push_back(page);
    std::sort(document.retry.begin(), document.retry.end());
    document.retry.erase(std::unique(document.retry.begin(), document.retry.end()),
                         document.retry.end());
}

// No process could be started for these pages (of all the document's, when
// it was not open yet): they fail, rather than wait for one for ever.
void Supervisor::abandon(Document& document, const std::string& pages, const std::string& cause)
{
    if (!document.opened) {
        failDocument(document, cause);
    } else {
        for (const PageSpan& span : parsePageList(pages))
            for (int page = span.first; page <= span.last; ++page)
                failPage(document, page, cause);
    }
    finishIfDone(document);
}

void Supervisor::failDocument(Document& document, const std::string& text)
{
    m_reporter.about(document.input, 0, {text});
    document.log->documentFailed(text);
    document.worst = std::max<int>(document.worst, ExitCannotOpen);
}

void Supervisor::failPage(Document& document, int page, std::string_view cause)
{
    document.worst = std::max<int>(document.worst, ExitPagesFailed);
    if (!document.ended.insert(page).second)
        return;
    m_reporter.about(document.input, page, {cause});
    document.log->pageFailed(page, cause, 0, 0, 0);
}

void Supervisor::finishIfDone(Document& document)
{
    if (document.finished || document.running > 0 || !document.retry.empty() ||
        !document.isolated.empty() || document.again)
        return;
    document.finished = true;
    document.log->finish(document.worst);
    document.file.reset();
    passProgressOn();
}

// The owner has ended: the next document shows how far it is, or its end
// when it has ended already, and so on.
void Supervisor::passProgressOn()
{
    while (m_progressOwner < m_documents.size() && m_documents[m_progressOwner].finished) {
        if (++m_progressOwner >= m_documents.size())
            return;
        Document& next = m_documents[m_progressOwner];
        if (next.log)
            next.log->showProgress(m_progress);
        else if (!next.finished)
            return; // not started yet: it shows it when it starts
    }
}

// Every render process is asked to end (it removes its named temporary
// files), killed when it does not, and reaped; then this process ends by the
// signal, with its default action, so that the shell sees it.
void Supervisor::endBySignal(int signal)
{
    for (Child& child : m_children)
        if (!child.reaped)
            ::kill(child.pid, SIGTERM);
    const auto deadline = Clock::now() + kTermGrace;
    for (Child& child : m_children) {
        while (!child.reaped) {
            int status = 0;
            const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
            if (done == child.pid || done < 0) {
                child.reaped = true;
                break;
            }
            if (Clock::now() >= deadline)
                ::kill(child.pid, SIGKILL);
            ::usleep(10'000);
        }
    }
    m_progress.interrupted();
    std::fflush(m_setup.out);
    std::fflush(m_setup.err);
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal); // not reached: the default action ends the process
}

} // namespace

std::string pageListText(const std::vector<int>& pages)
{
    std::string text;
    for (size_t i = 0; i < pages.size();) {
        size_t last = i;
        while (last + 1 < pages.size() && pages[last + 1] == pages[last] + 1)
            ++last;
        if (!text.empty())
            text += ',';
        text += std::to_string(pages[i]);
        if (last > i)
            text += '-' + std::to_string(pages[last]);
        i = last + 1;
    }
    return text;
}

int supervise(const Options& options, const SupervisorSetup& setup)
{
    Supervisor supervisor(options, setup);
    return supervisor.run();
}

} // namespace xps2img
