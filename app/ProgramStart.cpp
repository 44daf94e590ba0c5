#include "ProgramStart.h"

#include "FileSystem.h"
#include "Guard.h"
#include "JobList.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSet>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace lumenfold {

bool installQtTranslations(QCoreApplication& app)
{
    // The application owns the translator as its parent; one that failed to load is deleted at
    // once instead of staying until exit.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

namespace {

void describeCommandLine(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Turns XPS and OpenXPS documents into JPEG page images, in batches."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("files"),
                                 QStringLiteral("XPS files to put into the list."),
                                 QStringLiteral("[files...]"));
}

} // namespace

void nameApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("lumenfold"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Lumenfold"));
    // Taskbars match the window to the desktop entry, whose progress bar the batch shows.
    QGuiApplication::setDesktopFileName(QStringLiteral("lumenfold"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMENFOLD_VERSION));
}

void answerHelpOrVersion(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--")
            return;
        // --help-all is left to the QApplication, whose options it lists.
        const bool help = argument == "-h" || argument == "--help";
        if (!help && argument != "-v" && argument != "--version")
            continue;
        // Only this one option is looked at: Qt's own (-platform NAME) are not known
        // to a QCoreApplication and would be refused.
        QCoreApplication app(argc, argv);
        installQtTranslations(app);
        QCommandLineParser parser;
        describeCommandLine(parser);
        if (help)
            parser.showHelp();
        std::fputs(qPrintable(QStringLiteral("lumenfold %1\n").arg(LUMENFOLD_VERSION)), stdout);
        std::fputs(LUMENFOLD_LICENCE_NOTICE "\n", stdout);
        std::exit(0);
    }
}

NamedFiles filesOnCommandLine(const QByteArrayList& arguments)
{
    QStringList texts;
    // A name that does not decode cannot be opened as the text it decodes to; another
    // argument that decodes to the very same text is set apart with it.
    QSet<QString> undecodable;
    for (const QByteArray& argument : arguments) {
        texts.append(QFile::decodeName(argument));
        if (fs::isUndecodableName(argument))
            undecodable.insert(texts.last());
    }
    QCommandLineParser parser;
    describeCommandLine(parser);
    parser.process(texts);

    NamedFiles named;
    const QDir current = QDir::current();
    for (const QString& file : parser.positionalArguments()) {
        const QString path = QDir::cleanPath(current.absoluteFilePath(file));
        (undecodable.contains(file) ? named.undecodable : named.files).append(path);
    }
    return named;
}

QByteArrayList rawArguments(int argc, char* argv[])
{
    QByteArrayList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    return arguments;
}

void addCommandLineFiles(JobListModel& jobs, Desktop& desktop, const NamedFiles& named)
{
    if (const QString refused = undecodableNamesMessage(named.undecodable); !refused.isEmpty())
        desktop.message(refused);
    if (!named.files.isEmpty())
        guarded(desktop, [&] { addDroppedFiles(jobs, named.files); });
}

} // namespace lumenfold
