#include "ConverterCommand.h"

namespace lumenfold {

namespace {

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

QString namePrefix(const QString& xpsPath)
{
    // Only "/" separates here: a ":" is an ordinary character of a file name.
    const QString name = xpsPath.mid(xpsPath.lastIndexOf(QLatin1Char('/')) + 1);
    // Windows' own XPS writer saves ".oxps" by default; cutting four characters of
    // it would leave "report.-".
    const qsizetype cut = name.endsWith(QLatin1String(".oxps"), Qt::CaseInsensitive) ? 5 : 4;
    if (name.size() <= cut)
        return QStringLiteral("-");
    // Four UTF-16 code units go, whatever they are; but a character outside the
    // Basic Multilingual Plane is never cut in half: its high surrogate goes with it.
    qsizetype keep = name.size() - cut;
    if (name.at(keep).isLowSurrogate() && name.at(keep - 1).isHighSurrogate())
        --keep;
    return name.left(keep) + QLatin1Char('-');
}

ConverterCommand converterCommand(const QString& programDir, const QString& xpsPath,
                                  const QString& outputDir)
{
    ConverterCommand command;
    command.program = programDir + QStringLiteral("/xps2img");
    const QString prefix = namePrefix(xpsPath);
    command.arguments = QStringList{xpsPath,
                                    outputDir,
                                    QStringLiteral("-f"),
                                    QStringLiteral("jpeg"),
                                    QStringLiteral("-d"),
                                    QStringLiteral("300"),
                                    QStringLiteral("-i"),
                                    prefix};
    // A record for debug.txt only, never parsed again: a double quote inside a name
    // stays as it is, while the process gets each argument whole from the list.
    command.text =
        QStringList{quoted(command.program), quoted(xpsPath),        quoted(outputDir),
                    QStringLiteral("-f"),    QStringLiteral("jpeg"), QStringLiteral("-d"),
                    QStringLiteral("300"),   QStringLiteral("-i"),   quoted(prefix)}
            .join(QLatin1Char(' '));
    return command;
}

} // namespace lumenfold
