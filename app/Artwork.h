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

} // namespace lumenfold
