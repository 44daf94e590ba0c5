#include "OutputFolder.h"

#include "FileSystem.h"
#include "SettingsFile.h"

#include <QDir>
#include <QUrl>

namespace lumenfold {

void saveOutputFolder(const QString& editText, QString& savedir, const QString& configDir,
                      Desktop& desktop)
{
    if (!fs::isExistingDirectory(editText)) {
        desktop.message(QStringLiteral("保存失败，目录(") + editText + QStringLiteral(")不存在!"));
        return;
    }
    savedir = editText;
    WriteSaveDir(configDir, savedir);
    desktop.message(QStringLiteral("保存成功!"));
}

void openOutputFolder(const QString& editText, Desktop& desktop)
{
    // Always a local file: whatever is typed, the file manager (or the file's own
    // handler) gets it, never a browser or another scheme's handler. The empty text is
    // the current directory, as for any relative text; absoluteFilePath adds only the
    // current directory in front and leaves the text itself alone.
    desktop.openExternally(QUrl::fromLocalFile(QDir::current().absoluteFilePath(editText)));
}

void clearOutputFolder(const QString& savedir, Desktop& desktop)
{
    // Opened once: each entry is checked and removed through the folder's descriptor,
    // so a folder put in savedir's place meanwhile is never touched.
    const fs::OpenDirectory folder(savedir);
    for (const QString& name : folder.entryNames()) {
        const qsizetype dot = name.lastIndexOf(u'.');
        const QStringView extension = dot < 0 ? QStringView() : QStringView(name).sliced(dot);
        if (extension == u".jpg" || extension == u".jpeg")
            folder.removeNonDirectory(name);
    }
    desktop.message(QStringLiteral("清理完毕!"));
}

void renameJpegToJpg(const QString& folderPath)
{
    const fs::OpenDirectory folder(folderPath);
    for (const QString& name : folder.entryNames()) {
        if (name.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive))
            folder.renameNoReplace(name, name.chopped(4) + QLatin1String("jpg"));
    }
}

} // namespace lumenfold
