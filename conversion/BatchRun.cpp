#include "BatchRun.h"

#include "BatchCancel.h"
#include "ConverterCommand.h"
#include "Desktop.h"
#include "ExecAndWait.h"
#include "FailureReason.h"
#include "FileSystem.h"
#include "JobList.h"
#include "LumenfoldError.h"
#include "WholeFile.h"

#include <algorithm>

namespace lumenfold {

namespace {

void writeDebugLog(const QString& logDir, const QStringList& commandLines)
{
    const QString path = logDir + QStringLiteral("/debug.txt");
    if (const int error = fs::replaceWholeFile(path, commandLogText(commandLines)))
        throw LumenfoldError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(path, fs::systemReason(error)));
}

// Unlocks the job list however the batch ends, an error included.
class JobListLock {
public:
    explicit JobListLock(const std::function<void(bool)>& lock)
        : m_lock(lock)
    {
        if (m_lock)
            m_lock(true);
    }
    ~JobListLock()
    {
        if (m_lock)
            m_lock(false);
    }
    JobListLock(const JobListLock&) = delete;
    JobListLock& operator=(const JobListLock&) = delete;

private:
    // A reference, not a copy: the function passed in must outlive the guard, as the batch context
    // does in runBatch.
    const std::function<void(bool)>& m_lock;
};

// The batch's share on the taskbar entry, from the first row to the end of the last
// (or the batch's error or stop), when it goes again.
class TaskbarProgress {
public:
    TaskbarProgress(Desktop& desktop, int rows)
        : m_desktop(desktop)
        , m_rows(rows)
    {
    }
    ~TaskbarProgress() { m_desktop.showBatchProgress(std::nullopt); }
    TaskbarProgress(const TaskbarProgress&) = delete;
    TaskbarProgress& operator=(const TaskbarProgress&) = delete;

    void show(int row, PageCount pages = {})
    {
        // Without a page total the row counts as not begun, and the share is capped at 1 so it
        // cannot run into the next row. Row 1 of 4 with 5 of 10 pages done gives (1 + 0.5) / 4 =
        // 0.375.
        const double rowShare =
            pages.total > 0 ? std::min(1.0, double(pages.done) / pages.total) : 0;
        m_desktop.showBatchProgress((row + rowShare) / m_rows);
    }

private:
    Desktop& m_desktop;
    // Never zero, as runBatch returns on an empty list before it makes this; show() divides by it.
    const int m_rows;
};

bool isCancelled(const BatchCancel* cancel)
{
    return cancel && cancel->isCancelled();
}

} // namespace

void runBatch(const BatchContext& context)
{
    JobListModel& jobs = context.jobs;
    for (int row = 0; row < jobs.rowCount(); ++row)
        jobs.setStateImage(row, StateWaiting);

    if (jobs.rowCount() == 0) {
        context.desktop.message(QStringLiteral("待转换内容为空!"));
        return;
    }
    if (!fs::isExistingDirectory(context.savedir)) {
        context.desktop.message(QStringLiteral("请先设置保存目录!"));
        if (context.focusOutputFolder)
            context.focusOutputFolder();
        return;
    }

    QStringList commandLog;
    if (context.showOutputFolder)
        context.showOutputFolder(context.savedir);
    context.saveOutputFolder(context.savedir);

    int failed = 0;
    {
        // The rows are reached by position, so they must stay as they are until the
        // last one is done: the pauses between rows dispatch the window's events.
        const JobListLock lock(context.lockJobList);
        TaskbarProgress progress(context.desktop, jobs.rowCount());
        const QStringList prefixes = distinctPrefixes(jobs.paths());
        for (int row = 0; row < jobs.rowCount(); ++row) {
            if (isCancelled(context.cancel))
                return;
            jobs.setState(row, StateConverting, QStringLiteral("转换中"));
            progress.show(row);
            if (context.rowStarted)
                context.rowStarted(row);
            const ConverterCommand command = converterCommand(
                context.programDir, jobs.entry(row).path, context.savedir, prefixes.at(row));
            commandLog.append(command.text);
            const ExecResult result = ExecAndWait(command, context.cancel, [&](PageCount pages) {
                jobs.setPageProgress(row, pages.done, pages.total);
                progress.show(row, pages);
            });
            Delay(1000, context.cancel);
            if (isCancelled(context.cancel))
                return;
            if (result.exitCode == 0) {
                jobs.setState(row, StateDone, QStringLiteral("完成"));
            } else {
                ++failed;
                jobs.setState(row, StateFailed, QStringLiteral("失败"), failureReason(result));
            }
        }
    }

    context.nameImages(context.savedir);

    QString summary = QStringLiteral("批量转换完成!");
    if (failed > 0)
        summary += QStringLiteral("\n其中%1个文件转换失败。").arg(failed);
    context.desktop.message(summary);

    writeDebugLog(context.logDir, commandLog);
}

QByteArray commandLogText(const QStringList& commandLines)
{
    QByteArray text;
    for (const QString& line : commandLines) {
        text += line.toLocal8Bit();
        text += "\r\n";
    }
    return text;
}

} // namespace lumenfold
