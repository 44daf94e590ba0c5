#pragma once

#include <QByteArray>
#include <QStringList>

namespace lumenfold {

// The local files named by a text/uri-list, as a drop from the desktop carries it: one
// URI a line, lines starting with "#" are comments. A file URI names a local file when
// its host is empty, "localhost" or this machine's host name (the drag-and-drop
// protocol asks sources to name the host); every other URI is left out. Paths are
// percent-decoded as UTF-8, in the order of the list.
QStringList localFilesFromUriList(const QByteArray& uriList);

} // namespace lumenfold
