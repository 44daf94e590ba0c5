#include "ExecAndWait.h"

#include "BatchCancel.h"
#include "ConverterCommand.h"
#include "ConverterProcess.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

namespace lumenfold {

namespace {

// How much of the converter's error output is kept while it runs: enough for its
// last message, bounded however much it writes.
constexpr qsizetype kErrorTailBytes = 64 * 1024;

QString lastNonEmptyLine(const QByteArray& output)
{
    const QList<QByteArray> lines = output.split('\n');
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QByteArray trimmed = line->trimmed();
        if (!trimmed.isEmpty())
            return QString::fromLocal8Bit(trimmed);
    }
    return {};
}

QString programName(const ConverterCommand& command)
{
    return QFileInfo(command.program).fileName();
}

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

// Drops what the user does while it lives. Input held back and handed on later would
// act on a window and an output folder the converter has changed meanwhile (a click
// on "清空目录" made during a long file would delete the pages just made), so what
// the window showed no sign of taking is not taken at all. A loop that excludes user
// input would hold back the request to close a window too (Qt counts it as input),
// and the window could not stop the batch; this lets that request through.
class DroppedUserInput final : public QObject {
public:
    DroppedUserInput() { QCoreApplication::instance()->installEventFilter(this); }
    ~DroppedUserInput() override { QCoreApplication::instance()->removeEventFilter(this); }
    DroppedUserInput(const DroppedUserInput&) = delete;
    DroppedUserInput& operator=(const DroppedUserInput&) = delete;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Only what comes from the window system: the program's own events go on.
        return event->spontaneous() && isUserInput(event->type());
    }
};

} // namespace

ExecResult ExecAndWait(const ConverterCommand& command, BatchCancel* cancel,
                       const std::function<void(PageCount)>& pageEnded)
{
    ExecResult result;
    const QString name = programName(command);
    if (cancel && cancel->isCancelled()) {
        result.ending = ExecResult::Ending::Stopped;
        result.lastErrorLine = name + QStringLiteral(" was not started: the batch was stopped");
        return result;
    }

    // Made before the process, so that its descriptors come before the ones QProcess
    // keeps for itself: the converter's descriptor 3 can only replace one of ours.
    PageReportPipe pageReports([&](PageCount pages) {
        if (pageEnded)
            pageEnded(pages);
    });
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    if (pageReports.writeEnd() >= 0) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XPS2IMG_PROGRESS_FD"), QString::number(kPageReportFd));
        process.setProcessEnvironment(environment);
    }
    // Nothing is read from the converter's output, and it must never wait for input.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);

    QByteArray errorTail;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::readyReadStandardError, &loop, [&] {
        errorTail += process.readAllStandardError();
        if (errorTail.size() > kErrorTailBytes)
            errorTail.remove(0, errorTail.size() - kErrorTailBytes);
    });
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    if (cancel)
        QObject::connect(cancel, &BatchCancel::cancelled, &loop, &QEventLoop::quit);

    startConverterProcess(process, pageReports.writeEnd());
    pageReports.closeWriteEnd();
    // A start can fail before start() returns; then there is nothing to wait for.
    if (process.state() != QProcess::NotRunning) {
        const DroppedUserInput dropped;
        loop.exec();
    }

    if (process.state() != QProcess::NotRunning) {
        // Only the cancel token ends the wait while the converter still runs.
        stopConverterProcess(process);
        result.ending = ExecResult::Ending::Stopped;
        result.lastErrorLine = name + QStringLiteral(" was stopped: the batch was cancelled");
        return result;
    }

    errorTail += process.readAllStandardError();
    if (process.error() == QProcess::FailedToStart) {
        result.lastErrorLine =
            name + QStringLiteral(" could not be started: ") + process.errorString();
        return result;
    }
    pageReports.drain();
    const QString lastLine = lastNonEmptyLine(errorTail);
    if (process.exitStatus() == QProcess::CrashExit) {
        result.ending = ExecResult::Ending::Crashed;
        result.lastErrorLine = lastLine.isEmpty() ? name + QStringLiteral(" crashed") : lastLine;
        return result;
    }
    result.ending = ExecResult::Ending::Exited;
    result.exitCode = process.exitCode();
    result.lastErrorLine = lastLine;
    return result;
}

void Delay(int milliseconds, BatchCancel* cancel)
{
    if (milliseconds <= 0) {
        QCoreApplication::processEvents();
        return;
    }
    QElapsedTimer clock;
    clock.start();

    // The loop sleeps until the next event or the deadline; every event is handled
    // here, user input included: the pause is where the window's handlers run.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (cancel)
        QObject::connect(cancel, &BatchCancel::cancelled, &loop, &QEventLoop::quit);

    // A timer may fire a little early; the clock decides when the pause is over.
    while (!(cancel && cancel->isCancelled())) {
        const qint64 left = milliseconds - clock.elapsed();
        if (left <= 0)
            break;
        deadline.start(static_cast<int>(left));
        loop.exec();
    }
}

} // namespace lumenfold
