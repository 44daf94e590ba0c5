#include "FileSystem.h"

#include "LumenfoldError.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenfold::fs {

namespace {

// The path as the system sees it. A name with an embedded NUL would silently name
// its own prefix once handed to the C interfaces, so such a name names nothing.
bool systemPath(const QString& path, QByteArray& out)
{
    if (path.isEmpty() || path.contains(QChar(u'\0')))
        return false;
    out = QFile::encodeName(path);
    return true;
}

// glibc offers the GNU strerror_r (returns the text) when _GNU_SOURCE is on, as it is
// for C++; the POSIX one fills the buffer. Both are thread-safe, unlike strerror.
[[maybe_unused]] const char* errorText(int result, const char* buffer)
{
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* errorText(const char* result, const char*)
{
    return result;
}

[[noreturn]] void throwCannotOpen(const QString& path, int error)
{
    throw LumenfoldError(
        QStringLiteral("Cannot open file \"%1\". %2").arg(path, systemReason(error)));
}

// A directory, a pipe, a socket or a device is no file to convert: it fails as a file
// that cannot be opened.
void throwUnlessRegular(const QString& path, const struct stat& info)
{
    if (S_ISDIR(info.st_mode))
        throwCannotOpen(path, EISDIR);
    if (!S_ISREG(info.st_mode))
        throw LumenfoldError(
            QStringLiteral("Cannot open file \"%1\". Not a regular file").arg(path));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

class DirectoryStream {
public:
    explicit DirectoryStream(const QByteArray& path)
        : m_dir(::opendir(path.constData()))
    {
    }
    explicit DirectoryStream(DIR* dir)
        : m_dir(dir)
    {
    }
    ~DirectoryStream()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    DIR* get() const { return m_dir; }

private:
    DIR* m_dir;
};

// Reasons that mean the path names nothing: a missing entry, a missing path (a
// component that is no directory), or a name the system cannot take.
bool meansMissing(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
}

// An entry's name as the system sees it: one component, no "/" and no NUL.
bool entryName(const QString& name, QByteArray& out)
{
    if (name.contains(u'/') || name == u"." || name == u"..")
        return false;
    return systemPath(name, out);
}

} // namespace

QString systemReason(int error)
{
    char buffer[256] = {};
    return QString::fromLocal8Bit(errorText(strerror_r(error, buffer, sizeof buffer), buffer));
}

bool isUndecodableName(const QByteArray& name)
{
    const QString text = QFile::decodeName(name);
    if (QFile::encodeName(text) != name)
        return true;
    struct stat entry {};
    return text.contains(QChar::ReplacementCharacter) && ::lstat(name.constData(), &entry) != 0;
}

bool isExistingDirectory(const QString& path)
{
    QByteArray name;
    if (!systemPath(path, name))
        return false;
    struct stat target {};
    if (::stat(name.constData(), &target) != 0)
        return !meansMissing(errno);
    if (!S_ISDIR(target.st_mode))
        return false;
    struct stat entry {};
    if (::lstat(name.constData(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
        // A link to a directory that cannot be opened would let the user save a
        // folder that no listing or conversion can use.
        const DirectoryStream dir(name);
        return dir.get() != nullptr;
    }
    return true;
}

bool isExistingFile(const QString& path)
{
    QByteArray name;
    if (!systemPath(path, name))
        return false;
    struct stat target {};
    return ::stat(name.constData(), &target) == 0 && !S_ISDIR(target.st_mode);
}

qint64 fileSizeForReading(const QString& path)
{
    QByteArray name;
    if (!systemPath(path, name))
        throwCannotOpen(path, path.isEmpty() ? ENOENT : EINVAL);
    // Looked at before it is opened: opening a named pipe waits for a writer, and the
    // window must never wait on a file.
    struct stat before {};
    if (::stat(name.constData(), &before) != 0)
        throwCannotOpen(path, errno);
    throwUnlessRegular(path, before);
    // O_NONBLOCK in case the name was swapped for a pipe meanwhile.
    const FileDescriptor file(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        throwCannotOpen(path, errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        throwCannotOpen(path, errno);
    throwUnlessRegular(path, info);
    return static_cast<qint64>(info.st_size);
}

OpenDirectory::OpenDirectory(const QString& path)
{
    QByteArray name;
    if (systemPath(path, name))
        m_fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

OpenDirectory::~OpenDirectory()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QStringList OpenDirectory::entryNames() const
{
    QStringList names;
    if (m_fd < 0)
        return names;
    // The stream takes a descriptor of its own, so that this one stays for the
    // changes; both share the listing's position, which starts at the beginning.
    const int listing = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (listing < 0)
        return names;
    const DirectoryStream dir(::fdopendir(listing));
    if (!dir.get()) {
        ::close(listing);
        return names;
    }
    ::rewinddir(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names.append(QFile::decodeName(entry->d_name));
    }
    return names;
}

bool OpenDirectory::renameNoReplace(const QString& from, const QString& to) const
{
    QByteArray source;
    QByteArray target;
    if (m_fd < 0 || !entryName(from, source) || !entryName(to, target))
        return false;
    if (::renameat2(m_fd, source.constData(), m_fd, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL: the file system does not know the flag; ENOSYS: the kernel lacks the call.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // linkat() fails with EEXIST instead of replacing, which is the whole point. A
    // directory cannot be hard-linked, so directories simply fail here.
    if (::linkat(m_fd, source.constData(), m_fd, target.constData(), 0) != 0)
        return false;
    if (::unlinkat(m_fd, source.constData(), 0) != 0) {
        ::unlinkat(m_fd, target.constData(), 0);
        return false;
    }
    return true;
}

bool OpenDirectory::removeNonDirectory(const QString& name) const
{
    QByteArray entryBytes;
    if (m_fd < 0 || !entryName(name, entryBytes))
        return false;
    struct stat entry {};
    if (::fstatat(m_fd, entryBytes.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISDIR(entry.st_mode))
        return false;
    // Judged by the mode bits, not by access(): root may write anything, yet a
    // file marked read-only is still one the user meant to keep.
    if (!S_ISLNK(entry.st_mode) && (entry.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return false;
    // Without AT_REMOVEDIR, unlinkat refuses a directory put in the entry's place since.
    return ::unlinkat(m_fd, entryBytes.constData(), 0) == 0;
}

} // namespace lumenfold::fs
