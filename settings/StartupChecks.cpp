#include "StartupChecks.h"

#include "FileSystem.h"
#include "SettingsFile.h"

#include <array>

namespace lumenfold {

namespace {

// The files that must sit beside the window, checked in this order. Our converter
// needs no libraries of its own, so it is the only one.
const std::array<QString, 1> CompanionFiles = {
    QStringLiteral("xps2img"),
};

const QString FirstRunHint =
    QStringLiteral("提示：可以将XPS文件拖入列表区域，或者使用导入XPS文件的按钮导入。");

QString missingCompanionMessage(const QString& fileName)
{
    return QStringLiteral("文件：") + fileName + QStringLiteral("不存在，请重新安装本程序!");
}

} // namespace

QString runStartupChecks(const FileLocations& files, Desktop& desktop)
{
    if (!fs::isExistingFile(configIniPath(files.configDir)))
        desktop.message(FirstRunHint);

    QString savedir = ReadSaveDir(files.configDir);

    for (const QString& name : CompanionFiles) {
        if (!fs::isExistingFile(files.programDir + u'/' + name)) {
            desktop.message(missingCompanionMessage(name));
            desktop.requestEnd();
        }
    }
    return savedir;
}

} // namespace lumenfold
