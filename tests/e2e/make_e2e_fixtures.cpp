// Writes the XPS files that the end-to-end test converts through the real window.
#include "XpsWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: make_e2e_fixtures FOLDER\n";
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));

    // Two pages of A6 landscape (559 x 397 XPS units) with a square on each.
    xpstest::XpsWriter twoPages;
    twoPages.addDocument({{559, 397, xpstest::filledRect(40, 40, 120, 120, "#FFFF0000")},
                          {559, 397, xpstest::filledRect(200, 100, 120, 120, "#FF0000FF")}});
    // One OpenXPS page, with a space in the file name.
    xpstest::XpsWriter openXps;
    openXps.setFlavor(xpstest::Flavor::OpenXps);
    openXps.addDocument({{397, 559, xpstest::filledRect(10, 10, 60, 60, "#FF00A000")}});

    // One OpenXPS page under the name Windows' own XPS writer gives, opened from the
    // command line.
    xpstest::XpsWriter oxps;
    oxps.setFlavor(xpstest::Flavor::OpenXps);
    oxps.addDocument({{397, 397, xpstest::filledRect(50, 50, 100, 100, "#FF0000FF")}});

    // One page that reaches the list by drag and drop.
    xpstest::XpsWriter dropped;
    dropped.addDocument({{397, 397, xpstest::filledRect(100, 100, 50, 50, "#FF000000")}});

    const bool ok = twoPages.save(folder.filePath(QStringLiteral("报告 一.xps"))) &&
                    openXps.save(folder.filePath(QStringLiteral("second file.xps"))) &&
                    dropped.save(folder.filePath(QStringLiteral("dropped.xps"))) &&
                    oxps.save(folder.filePath(QStringLiteral("printed.oxps")));
    return ok ? 0 : 1;
}
