#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// File-system services with the exact rules the program relies on. Paths are
// taken as the user or the settings gave them: relative ones resolve against the
// current directory, nothing is normalised.
namespace lumenfold::fs {

// The system's text for an errno value, in the user's language.
QString systemReason(int error);

// Whether a file name given as bytes (by a drop, the command line) has lost the bytes
// that would name the file: they are not valid in the locale's encoding (Latin-1 bytes
// on a UTF-8 system), or they hold U+FFFD and name nothing, as when a drag source made
// text of such a name before sending it (Qt's own does, each byte it could not read a
// U+FFFD). Either way no text the window can hold opens it; through QFile::decodeName
// it shows as a file manager shows it. A file whose name really holds U+FFFD is found.
bool isUndecodableName(const QByteArray& name);

// Whether the path names an existing directory. The empty path never does. When
// the path cannot be examined, only ENOENT, ENOTDIR, ENAMETOOLONG and ELOOP mean
// "missing"; access refused or any other failure counts as existing. A symbolic
// link to a directory counts only when the directory can be opened through it.
bool isExistingDirectory(const QString& path);

// Whether the path names something that is not a directory (a symbolic link
// counts when its target exists and is no directory).
bool isExistingFile(const QString& path);

// Opens the file for reading and returns its size in bytes, never waiting on it.
// Throws LumenfoldError naming the full path and the reason when it cannot be opened,
// also for a directory and for anything else that is no regular file (a named pipe,
// a socket, a device).
qint64 fileSizeForReading(const QString& path);

// A directory opened once, whose entries are then examined and changed through its
// descriptor (fstatat, unlinkat, renameat2): whatever another program does to the
// directory's path meanwhile (renaming it, putting another directory or a link in its
// place), every step acts on the entries of the directory that was opened. Names are
// entries directly inside it; one with a "/" or a NUL names nothing.
class OpenDirectory {
public:
    // Opened for listing; isOpen() is false when the path names no directory that can
    // be opened (a link to one is followed).
    explicit OpenDirectory(const QString& path);
    ~OpenDirectory();
    OpenDirectory(const OpenDirectory&) = delete;
    OpenDirectory& operator=(const OpenDirectory&) = delete;

    bool isOpen() const { return m_fd >= 0; }

    // The names of every entry (hidden ones, links and sub-directories included; "."
    // and ".." excluded), in the listing's order. Empty when it cannot be listed.
    QStringList entryNames() const;

    // Renames an entry without ever replacing an existing one (RENAME_NOREPLACE; link
    // and unlink where the file system lacks it). Returns false on any failure,
    // leaving both names as they were.
    bool renameNoReplace(const QString& from, const QString& to) const;

    // Removes an entry that is not a directory; a symbolic link goes as a link and its
    // target stays. A file whose permissions give nobody write access is read-only and
    // stays, as the user marked it so. Returns false on failure, for a directory and
    // for a read-only file.
    bool removeNonDirectory(const QString& name) const;

private:
    int m_fd = -1;
};

} // namespace lumenfold::fs
