// The supervisor: documents opened, their pages scheduled over render
// processes within the thread and memory budgets, a page's time kept, and each
// process's end weighed. The processes themselves are ChildProcess.h's; what
// they say and what their faults do to a document, DocumentReport.h's.
#include "render/Supervisor.h"

#include "base/ExitCode.h"
#include "base/Posix.h"
#include "output/OutputDir.h"
#include "package/InputFile.h"
#include "render/Budget.h"
#include "render/ChildProcess.h"
#include "render/DocumentReport.h"
#include "render/RenderProcess.h"
#include "render/Sandbox.h"
#include "render/Spread.h"
#include "report/Diagnostics.h"
#include "report/DocumentLog.h"
#include "report/RenderProtocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <list>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xps2img {

namespace {

using Clock = std::chrono::steady_clock;

class Supervisor {
public:
    Supervisor(const Options& options, const SupervisorSetup& setup)
        : m_options(options)
        , m_setup(setup)
        , m_progress(ProgressLine::terminalFor(setup.err, options.progress))
        , m_reporter(setup.err, &m_progress)
        , m_report(setup.out, &m_progress)
        , m_documentReport(m_reporter, options.format, m_outdir)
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
    bool startDocument(size_t index);
    bool spawn(size_t index, std::vector<int> pages, int threads, bool alone, int spreadSlot = -1);
    void spreadDocument(size_t index, int threads);
    void waitForEvents();
    void readFrom(Child& child);
    void checkDeadlines();
    void reap();
    void conclude(Child& child);
    void abandon(SupervisedDocument& document, const std::string& pages, const std::string& cause);
    void finishIfDone(SupervisedDocument& document);
    void passProgressOn();
    [[noreturn]] void endBySignal(int signal);
    int freeThreads() const;
    size_t unfinished() const;

