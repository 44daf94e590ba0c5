#pragma once

#include <QString>
#include <QStringList>

namespace lumenfold {

// The image-name prefix for an XPS file: its name (what follows the last "/"; a
// ":" or "\" is part of the name) without its last four characters, then "-"; an
// OpenXPS name (ending in ".oxps", in any case) loses its five-character extension
// instead. A name no longer than what is cut gives "-". Characters are UTF-16 code units, but
// a character outside the Basic Multilingual Plane is never cut in half: when the
// cut falls inside one, the whole character goes.
QString namePrefix(const QString& xpsPath);

// The prefixes of one batch's files, in their order: each file's namePrefix, except
// that a file whose prefix an earlier file of the batch has already (two same.xps in
// two folders, or same.xps beside same.oxps) gets the first free "stem(2)-",
// "stem(3)-", ... instead, so that no page overwrites a page of another file. Case is
// ignored when prefixes are compared: the output folder may be on a file system that
// ignores it.
QStringList distinctPrefixes(const QStringList& xpsPaths);

// One run of the converter. The text is what debug.txt records: nine arguments,
// one space between them, the converter, the file, the output folder and the
// prefix in double quotes. The process itself starts from program + arguments,
// so no character of a path is ever re-parsed.
struct ConverterCommand {
    QString program;
    QStringList arguments;
    QString text;
};

// programDir holds xps2img; outputDir is passed exactly as stored. The images are
// named with the given prefix, or the file's namePrefix.
ConverterCommand converterCommand(const QString& programDir, const QString& xpsPath,
                                  const QString& outputDir, const QString& prefix);
ConverterCommand converterCommand(const QString& programDir, const QString& xpsPath,
                                  const QString& outputDir);

} // namespace lumenfold
