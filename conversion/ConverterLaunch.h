#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace lumenfold {

// The image-name prefix for an XPS file: its name (what follows the last "/"; a
// ":" or "\" is part of the name) without its last four characters, then "-". A
// name of four characters or fewer gives "-". Characters are UTF-16 code units, but
// a character outside the Basic Multilingual Plane is never cut in half: when the
// cut falls inside one, the whole character goes.
QString namePrefix(const QString& xpsPath);

// One run of the converter. The text is what debug.txt records: nine arguments,
// one space between them, the converter, the file, the output folder and the
// prefix in double quotes. The process itself starts from program + arguments,
// so no character of a path is ever re-parsed.
struct ConverterCommand {
    QString program;
    QStringList arguments;
    QString text;
};

// programDir holds xps2img; outputDir is passed exactly as stored.
ConverterCommand converterCommand(const QString& programDir, const QString& xpsPath,
                                  const QString& outputDir);

// Lets the window stop a batch: a cancelled token ends the wait for the running
// converter (which is terminated and waited for) and cuts a pause short.
class BatchCancel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void cancel();
    bool isCancelled() const { return m_cancelled; }

signals:
    void cancelled();

private:
    bool m_cancelled = false;
};

struct ExecResult {
    // The converter's exit code; -1 when it could not be started, did not end
    // normally, or was stopped through the cancel token.
    int exitCode = -1;
    // The last non-empty line the converter wrote to its error output, or why it
    // could not be started. Shown as the failed row's tooltip.
    QString lastErrorLine;
};

// Starts the command and waits for it to end. The wait runs a local event loop
// that excludes user input: the window repaints, but no handler runs before the
// converter has ended. Shows nothing.
ExecResult ExecAndWait(const ConverterCommand& command, BatchCancel* cancel = nullptr);

// Returns after at least the given milliseconds, dispatching events all the while
// and sleeping between them (no busy loop). Zero or less dispatches what is
// waiting once. Returns early once the token is cancelled.
void Delay(int milliseconds, BatchCancel* cancel = nullptr);

} // namespace lumenfold
