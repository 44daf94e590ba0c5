// Renders the application icon into hicolor theme files at build time, so that the
// desktop's icons are the window's own artwork and no image is kept in the sources.
// Usage: render_icons OUTDIR SIZE...  writes OUTDIR/SIZExSIZE/apps/lumenfold.png.

#include "Artwork.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char* argv[])
{
    // Drawing needs a GUI application but no display: the build may have none.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() < 3) {
        std::fputs("usage: render_icons OUTDIR SIZE...\n", stderr);
        return 2;
    }
    for (const QString& sizeText : args.mid(2)) {
        bool ok = false;
        const int size = sizeText.toInt(&ok);
        const QString folder = args.at(1) + QStringLiteral("/%1x%1/apps").arg(sizeText);
        const QString file = folder + QStringLiteral("/lumenfold.png");
        if (!ok || size < 1 || !QDir().mkpath(folder) ||
            !lumenfold::applicationIconAt(size).save(file, "PNG")) {
            std::fprintf(stderr, "render_icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
