#include "ProgramStart.h"

#include "Guard.h"
#include "JobList.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace lumenfold {

bool installQtTranslations(QCoreApplication& app)
{
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

QStringList filesOnCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Turns XPS and OpenXPS documents into JPEG page images, in batches."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("files"),
                                 QStringLiteral("XPS files to put into the list."),
                                 QStringLiteral("[files...]"));
    parser.process(arguments);

    QStringList files;
    const QDir current = QDir::current();
    for (const QString& file : parser.positionalArguments())
        files.append(QDir::cleanPath(current.absoluteFilePath(file)));
    return files;
}

void addCommandLineFiles(JobListModel& jobs, Desktop& desktop, const QStringList& files)
{
    if (!files.isEmpty())
        guarded(desktop, [&] { addDroppedFiles(jobs, files); });
}

} // namespace lumenfold
