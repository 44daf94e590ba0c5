#pragma once

#include <QByteArray>
#include <QString>

namespace lumenfold::fs {

// Replaces the file's content by the bytes so that the file is either wholly the old
// one or wholly the new one, whatever happens: the bytes go to a new file beside it,
// every write is checked, the new file is synced and only then renamed over the old.
// A file whose permissions give nobody write access is read-only and stays, as for
// root too (the user marked it so). The replaced file keeps its permissions and, where
// the system lets us, its owner; a symbolic link stays a link and its target is
// replaced. Returns 0, or the errno of the failure (EACCES for a read-only file),
// leaving the old file as it was and nothing beside it.
int replaceWholeFile(const QString& path, const QByteArray& bytes);

} // namespace lumenfold::fs
