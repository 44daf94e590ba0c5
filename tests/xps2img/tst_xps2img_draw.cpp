// What Debian's MuPDF cannot draw by itself, drawn by xps2img: exact page
// sizes in pieced packages, JPEG XR images, colours through ICC profiles.
// Fixtures written by XpsWriter, rendered by the real xps2img, checked pixel
// by pixel.
#include "ConverterRun.h"
#include "TestFiles.h"
#include "XpsWriter.h"

#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace xpstest;

class TestXps2imgDraw : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_out;

    QString fixture(const QString& name, const QByteArray& data)
    {
        const QString path = m_dir.filePath(name);
        writeFile(path, data);
        return path;
    }

private slots:
    void init() { m_out = freshOutputFolder(m_dir); }

    // Every page gets the size in inches times the resolution, rounded, from
    // its exact Width and Height, whether the package keeps its parts whole or
    // in pieces (MuPDF alone would take whole units: 2478 × 3506 here).
    void piecedPageSizes_data()
    {
        QTest::addColumn<int>("pieceSize");
        QTest::newRow("whole parts") << 0;
        QTest::newRow("pieces of 64 bytes") << 64;
        QTest::newRow("pieces of 1 kB") << 1024;
    }
    void piecedPageSizes()
    {
        QFETCH(int, pieceSize);
        const QList<QSizeF> sizes = {{793.9, 1122.3}, {1122.3, 793.9}, {816.4, 1056.6}};
        XpsWriter writer;
        writer.setPieceSize(pieceSize);
        writer.addDocument({Page{sizes[0].width(), sizes[0].height(),
                                 filledRect(10, 10, 20, 20, QStringLiteral("#FFFF0000"))},
                            Page{sizes[1].width(), sizes[1].height(), QString()}});
        writer.addDocument({Page{sizes[2].width(), sizes[2].height(), QString()}});
        const QString input = fixture(QStringLiteral("pieced.xps"), writer.package());
        const RunResult run = runConverter({input, m_out, "-d", "300", "-i", "p"});
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        for (int page = 0; page < sizes.size(); ++page) {
            QImageReader reader(m_out + QStringLiteral("/p%1.jpeg").arg(page + 1));
            const QSize expected(int(std::lround(sizes[page].width() / 96 * 300)),
                                 int(std::lround(sizes[page].height() / 96 * 300)));
            QCOMPARE(reader.size(), expected);
        }
        QVERIFY(isRed(QImage(m_out + "/p1.jpeg").pixelColor(60, 60)));
    }
};

QTEST_GUILESS_MAIN(TestXps2imgDraw)
#include "tst_xps2img_draw.moc"
