#include "SettingsFile.h"

#include "IniFile.h"
#include "LumenfoldError.h"
#include "WholeFile.h"

#include "FileSystem.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenfold {

namespace {

const QString Section = QStringLiteral("config");
const QString Key = QStringLiteral("savedir");

// The whole file, or the errno that kept it from being read to its end. A directory
// or anything else that is no regular file (a FIFO that would block the start) is
// not read at all.
int readWholeFile(const QString& path, QByteArray& bytes)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return errno;
    if (S_ISDIR(info.st_mode))
        return EISDIR;
    if (!S_ISREG(info.st_mode))
        return EINVAL;
    bytes.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        bytes.append(buffer, got);
    }
}

// The write's own reason goes with the message, as the system words it.
[[noreturn]] void throwUnableToWrite(const QString& path, int error)
{
    throw LumenfoldError(
        QStringLiteral("Unable to write to %1. %2").arg(path, fs::systemReason(error)));
}

} // namespace

QString configIniPath(const QString& configDir)
{
    return configDir + QStringLiteral("/config.ini");
}

QString ReadSaveDir(const QString& configDir)
{
    QByteArray bytes;
    if (readWholeFile(configIniPath(configDir), bytes) != 0)
        return {};
    return IniFile::fromBytes(bytes).value(Section, Key);
}

void WriteSaveDir(const QString& configDir, const QString& value)
{
    const QString path = configIniPath(configDir);

    IniFile ini;
    if (QFileInfo::exists(path)) {
        // What cannot be read cannot be kept: writing anyway would lose the other lines.
        QByteArray bytes;
        if (const int error = readWholeFile(path, bytes))
            throwUnableToWrite(path, error);
        ini = IniFile::fromBytes(bytes);
    }
    // A value that one line cannot hold (a line break or NUL in it).
    if (!ini.setValue(Section, Key, value))
        throwUnableToWrite(path, EINVAL);
    if (const int error = fs::replaceWholeFile(path, ini.toBytes()))
        throwUnableToWrite(path, error);
}

} // namespace lumenfold
