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
    if (!savedir.isEmpty()) {
        for (const QString& name : fs::entryNames(savedir)) {
            const qsizetype dot = name.lastIndexOf(u'.');
            const QStringView extension = dot < 0 ? QStringView() : QStringView(name).sliced(dot);
            if (extension == u".jpg" || extension == u".jpeg")
                fs::removeNonDirectory(savedir + u'/' + name);
        }
    }
    desktop.message(QStringLiteral("清理完毕!"));
}

void renameJpegToJpg(const QString& folder)
{
    for (const QString& name : fs::entryNames(folder)) {
        if (!name.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive))
            continue;
        const QString renamed = name.chopped(4) + QLatin1String("jpg");
        fs::renameNoReplace(folder + QLatin1Char('/') + name, folder + QLatin1Char('/') + renamed);
    }
}

} // namespace lumenfold
