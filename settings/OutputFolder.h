#pragma once

// Everything done to the output folder: the three commands of its row of buttons,
// and the naming of the images after a batch.

#include "Desktop.h"

#include <QString>

namespace lumenfold {

// "保存目录": when the unchanged text names an existing directory (fs::isExistingDirectory,
// a relative text against the current directory), it becomes savedir and is written to
// config.ini in configDir, then "保存成功!". A failed write throws LumenfoldError with savedir
// already changed. Otherwise the failure message naming the text, and nothing changes.
void saveOutputFolder(const QString& editText, QString& savedir, const QString& configDir,
                      Desktop& desktop);

// "打开目录": hands the unchanged text to the desktop's default handler as a local file
// (a relative text, the empty one included, is taken against the current directory).
// The outcome is not examined.
void openOutputFolder(const QString& editText, Desktop& desktop);

// "清空目录": removes every entry directly inside savedir whose extension (from the last
// "." on) is exactly ".jpg" or ".jpeg", except directories; a link goes as a link.
// Failures stay silent. Then "清理完毕!" in every case, also for an empty savedir. The
// folder is opened once and every entry checked and removed through it.
void clearOutputFolder(const QString& savedir, Desktop& desktop);

// After a batch: gives every entry of the folder whose name ends in ".jpeg", in any
// case, the ending ".jpg". An existing entry is never replaced; failures are silent.
// The folder is opened once and every entry renamed through it.
void renameJpegToJpg(const QString& folder);

} // namespace lumenfold
