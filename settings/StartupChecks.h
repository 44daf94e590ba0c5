#pragma once

#include "Desktop.h"
#include "FileLocations.h"

#include <QString>

namespace lumenfold {

// The last steps of the window's creation, in this order:
// 1. the first-run hint when config.ini (in files.configDir) does not exist as a file (a directory
// of that
//    name does not count);
// 2. the output directory read from config.ini, returned for savedir and Edit1 (no file
//    is created);
// 3. each companion file that files.programDir lacks (a directory does not count,
//    a symbolic link counts when its target does): its message and an end request.
//    The check goes on with the next file; boxes after the first end request close by
//    themselves (Desktop::message).
QString runStartupChecks(const FileLocations& files, Desktop& desktop);

} // namespace lumenfold
