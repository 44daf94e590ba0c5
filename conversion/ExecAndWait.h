#pragma once

#include <QString>

namespace lumenfold {

class BatchCancel;
struct ConverterCommand;

struct ExecResult {
    // The converter's exit code; -1 when it could not be started, did not end
    // normally, or was stopped through the cancel token.
    int exitCode = -1;
    // The last non-empty line the converter wrote to its error output, or why it
    // could not be started. Shown as the failed row's tooltip.
    QString lastErrorLine;
};

// Starts the command and waits for it to end. The wait runs a local event loop
// that holds back user input until the converter has ended: the window repaints,
// but no handler runs meanwhile. A request to close a window does get through, so
// the window can cancel the token, which ends the wait at once. Shows nothing.
ExecResult ExecAndWait(const ConverterCommand& command, BatchCancel* cancel = nullptr);

// Returns after at least the given milliseconds, dispatching events all the while
// and sleeping between them (no busy loop). Zero or less dispatches what is
// waiting once. Returns early once the token is cancelled.
void Delay(int milliseconds, BatchCancel* cancel = nullptr);

} // namespace lumenfold
