#pragma once

#include <QString>

namespace lumenfold {

// Where the window finds the converter and keeps its two files.
struct FileLocations {
    // Holds lumenfold and xps2img.
    QString programDir;
    // Holds config.ini.
    QString configDir;
    // Holds debug.txt.
    QString logDir;
};

// The copy keeps both files beside the program, as a build tree or a portable folder does.
FileLocations besideProgram(const QString& programDir);

// The parts of the environment that name the user's folders; empty when unset.
struct UserFolderEnvironment {
    QString home;
    QString xdgConfigHome;
    QString xdgStateHome;

    static UserFolderEnvironment fromProcess();
};

// The marker that an installation puts at <prefix>/share/lumenfold/installed. A program
// directory named "bin" whose sibling share/lumenfold holds it is an installed copy.
QString installedMarkerPath(const QString& programDir);

// What the program directory looks like, as far as the choice of folders goes.
struct ProgramDirFacts {
    bool installed = false;
    bool holdsConfigIni = false;
    bool writable = false;

    static ProgramDirFacts of(const QString& programDir);
};

// An installed copy never writes beside itself: config.ini goes to
// $XDG_CONFIG_HOME/lumenfold and debug.txt to $XDG_STATE_HOME/lumenfold (by default
// ~/.config and ~/.local/state; a value that is not an absolute path is ignored).
// Any other copy keeps both beside the program when its folder holds a config.ini or
// can be written; a read-only folder without one falls back to the user's folders,
// since a save there could only fail.
FileLocations chooseFileLocations(const QString& programDir, const ProgramDirFacts& facts,
                                  const UserFolderEnvironment& env);

// chooseFileLocations for this program directory and this process's environment, with
// the folders made when they are missing (the user's folders of a first start).
FileLocations prepareFileLocations(const QString& programDir);

// Creates dir and its missing parents, new ones readable by the user only. True when
// dir is a directory afterwards.
bool makeFolder(const QString& dir);

} // namespace lumenfold
