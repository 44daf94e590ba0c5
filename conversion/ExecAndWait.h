#pragma once

#include "PageReports.h"

#include <QString>

#include <functional>

namespace lumenfold {

class BatchCancel;
struct ConverterCommand;

struct ExecResult {
    enum class Ending { Exited, Crashed, NotStarted, Stopped };
    Ending ending = Ending::NotStarted;
    // The converter's exit code when it exited; -1 when it could not be started,
    // did not end normally, or was stopped through the cancel token.
    int exitCode = -1;
    // The last non-empty line the converter wrote to its error output, or why it
    // could not be started. Shown as the failed row's tooltip.
    QString lastErrorLine;
};

// Starts the command and waits for it to end. The wait runs a local event loop
// that drops user input until the converter has ended: the window repaints, but no
// handler runs meanwhile, then or later. A request to close a window does get through, so
// the window can cancel the token, which ends the wait at once: the converter and
// every process it started (it runs in a process group of its own) get SIGTERM,
// then SIGKILL after 3 s. Each page the converter reports as ended (on descriptor 3,
// named in XPS2IMG_PROGRESS_FD) goes to pageEnded during the wait. Shows nothing.
ExecResult ExecAndWait(const ConverterCommand& command, BatchCancel* cancel = nullptr,
                       const std::function<void(PageCount)>& pageEnded = {});

// Returns after at least the given milliseconds, dispatching events all the while
// and sleeping between them (no busy loop). Zero or less dispatches what is
// waiting once. Returns early once the token is cancelled.
void Delay(int milliseconds, BatchCancel* cancel = nullptr);

} // namespace lumenfold
