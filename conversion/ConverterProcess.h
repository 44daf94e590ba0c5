#pragma once

class QProcess;

namespace lumenfold {

// The descriptor on which the converter reports its pages, as it is told in
// XPS2IMG_PROGRESS_FD.
inline constexpr int kPageReportFd = 3;

// The one way the window starts and ends a process of the converter: the batch's
// runs and the thumbnail maker alike.

// Starts the process as the leader of a process group of its own, so that ending it
// ends what it started too, and with SIGKILL as its parent-death signal, should the
// window die without ending it. A descriptor given as pageReportWriteEnd becomes the
// process's descriptor 3.
void startConverterProcess(QProcess& process, int pageReportWriteEnd = -1);

// Ends a converter process that may still run, with its whole group: SIGTERM, a
// grace of 3 s, then SIGKILL for whatever is left of the group (a converter or a
// child that ignores SIGTERM included), and the process reaped. Returns at once
// when it has already ended.
void stopConverterProcess(QProcess& process);

// SIGKILL for the whole group at once, without waiting; finished follows.
void killConverterProcess(QProcess& process);

} // namespace lumenfold
