#pragma once

#include "TestFiles.h"

#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>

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

// With input, that is the converter's standard input, a pipe closed after it.
inline RunResult runConverter(const QStringList& args, int timeoutMs = 120000,
                              const std::function<void()>& childModifier = {},
                              const std::optional<QByteArray>& input = std::nullopt)
{
    QProcess process;
    if (childModifier)
        process.setChildProcessModifier(childModifier);
    process.start(converterPath(), args);
    RunResult result;
    result.finished = process.waitForStarted();
    if (input) {
        process.write(*input);
        process.closeWriteChannel();
    }
    result.finished = result.finished && process.waitForFinished(timeoutMs);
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

// What a python3 script prints with input on its standard input, or
// "python3 failed: " and its error output. In UTF-8 mode, so that os.fsencode
// turns a name read from JSON back into its bytes (surrogateescape).
inline QByteArray python3Output(const QString& script, const QByteArray& input = {})
{
    QProcess python;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONUTF8"), QStringLiteral("1"));
    python.setProcessEnvironment(env);
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script});
    python.write(input);
    python.closeWriteChannel();
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0)
        return "python3 failed: " + python.readAllStandardError();
    return python.readAllStandardOutput();
}

// The lines a terminal of that many columns shows for bytes written to it:
// a carriage return goes to the first column, ESC [ K clears to the line's
// end, and a character past the last column starts a new line. A character is
// one column (the tests show ASCII and "…" only).
inline QStringList terminalScreen(const QByteArray& bytes, int columns)
{
    const QString text = QString::fromUtf8(bytes);
    QStringList lines{QString()};
    int column = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            column = 0;
        } else if (text[i] == '\n') {
            lines.append(QString());
            column = 0;
        } else if (text.mid(i, 3) == QStringLiteral("\x1b[K")) {
            lines.last().truncate(column);
            i += 2;
        } else {
            if (column == columns) {
                lines.append(QString());
                column = 0;
            }
            QString& line = lines.last();
            if (column < line.size())
                line[column] = text[i];
            else
                line.append(text[i]);
            ++column;
        }
    }
    return lines;
}

// An empty "out" folder inside the test's folder, for one test function's output.
inline QString freshOutputFolder(const QTemporaryDir& dir)
{
    const QString out = dir.filePath(QStringLiteral("out"));
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    return out;
}

// The folder every converter test function works in: fixtures written at the
// top, the converter's output in "out", emptied before each test function by
// the test's init() slot (`void init() { QVERIFY(startFresh()); }`).
class ConverterTest : public QObject {
protected:
    QTemporaryDir m_dir;
    QString m_out;

    bool startFresh()
    {
        if (!m_dir.isValid())
            return false;
        m_out = freshOutputFolder(m_dir);
        return true;
    }

    QString fixture(const QString& name, const QByteArray& data)
    {
        const QString path = m_dir.filePath(name);
        writeFile(path, data);
        return path;
    }
};

// The JPEG frame header: its marker (0xC0 baseline, 0xC2 progressive) and the
// sampling factors of its components; {0, {}} when there is none.
struct Frame {
    int marker = 0;
    QList<int> sampling;
};

inline Frame jpegFrame(const QByteArray& jpeg)
{
    for (int i = 2; i + 4 < jpeg.size();) {
        if (quint8(jpeg[i]) != 0xFF)
            return {};
        const quint8 marker = quint8(jpeg[i + 1]);
        const int length = (quint8(jpeg[i + 2]) << 8) | quint8(jpeg[i + 3]);
        if (marker >= 0xC0 && marker <= 0xC3) {
            Frame frame;
            frame.marker = marker;
            const int components = quint8(jpeg[i + 9]);
            for (int c = 0; c < components; ++c)
                frame.sampling.append(quint8(jpeg[i + 10 + 3 * c + 1]));
            return frame;
        }
        i += 2 + length;
    }
    return {};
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
