#pragma once

#include <QByteArray>
#include <QStringList>

namespace lumenfold {

// Files as a drop or the command line names them: those whose names the system can
// take, and those whose names are not valid in the locale's encoding, as a file
// manager shows them (fs::isUndecodableName), which cannot be opened by any name the
// window can hold.
struct NamedFiles {
    QStringList files;
    QStringList undecodable;
};

// The local files named by a text/uri-list, as a drop from the desktop carries it: one
// URI a line, lines starting with "#" are comments. A file URI names a local file when
// its host is empty, "localhost" or this machine's host name (the drag-and-drop
// protocol asks sources to name the host); every other URI is left out. Paths are
// percent-decoded to the name's bytes, read in the locale's encoding, in the order of
// the list.
NamedFiles localFilesFromUriList(const QByteArray& uriList);

} // namespace lumenfold
