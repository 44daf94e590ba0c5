#include "Artwork.h"
#include "FileLocations.h"
#include "LinkTable.h"
#include "ProgramStart.h"
#include "QtDesktop.h"
#include "Tfrmmain.h"

#include <QApplication>
#include <QMetaObject>
#include <QScreen>

#include <cstdlib>

int main(int argc, char* argv[])
{
    lumenfold::nameApplication();
    lumenfold::answerHelpOrVersion(argc, argv);
    QApplication app(argc, argv);
    QApplication::setWindowIcon(lumenfold::applicationIcon());
    lumenfold::installQtTranslations(app);
    const lumenfold::NamedFiles files =
        lumenfold::filesOnCommandLine(lumenfold::rawArguments(argc, argv));

    lumenfold::QtDesktop desktop;
    lumenfold::Tfrmmain frmmain(
        desktop, {lumenfold::prepareFileLocations(QCoreApplication::applicationDirPath()),
                  QUrl(lumenfold::news::NewsFeedUrl()), QUrl(lumenfold::news::HomePageUrl())});
    // The start-up boxes come before the window is visible, so they stand alone.
    frmmain.FormCreate();
    lumenfold::addCommandLineFiles(frmmain.jobs(), desktop, files);
    desktop.setDialogParent(&frmmain);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        frmmain.placeWithin(screen->availableGeometry());
    frmmain.show();
    // A start-up check asked the program to end: the loop ends on its first turn,
    // so the window is never left open for use.
    if (desktop.endRequested())
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    const int exitCode = QApplication::exec();
    if (!frmmain.stopNewsThread())
        std::_Exit(exitCode);
    return exitCode;
}
