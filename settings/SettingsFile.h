#pragma once

#include <QString>

namespace lumenfold {

// The settings file in its folder (FileLocations::configDir): configDir + "/config.ini".
QString configIniPath(const QString& configDir);

// The output directory saved in config.ini (section "config", key "savedir"), by the
// rules of IniFile. Empty when the file, the section or the key is missing or the file
// cannot be read. Never fails, never creates or changes the file.
QString ReadSaveDir(const QString& configDir);

// Saves the output directory in config.ini, creating the file, the section or the key
// as needed and leaving every other line as it was. The new file is complete on disk
// (fs::replaceWholeFile) when this returns; a config.ini that is a symbolic link stays
// a link and its target is replaced, an existing file keeps its permissions, and one
// that gives nobody write access is read-only, for root too. On any failure (a full
// disk included) the old file is left as it was and
// LumenfoldError("Unable to write to <configDir>/config.ini. <reason>") is thrown, the
// reason being the system's text for the errno that the failed step returned.
void WriteSaveDir(const QString& configDir, const QString& value);

} // namespace lumenfold
