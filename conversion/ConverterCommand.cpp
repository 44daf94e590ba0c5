#include "ConverterCommand.h"

#include <QSet>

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

QStringList distinctPrefixes(const QStringList& xpsPaths)
{
    QStringList prefixes;
    prefixes.reserve(xpsPaths.size());
    for (const QString& path : xpsPaths)
        prefixes.append(namePrefix(path));
    // Every file's own prefix is taken from the start, so that a later file whose own
    // name is "same(2).xps" keeps its prefix.
    QSet<QString> taken;
    for (const QString& prefix : std::as_const(prefixes))
        taken.insert(prefix.toCaseFolded());
    QSet<QString> given;
    for (QString& prefix : prefixes) {
        if (given.contains(prefix.toCaseFolded())) {
            const QString stem = prefix.chopped(1);
            for (int number = 2;; ++number) {
                const QString candidate = QStringLiteral("%1(%2)-").arg(stem).arg(number);
                if (!taken.contains(candidate.toCaseFolded())) {
                    prefix = candidate;
                    taken.insert(candidate.toCaseFolded());
                    break;
                }
            }
        }
        given.insert(prefix.toCaseFolded());
    }
    return prefixes;
}

ConverterCommand converterCommand(const QString& programDir, const QString& xpsPath,
                                  const QString& outputDir)
{
    return converterCommand(programDir, xpsPath, outputDir, namePrefix(xpsPath));
}

ConverterCommand converterCommand(const QString& programDir, const QString& xpsPath,
                                  const QString& outputDir, const QString& prefix)
{
    ConverterCommand command;
    command.program = programDir + QStringLiteral("/xps2img");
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
