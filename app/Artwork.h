#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>

namespace lumenfold {

// The job list's state images, 16 x 16, in index order: a green clock (waiting),
// a green right arrow (converting), a green check mark (done), a red cross (failed).
QList<QPixmap> stateImages();

// The application icon: a page with a folded corner turning into a picture,
// drawn at 16, 32, 48 and 256 pixels.
QIcon applicationIcon();

// The application icon at one size, size x size pixels; the desktop's icon files are
// rendered from it when the program is built.
QPixmap applicationIconAt(int size);

} // namespace lumenfold
