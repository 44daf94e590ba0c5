// The supervisor's render processes as processes: started with their
// descriptors in place, read, asked to end and killed when they do not,
// reaped; and the signals that end the run, read as bytes.
#include "render/ChildProcess.h"

#include "render/RenderProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xps2img {

namespace {

using Clock = std::chrono::steady_clock;

// A process asked to end (SIGTERM) is killed outright when it has not ended
// after this long.
constexpr auto kTermGrace = std::chrono::seconds(2);

// The size Linux lets any process give a pipe (/proc/sys/fs/pipe-max-size).
constexpr int kPipeBytes = 1 << 20;

// What one read takes of the pipe: the messages, and the first bytes of a
// file's frame; the rest of those go from the pipe to the file directly.
constexpr size_t kReadBytes = 65536;

} // namespace

StartedChild startChild(const std::string& program, std::vector<std::string> args,
                        const ChildDescriptors& fds)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    StartedChild started;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        started.error = errno;
        return started;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec. The descriptors
        // move to high numbers first, so that none is overwritten by another.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        const int sources[] = {report[1], fds.input, fds.devNull, fds.stderrFd};
        int moved[4];
        for (int i = 0; i < 4; ++i)
            moved[i] = ::fcntl(sources[i], F_DUPFD, 100);
        ::dup2(moved[2], STDIN_FILENO);
        ::dup2(moved[2], STDOUT_FILENO);
        ::dup2(moved[3], STDERR_FILENO);
        ::dup2(moved[0], kReportFd);
        ::dup2(moved[1], kInputFd);
        ::close_range(kInputFd + 1, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        std::signal(SIGPIPE, SIG_DFL);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    const int error = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        started.error = error;
        return started;
    }
    ::fcntl(report[0], F_SETFL, O_NONBLOCK);
    // Images come through the pipe: as much of one at once as the kernel
    // lets a pipe hold, so that the render process seldom waits for the
    // supervisor to read.
    ::fcntl(report[0], F_SETPIPE_SZ, kPipeBytes);
    started.pid = pid;
    started.reportFd = report[0];
    return started;
}

void readChild(Child& child, const std::function<void(const RenderMessage&)>& handle,
               const std::function<Taken()>& takeFollowing)
{
    for (;;) {
        if (child.following > 0) {
            const Taken taken = takeFollowing();
            if (taken == Taken::Some)
                continue;
            if (taken == Taken::NoneYet)
                return;
        } else if (const ssize_t got = child.reader.readFrom(child.fd, kReadBytes); got > 0) {
            std::optional<RenderMessage> message;
            while (child.following == 0 && (message = child.reader.next())) {
                handle(*message);
                if (message->following > 0) {
                    child.following = message->following;
                    child.followingPage = message->page;
                }
            }
            if (child.reader.broken() && child.stop == Child::Stop::None)
                stopChild(child, Child::Stop::Garbled);
            continue;
        } else if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (errno == EAGAIN)
                return;
            continue;
        }
        child.eof = true; // the process ended, or closed its end
        ::close(child.fd);
        child.fd = -1;
        return;
    }
}

void stopChild(Child& child, Child::Stop why)
{
    child.stop = why;
    ::kill(child.pid, SIGTERM);
    child.killAt = Clock::now() + kTermGrace;
}

void killDue(Child& child, Clock::time_point now)
{
    // killAt is cleared so that SIGKILL is sent once and nextWakeup no longer counts this
    // deadline.
    if (child.killAt && now >= *child.killAt) {
        ::kill(child.pid, SIGKILL);
        child.killAt.reset();
    }
}

bool reapChild(Child& child)
{
    // After reaping, the system may give the pid to another process, so it is not waited for
    // again.
    if (child.reaped)
        return false;
    int status = 0;
    if (::waitpid(child.pid, &status, WNOHANG) != child.pid)
        return false;
    child.reaped = true;
    child.status = status;
    return true;
}

int nextWakeup(const std::list<Child>& children, int pageTimeout)
{
    int timeout = -1;
    const auto now = Clock::now();
    auto consider = [&](Clock::time_point due) {
        // The cast cuts fractions off, so 1 ms is added to avoid waking too early: 1.7 ms becomes
        // 2. A time already past gives 0, and no wait exceeds a minute.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
        const int ms = static_cast<int>(std::clamp<long long>(wait + 1, 0, 60'000));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
    };
    for (const Child& child : children) {
        if (child.killAt)
            consider(*child.killAt);
        // Only killAt matters for a child being stopped. Pages already dealt with are left out, as
        // their past due times would make every wait 0.
        if (pageTimeout > 0 && child.stop == Child::Stop::None)
            for (const auto& [page, since] : child.inFlight)
                if (!child.timed(page))
                    consider(since + std::chrono::seconds(pageTimeout));
    }
    return timeout;
}

void endChildren(std::list<Child>& children)
{
    for (Child& child : children)
        if (!child.reaped)
            ::kill(child.pid, SIGTERM);
    // One deadline for all the children, which were all signalled first, so the grace periods do
    // not add up.
    const auto deadline = Clock::now() + kTermGrace;
    for (Child& child : children) {
        while (!child.reaped) {
            int status = 0;
            const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
            // A negative result, such as no such child, also ends the wait; otherwise the loop
            // would not finish.
            if (done == child.pid || done < 0) {
                child.reaped = true;
                break;
            }
            if (Clock::now() >= deadline)
                ::kill(child.pid, SIGKILL);
            ::usleep(10'000);
        }
    }
}

int openRunSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    // signalfd delivers only what is blocked; an unblocked SIGINT would take its default action
    // and end the process.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&signals, signal);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    return ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

int endingSignal(int signals)
{
    signalfd_siginfo info{};
    // The descriptor does not block, so the loop ends when nothing is waiting. SIGCHLD is consumed
    // and passed over.
    while (::read(signals, &info, sizeof info) == sizeof info)
        if (info.ssi_signo != SIGCHLD)
            return static_cast<int>(info.ssi_signo);
    return 0;
}

void dieBySignal(int signal)
{
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    // The signal may still be blocked from openRunSignals, and raise would then leave it pending.
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal); // not reached: the default action ends the process
}

std::string signalName(int signal)
{
    // The abbreviation comes without "SIG", and is null for a number that has none.
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

} // namespace xps2img
