#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

// Whether a process of that id exists, a zombie included.
inline bool processExists(pid_t pid)
{
    return kill(pid, 0) == 0 || errno != ESRCH;
}

// Whether it runs: a killed grandchild waits as a zombie until whoever adopted it
// reaps it.
inline bool processRuns(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray fields = stat.readAll();
    const qsizetype afterName = fields.lastIndexOf(") ");
    return afterName >= 0 && !QByteArrayView("ZX").contains(fields.at(afterName + 2));
}

// The process id a stand-in converter wrote into the file; 0 while there is none.
inline pid_t pidIn(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toInt();
}
