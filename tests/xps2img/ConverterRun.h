#pragma once

#include "TestFiles.h"

#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// Runs the real xps2img from the program directory, as the window does.
namespace xpstest {

inline QString converterPath()
{
    return QStringLiteral(LUMENFOLD_PROGRAM_DIR "/xps2img");
}

struct RunResult {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::NormalExit;
    int exitCode = -1;
    QByteArray out;
    QStringList errLines;
};

inline RunResult runConverter(const QStringList& args, int timeoutMs = 120000,
                              const std::function<void()>& childModifier = {})
{
    QProcess process;
    if (childModifier)
        process.setChildProcessModifier(childModifier);
    process.start(converterPath(), args);
    RunResult result;
    result.finished = process.waitForStarted() && process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    result.status = process.exitStatus();
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.errLines =
        QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    return result;
}

// An empty "out" folder inside the test's folder, for one test function's output.
inline QString freshOutputFolder(const QTemporaryDir& dir)
{
    const QString out = dir.filePath(QStringLiteral("out"));
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    return out;
}

inline bool isRed(QColor c)
{
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}

inline bool isWhite(QColor c)
{
    return c.red() > 240 && c.green() > 240 && c.blue() > 240;
}

} // namespace xpstest
