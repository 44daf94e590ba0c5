#include "UriList.h"

#include "FileSystem.h"

#include <QFile>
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

NamedFiles localFilesFromUriList(const QByteArray& uriList)
{
    NamedFiles named;
    for (const QByteArray& line : uriList.split('\n')) {
        const QByteArray uri = line.trimmed();
        if (uri.isEmpty() || uri.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(uri);
        if (!url.isValid() || url.scheme() != QLatin1String("file") ||
            !namesThisMachine(url.host()))
            continue;
        // The escapes stand for the name's bytes, which need not be UTF-8: QUrl keeps
        // those that are not as escapes in its encoded form.
        const QByteArray name =
            QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (name.isEmpty())
            continue;
        (fs::isUndecodableName(name) ? named.undecodable : named.files)
            .append(QFile::decodeName(name));
    }
    return named;
}

} // namespace lumenfold
