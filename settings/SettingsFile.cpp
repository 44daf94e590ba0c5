#include "SettingsFile.h"

#include "IniFile.h"
#include "LumenfoldError.h"
#include "WholeFile.h"

#include <QFile>
#include <QFileInfo>

#include <optional>

namespace lumenfold {

namespace {

const QString Section = QStringLiteral("config");
const QString Key = QStringLiteral("savedir");

// The whole file, or nothing when it is no regular file (a directory, a FIFO that
// would block the start) or cannot be read to its end.
std::optional<QByteArray> readWholeFile(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

[[noreturn]] void throwUnableToWrite(const QString& path)
{
    throw LumenfoldError(QStringLiteral("Unable to write to ") + path);
}

} // namespace

QString configIniPath(const QString& configDir)
{
    return configDir + QStringLiteral("/config.ini");
}

QString ReadSaveDir(const QString& configDir)
{
    const std::optional<QByteArray> bytes = readWholeFile(configIniPath(configDir));
    if (!bytes)
        return {};
    return IniFile::fromBytes(*bytes).value(Section, Key);
}

void WriteSaveDir(const QString& configDir, const QString& value)
{
    const QString path = configIniPath(configDir);

    IniFile ini;
    if (QFileInfo::exists(path)) {
        // What cannot be read cannot be kept: writing anyway would lose the other lines.
        const std::optional<QByteArray> bytes = readWholeFile(path);
        if (!bytes)
            throwUnableToWrite(path);
        ini = IniFile::fromBytes(*bytes);
    }
    if (!ini.setValue(Section, Key, value))
        throwUnableToWrite(path);
    if (fs::replaceWholeFile(path, ini.toBytes()) != 0)
        throwUnableToWrite(path);
}

} // namespace lumenfold
