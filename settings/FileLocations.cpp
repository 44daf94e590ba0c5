/*
 * Decides where config.ini and debug.txt live and makes those folders when they are missing.
 * prepareFileLocations gathers the facts about the program directory and the environment from the
 * system and hands both to chooseFileLocations, which looks at nothing on disk itself. The folders
 * chosen there are then created through makeFolder, whose result is not needed at that point.
 */
#include "FileLocations.h"

#include "SettingsFile.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

namespace lumenfold {

namespace {

const QString AppFolder = QStringLiteral("lumenfold");

// An XDG base directory: the variable when it holds an absolute path, else the default
// under the home folder.
QString baseFolder(const QString& variable, const QString& home, const QString& fallback)
{
    // An unset variable arrives as the empty string, which is not absolute, so it takes the
    // default: home "/home/u" with ".config" gives "/home/u/.config".
    if (QDir::isAbsolutePath(variable))
        return QDir::cleanPath(variable);
    return QDir::cleanPath((home.isEmpty() ? QDir::homePath() : home) + u'/' + fallback);
}

} // namespace

FileLocations besideProgram(const QString& programDir)
{
    return {programDir, programDir, programDir};
}

UserFolderEnvironment UserFolderEnvironment::fromProcess()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    return {env.value(QStringLiteral("HOME")), env.value(QStringLiteral("XDG_CONFIG_HOME")),
            env.value(QStringLiteral("XDG_STATE_HOME"))};
}

QString installedMarkerPath(const QString& programDir)
{
    // "/opt/x/bin" gives "/opt/x/share/lumenfold/installed"; cleanPath folds the ".." in the text
    // alone, without following links.
    return QDir::cleanPath(programDir + QStringLiteral("/../share/lumenfold/installed"));
}

ProgramDirFacts ProgramDirFacts::of(const QString& programDir)
{
    const QFileInfo dir(programDir);
    ProgramDirFacts facts;
    facts.installed = dir.fileName() == QLatin1String("bin") &&
                      QFileInfo(installedMarkerPath(programDir)).isFile();
    facts.holdsConfigIni = QFileInfo(configIniPath(programDir)).isFile();
    facts.writable = dir.isDir() && dir.isWritable();
    return facts;
}

FileLocations chooseFileLocations(const QString& programDir, const ProgramDirFacts& facts,
                                  const UserFolderEnvironment& env)
{
    if (!facts.installed && (facts.holdsConfigIni || facts.writable))
        return besideProgram(programDir);
    return {programDir,
            baseFolder(env.xdgConfigHome, env.home, QStringLiteral(".config")) + u'/' + AppFolder,
            baseFolder(env.xdgStateHome, env.home, QStringLiteral(".local/state")) + u'/' +
                AppFolder};
}

FileLocations prepareFileLocations(const QString& programDir)
{
    const FileLocations files = chooseFileLocations(programDir, ProgramDirFacts::of(programDir),
                                                    UserFolderEnvironment::fromProcess());
    // A folder that cannot be made shows later, as the failure to write its file.
    makeFolder(files.configDir);
    makeFolder(files.logDir);
    return files;
}

bool makeFolder(const QString& dir)
{
    if (QFileInfo(dir).isDir())
        return true;
    const QString parent = QFileInfo(dir).absolutePath();
    // The root is its own parent, which ends the recursion when no ancestor is a directory.
    if (parent == QFileInfo(dir).absoluteFilePath() || !makeFolder(parent))
        return false;
    QDir().mkdir(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Looking again, instead of using mkdir's result, counts a folder that another process made in
    // the meantime as success.
    return QFileInfo(dir).isDir();
}

} // namespace lumenfold
