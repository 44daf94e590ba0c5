#include "WholeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenfold::fs {

namespace {

// The file the bytes must end up in: a link's target, however many links lead there.
QString finalTarget(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.symLinkTarget() : canonical;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* next = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

// A new, empty file beside the target under a name nobody else uses, created with
// the mode new files get (0666 less the umask).
int createBeside(const QByteArray& target, QByteArray& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + ".tmp" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

int replaceWholeFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray target = QFile::encodeName(finalTarget(path));
    if (target.isEmpty() || target.contains('\0'))
        return ENOENT;

    struct stat old {};
    const bool exists = ::stat(target.constData(), &old) == 0;
    if (!exists && errno != ENOENT)
        return errno;
    if (exists && (old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return EACCES;

    QByteArray temporary;
    const int fd = createBeside(target, temporary);
    if (fd < 0)
        return errno;
    bool ok = true;
    int error = 0;
    const auto fail = [&] {
        if (ok)
            error = errno;
        ok = false;
    };
    if (exists) {
        // Ownership is kept only where we may give it away (root); the mode always.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM)
            fail();
        if (ok && ::fchmod(fd, old.st_mode & 07777) != 0)
            fail();
    }
    // Each write, the sync and the close are checked: a full disk shows in any of them.
    if (ok && !writeAll(fd, bytes))
        fail();
    if (ok && ::fsync(fd) != 0)
        fail();
    if (::close(fd) != 0)
        fail();
    if (ok && ::rename(temporary.constData(), target.constData()) != 0)
        fail();
    if (ok)
        return 0;
    ::unlink(temporary.constData());
    return error;
}

} // namespace lumenfold::fs
