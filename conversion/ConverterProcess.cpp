#include "ConverterProcess.h"

#include <QProcess>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace lumenfold {

namespace {

// How long a converter gets to end after SIGTERM before it is killed.
constexpr int kTerminateGraceMs = 3000;

// Runs in the converter's process between fork and exec, so it makes system calls
// only. The converter leads a process group of its own, so that stopping it stops
// what it started too, and it is killed should the window die without stopping it.
void prepareConverterProcess(int pageReportWriteEnd, pid_t window)
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != window)
        ::_exit(127);
    if (pageReportWriteEnd == kPageReportFd)
        ::fcntl(kPageReportFd, F_SETFD, 0); // keep it open across exec
    else if (pageReportWriteEnd >= 0)
        ::dup2(pageReportWriteEnd, kPageReportFd);
}

// The group exists from the start (both sides make it) until the last of it has
// ended; only the group is signalled, never a process id that may have been given
// out again.
pid_t groupOf(const QProcess& process)
{
    return static_cast<pid_t>(process.processId());
}

} // namespace

void startConverterProcess(QProcess& process, int pageReportWriteEnd)
{
    process.setChildProcessModifier([pageReportWriteEnd, window = ::getpid()] {
        prepareConverterProcess(pageReportWriteEnd, window);
    });
    process.start();
    // The converter does the same; whichever comes first makes the group, so it
    // exists before any signal is sent to it.
    if (const pid_t group = groupOf(process); group > 0)
        ::setpgid(group, group);
}

void stopConverterProcess(QProcess& process)
{
    const pid_t group = groupOf(process);
    if (group <= 0)
        return;
    ::kill(-group, SIGTERM);
    process.waitForFinished(kTerminateGraceMs);
    ::kill(-group, SIGKILL);
    process.waitForFinished(-1);
}

void killConverterProcess(QProcess& process)
{
    if (const pid_t group = groupOf(process); group > 0)
        ::kill(-group, SIGKILL);
}

} // namespace lumenfold
