#include "FailureReason.h"

#include "ExecAndWait.h"

namespace lumenfold {

namespace {

// xps2img's exit codes: 0 every page written, 1 some pages failed, 2 a usage error,
// 3 the document cannot be opened, 4 the output cannot be written.
QString reasonForExitCode(int exitCode)
{
    switch (exitCode) {
    case 1:
        return QStringLiteral("部分页面转换失败");
    case 2:
        return QStringLiteral("转换程序不接受所给的参数");
    case 3:
        return QStringLiteral("无法打开文档");
    case 4:
        return QStringLiteral("无法写入输出目录");
    default:
        return QStringLiteral("转换程序以退出码 %1 结束").arg(exitCode);
    }
}

QString shortReason(const ExecResult& result)
{
    switch (result.ending) {
    case ExecResult::Ending::Exited:
        return reasonForExitCode(result.exitCode);
    case ExecResult::Ending::Crashed:
        return QStringLiteral("转换程序意外终止");
    case ExecResult::Ending::NotStarted:
        return QStringLiteral("无法启动转换程序");
    case ExecResult::Ending::Stopped:
        return QStringLiteral("转换已被停止");
    }
    return {};
}

} // namespace

QString failureReason(const ExecResult& result)
{
    const QString reason = shortReason(result);
    if (result.lastErrorLine.isEmpty())
        return reason;
    return reason + QLatin1Char('\n') + result.lastErrorLine;
}

} // namespace lumenfold
