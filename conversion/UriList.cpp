/*
 * Splits a dropped URI list into lines and keeps, in list order, the decoded path of each file URI
 * whose host means this machine.
 */
#include "UriList.h"

#include <QSysInfo>
#include <QUrl>

namespace lumenfold {

namespace {

bool namesThisMachine(const QString& host)
{
    // QUrl gives the host in lower case; host names compare regardless of case.
    return host.isEmpty() || host == QLatin1String("localhost") ||
           host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

} // namespace

QStringList localFilesFromUriList(const QByteArray& uriList)
{
    QStringList files;
    for (const QByteArray& line : uriList.split('\n')) {
        // Trimming also takes off the carriage return that splitting at '\n' leaves on CRLF lines.
        const QByteArray uri = line.trimmed();
        if (uri.isEmpty() || uri.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(uri);
        if (!url.isValid() || url.scheme() != QLatin1String("file") ||
            !namesThisMachine(url.host()))
            continue;
        const QString path = url.path(QUrl::FullyDecoded);
        if (!path.isEmpty())
            files.append(path);
    }
    return files;
}

} // namespace lumenfold