    const Options& m_options;
    const SupervisorSetup& m_setup;
    ProgressLine m_progress;
    Reporter m_reporter;
    ReportStream m_report;
    std::optional<OutputDir> m_outdir;
    DocumentReport m_documentReport;
    size_t m_memory;
    int m_threads;
    int m_devNull = -1;
    int m_signals = -1;
    std::vector<SupervisedDocument> m_documents;
    size_t m_nextDocument = 0;
    std::list<Child> m_children;
    // The document whose pages the progress line counts: one line for each
    // document, in their order, whichever ends first.
    size_t m_progressOwner = 0;
    bool m_reportFailureTold = false;
    int m_exitCode = ExitOk; // when the run cannot start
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
    return static_cast<size_t>(
        std::count_if(m_documents.begin(), m_documents.end(),
                      [](const SupervisedDocument& d) { return !d.finished; }));
}

bool Supervisor::prepare()
{
    // The supervisor runs unsandboxed with the user's rights: no other
    // process of the user's (a render process that escaped its walls
    // included) may read or write its memory or trace it.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // OUTDIR first, before any document is read: once, for the whole run.
    try {
        m_outdir.emplace(m_options.outdir);
    } catch (const OutputError& error) {
        m_reporter.line({"xps2img: ", error.what()});
        m_exitCode = ExitCannotWrite;
        return false;
    }
    removeLeftovers(*m_outdir);
    // A file that cannot grow (a file size limit) is an error of the write.
    std::signal(SIGXFSZ, SIG_IGN);
    // Every signal that ends the run, and the children's ends, arrive as
    // readable bytes: the loop below never runs a handler.
    m_signals = openRunSignals();
    // A closed report pipe is an error of the write (EPIPE), told and acted on.
    std::signal(SIGPIPE, SIG_IGN);
    m_devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (m_signals < 0 || m_devNull < 0) {
        m_reporter.line({"xps2img: cannot start: ", errorText(errno)});
        m_exitCode = ExitCannotOpen;
        return false;
    }
    for (const std::string& input : m_options.inputs) {
        SupervisedDocument& document = m_documents.emplace_back();
        document.input = input;
        document.options = forDocument(m_options, input);
    }
    return true;
}

int Supervisor::run()
{
    if (!prepare())
        return m_exitCode;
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
    for (const SupervisedDocument& document : m_documents)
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
    // A page that ran out of the memory it shared goes first, alone, once
    // the processes that shared it have ended.
    for (size_t i = 0; i < m_nextDocument; ++i) {
        SupervisedDocument& document = m_documents[i];
        if (document.finished || document.wholeMemory.empty())
            continue;
        if (!m_children.empty())
            return false;
        const int page = document.wholeMemory.back();
        document.wholeMemory.pop_back();
        return spawn(i, {page}, m_threads, true);
    }
    for (size_t i = 0; i < m_nextDocument; ++i) {
        SupervisedDocument& document = m_documents[i];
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
    while (m_nextDocument < m_documents.size())
        if (startDocument(m_nextDocument++))
            return true;
    return false;
}

// Opens the next document and starts its first render process; false when it
// cannot be opened, and has ended.
bool Supervisor::startDocument(size_t index)
{
    SupervisedDocument& document = m_documents[index];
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
        return false;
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
    const int threads = std::min(share, std::max(1, freeThreads()));
    if (m_options.format == Format::Pdf || spreadProcesses(threads, 0) == 1)
        return spawn(index, {}, threads, false); // a PDF is one file, of one process
    spreadDocument(index, threads);
    return true;
}

// All the processes of a spread start at once (Spread.h), and the supervisor
// works out their shares as they do once it is told the count (shareOut).
void Supervisor::spreadDocument(size_t index, int threads)
{
    m_documents[index].spreadThreads = threads;
    const int processes = spreadProcesses(threads, 0);
    for (int slot = 0; slot < processes; ++slot)
        spawn(index, {}, spreadThreads(threads, processes, slot, 0), false, slot);
}

// A render process for pages (none: the document's own selection) with
// threads; with spreadSlot, that slot of the document's spread (Spread.h).
bool Supervisor::spawn(size_t index, std::vector<int> pages, int threads, bool alone,
                       int spreadSlot)
{
    SupervisedDocument& document = m_documents[index];
    RenderTask task;
    task.input = index;
    task.pages = pageListText(pages);
    task.threads = spreadSlot >= 0 ? document.spreadThreads : threads;
    // The memory is shared as the threads are; MuPDF's allocator gets the
    // share and fails first, cleanly, and the address-space limit leaves the
    // process its room for everything else. The first slot of a spread has
    // the document's whole share: a document of one page it draws alone,
    // with every thread, as the one process of a run not spread would.
    const int memoryThreads = spreadSlot == 0 ? document.spreadThreads : threads;
    const size_t share =
        std::max<size_t>(m_memory / size_t(m_threads) * size_t(memoryThreads), 64u << 20);
    task.memoryLimit = static_cast<int>(share >> 20);
    task.addressSpace = share + kProcessOverhead;
    task.blankPages = document.blank;
    task.spreadSlot = spreadSlot;
    std::vector<std::string> args = renderArguments(task, m_setup.commandLine);
    args.insert(args.begin(), m_setup.program);

    ChildDescriptors fds;
    fds.input = document.file->fd();
    fds.devNull = m_devNull;
    fds.stderrFd = builtWithSanitizers() ? STDERR_FILENO : m_devNull;
    const StartedChild started = startChild(m_setup.program, std::move(args), fds);
    if (started.error != 0) {
        abandon(document, task.pages, "cannot start a renderer: " + errorText(started.error));
        return true;
    }
    Child& child = m_children.emplace_back();
    child.pid = started.pid;
    child.fd = started.reportFd;
    child.document = index;
    child.threads = threads;
    child.memory = share;
    child.sharesMemory = threads < m_threads;
    child.alone = alone;
    child.spreadSlot = spreadSlot;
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
    const int timeout = nextWakeup(m_children, m_options.pageTimeout);
    if (::poll(fds.data(), fds.size(), timeout) < 0)
        return; // EINTR: look again
    if (fds[0].revents & POLLIN)
        if (const int signal = endingSignal(m_signals))
            endBySignal(signal);
    for (size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
            readFrom(*owners[i]);
}

void Supervisor::readFrom(Child& child)
{
    SupervisedDocument& document = m_documents[child.document];
    readChild(
        child,
        [&](const RenderMessage& message) {
            const bool opening = !document.opened;
            if (!m_documentReport.handle(child, document, message) &&
                child.stop == Child::Stop::None)
                stopChild(child, Child::Stop::Garbled);
            if (opening && document.opened && document.spreadThreads > 0)
                shareOut(document, child.document, m_children);
        },
        [&] { return m_documentReport.takeFollowing(child, document); });
}

// A page past its time fails at once; its process is told to take no new
// page, and is ended when the pages it has in flight have ended or run out of
// time too, so that pages drawn alongside a stuck one are not lost with it.
void Supervisor::checkDeadlines()
{
    const auto now = Clock::now();
    const auto budget = std::chrono::seconds(m_options.pageTimeout);
    for (Child& child : m_children) {
        killDue(child, now);
        if (m_options.pageTimeout <= 0 || child.stop != Child::Stop::None)
            continue;
        SupervisedDocument& document = m_documents[child.document];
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
            m_documentReport.failPage(
                document, page, describeEnd(child, Child::Stop::Timeout, m_options.pageTimeout));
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

void Supervisor::reap()
{
    for (Child& child : m_children)
        if (reapChild(child) && !child.eof)
            readFrom(child); // what it wrote before it ended
}

void Supervisor::conclude(Child& child)
{
    SupervisedDocument& document = m_documents[child.document];
    --document.running;
    if (const std::string cause = describeEnd(child, child.stop, m_options.pageTimeout);
        !cause.empty()) {
        m_documentReport.fault(child, document, cause);
    } else {
        const int code = WEXITSTATUS(child.status);
        if (code == ExitUsage && !document.opened && document.running == 0) {
            // The page list does not fit this document. Alone, that is the
            // command line's fault; among several, this document's. Told
            // once, by the last of the processes it is spread over.
            if (m_documents.size() == 1)
                m_reporter.line({m_setup.usage, "xps2img: ", document.failure,
                                 "\nTry 'xps2img --help' for more information."});
            else
                m_reporter.about(document.input, 0, {document.failure});
        }
        // Pages it left in flight were skipped after an output failure, which
        // it told itself; a drained one left the rest to a fresh process.
        // Each page it failed was told as it ended, and the document's code
        // taken from it, but for pages tried again with more memory.
        if (code != ExitPagesFailed || !child.passedOnForMemory)
            document.worst = std::max(document.worst, code);
        document.fruitless = 0;
        if (child.draining)
            requeueUnstarted(child, document);
        shareLeft(child, document);
    }
    m_documentReport.release(child, document);
    finishIfDone(document);
}

// No process could be started for these pages: they fail, rather than wait
// for one for ever.
void Supervisor::abandon(SupervisedDocument& document, const std::string& pages,
                         const std::string& cause)
{
    m_documentReport.abandon(document, pages, cause);
    finishIfDone(document);
}

void Supervisor::finishIfDone(SupervisedDocument& document)
{
    if (document.outputFailed) { // nothing more is rendered
        document.retry.clear();
        document.isolated.clear();
        document.again = false;
    }
    if (document.finished || document.running > 0 || !document.retry.empty() ||
        !document.isolated.empty() || !document.wholeMemory.empty() || document.again)
        return;
    document.finished = true;
    if (document.outputFailed)
        m_documentReport.tellStopped(document);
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
        SupervisedDocument& next = m_documents[m_progressOwner];
        if (next.log)
            next.log->showProgress(m_progress);
        else if (!next.finished)
            return; // not started yet: it shows it when it starts
    }
}

// Every render process is asked to end, killed when it does not, and reaped,
// and the files they were handing over are dropped; then this process ends by
// the signal, with its default action, so that the shell sees it.
void Supervisor::endBySignal(int signal)
{
    endChildren(m_children);
    for (Child& child : m_children)
        child.files.clear();
    m_progress.interrupted();
    std::fflush(m_setup.out);
    std::fflush(m_setup.err);
    dieBySignal(signal);
}

} // namespace

int supervise(const Options& options, const SupervisorSetup& setup)
{
    Supervisor supervisor(options, setup);
    return supervisor.run();
}

} // namespace xps2img
