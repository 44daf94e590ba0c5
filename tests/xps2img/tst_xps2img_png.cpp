// PNG pages against MuPDF's own raster of the same page (mutool draw), decoded
// by Qt's PNG reader (libpng, which checks every chunk's CRC and the zlib
// stream's Adler-32), at every level, on one thread and on several, in slices
// and in strips. MuPDF drawing a page in bands (mutool draw -B) puts the
// anti-aliased edges a little differently from one pass over the whole page;
// the image equals its raster in bands of the slices' height exactly, and its
// one-pass raster within the band tolerance.
#include "ConverterRun.h"
#include "XpsWriter.h"
#include "output/PngWriter.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

using namespace xpstest;

namespace {

constexpr double kA4Width = 210 / 25.4 * 96;
constexpr double kA4Height = 297 / 25.4 * 96;

// Anti-aliased edges at every angle, across the whole height of the page, so
// that every slice boundary cuts through them; and rectangles at fractions
// of a pixel.
QString shapes(double width, double height)
{
    return QStringLiteral("<Path Fill=\"#FF2050A0\" Data=\"M 10,10 L %1,%3 30,%2 Z\"/>"
                          "<Path Stroke=\"#FFC02020\" StrokeThickness=\"1.3\" "
                          "Data=\"M 0,0 L %1,%2 M %1,0 L 0,%2 M 0,%4 L %1,%5\"/>"
                          "<Path Fill=\"#8000A000\" Data=\"M 100.3,200.7 L 500.6,200.7 "
                          "500.6,900.2 100.3,900.2 Z\"/>")
        .arg(width - 10)
        .arg(height - 10)
        .arg(height / 2)
        .arg(height / 3)
        .arg(height * 2 / 3);
}

// A gradient down the whole page and an image scaled over most of it.
QString shaded(double width, double height)
{
    return QStringLiteral("<Path Data=\"M 0,0 L %1,0 %1,%2 0,%2 Z\"><Path.Fill>"
                          "<LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"0,0\" "
                          "EndPoint=\"%3,%2\"><LinearGradientBrush.GradientStops>"
                          "<GradientStop Color=\"#FFFF0000\" Offset=\"0\"/>"
                          "<GradientStop Color=\"#FF0000FF\" Offset=\"1\"/>"
                          "</LinearGradientBrush.GradientStops></LinearGradientBrush>"
                          "</Path.Fill></Path>"
                          "<Path Data=\"M 60,60 L %4,60 %4,%5 60,%5 Z\"><Path.Fill>"
                          "<ImageBrush ImageSource=\"/Resources/picture.png\" "
                          "Viewbox=\"0,0,40,30\" ViewboxUnits=\"Absolute\" "
                          "Viewport=\"60,60,%6,%7\" ViewportUnits=\"Absolute\"/>"
                          "</Path.Fill></Path>")
        .arg(width)
        .arg(height)
        .arg(width / 4)
        .arg(width - 60)
        .arg(height - 60)
        .arg(width - 120)
        .arg(height - 120);
}

QByteArray picture()
{
    QImage image(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 6, y * 8, (x ^ y) * 4));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The band tolerance, for a page drawn in bands against one pass over it: a
// gradient may come out a shade or two off anywhere, an anti-aliased edge
// further off in a few pixels.
constexpr int kShadeTolerance = 2;
constexpr int kEdgeTolerance = 16;
constexpr int kEdgeSamplesPerMille = 10;

struct Difference {
    qint64 samples = 0;     // channels that differ
    qint64 beyondShade = 0; // by more than kShadeTolerance
    int largest = 0;        // the largest difference of one channel
};

// Both images as 8-bit RGB, compared channel by channel, row by row.
Difference compare(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    Difference difference;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i) {
            const int d = std::abs(int(p[i]) - int(q[i]));
            if (d > kShadeTolerance)
                ++difference.beyondShade;
            if (d > 0) {
                ++difference.samples;
                difference.largest = qMax(difference.largest, d);
            }
        }
    }
    return difference;
}

} // namespace

class TestXps2imgPng : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString document(const QString& name, double width, double height, bool withShading)
    {
        XpsWriter writer;
        writer.addPart(QStringLiteral("/Resources/picture.png"), picture());
        writer.addDocument(
            {Page{width, height, withShading ? shaded(width, height) : shapes(width, height)}});
        const QString path = m_dir.filePath(name);
        return writer.save(path) ? path : QString();
    }

private slots:
    void initTestCase()
    {
        QImageReader::setAllocationLimit(1024); // MB: the page in strips is 12000 × 7500
    }
    void matchesMutool_data()
    {
        QTest::addColumn<bool>("withShading");
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QStringList>("options");
        const QStringList one = {"-j", "1"};
        const QStringList several = {"-j", "8"};
        QTest::newRow("shapes, level 0, one thread")
            << false << kA4Width << 150 << one + QStringList{"--png-level", "0"};
        QTest::newRow("shapes, the default level, several threads")
            << false << kA4Width << 150 << several;
        QTest::newRow("shapes, level 9, several threads")
            << false << kA4Width << 150 << several + QStringList{"--png-level=9"};
        QTest::newRow("shapes in grey")
            << false << kA4Width << 150 << several + QStringList{"--gray"};
        QTest::newRow("shading across slices, one thread") << true << kA4Width << 150 << one;
        QTest::newRow("shading across slices, several threads")
            << true << kA4Width << 150 << several;
        // 40 × 25 inches at 300 dpi: more than a whole image is held for, so
        // one worker draws and writes it in strips.
        QTest::newRow("shapes in strips") << false << 3840.0 << 300 << several;
    }
    void matchesMutool()
    {
        QFETCH(bool, withShading);
        QFETCH(double, width);
        QFETCH(int, dpi);
        QFETCH(QStringList, options);
        const double height = width == kA4Width ? kA4Height : width * 25 / 40;
        const QString input = document(QStringLiteral("page.xps"), width, height, withShading);
        QVERIFY(!input.isEmpty());
        const QString out = freshOutputFolder(m_dir);
        const RunResult run = runConverter(
            QStringList{input, out, "-f", "png", "-d", QString::number(dpi), "-i", "p"} + options);
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        const bool gray = options.contains("--gray");
        const int pixelWidth = int(std::lround(width / 96 * dpi));
        const QString bands = QString::number(xps2img::pngSliceRows(pixelWidth, gray ? 1 : 3));
        for (const QString& name : {QStringLiteral("banded"), QStringLiteral("whole")}) {
            QProcess mutool;
            mutool.start("mutool",
                         QStringList{"draw", "-q", "-r", QString::number(dpi), "-o",
                                     out + "/" + name + ".png"} +
                             (gray ? QStringList{"-c", "gray"} : QStringList{}) +
                             (name == "banded" ? QStringList{"-B", bands} : QStringList{}) +
                             QStringList{input});
            QVERIFY2(mutool.waitForFinished(300000) && mutool.exitCode() == 0,
                     "mutool draw failed (scripts/install-deps.sh installs mupdf-tools)");
        }

        const QImage ours(out + "/p1.png");
        QVERIFY(!ours.isNull());
        QCOMPARE(ours.width(), pixelWidth);
        QCOMPARE(ours.isGrayscale(), gray);
        QCOMPARE(ours.hasAlphaChannel(), false);
        QCOMPARE(ours.dotsPerMeterX(), qRound(dpi / 0.0254));
        const QImage banded(out + "/banded.png");
        QCOMPARE(ours.size(), banded.size());
        const Difference fromBanded = compare(ours, banded);
        QVERIFY2(fromBanded.samples == 0, qPrintable(QString::number(fromBanded.samples)));
        const Difference fromWhole = compare(ours, QImage(out + "/whole.png"));
        QVERIFY2(fromWhole.largest <= kEdgeTolerance &&
                     fromWhole.beyondShade <=
                         qint64(ours.width()) * ours.height() * 3 * kEdgeSamplesPerMille / 1000,
                 qPrintable(QStringLiteral("%1 samples differ, by up to %2")
                                .arg(fromWhole.samples)
                                .arg(fromWhole.largest)));
    }

    // Where a page is cut and who draws which slice does not depend on the
    // number of threads, so the file is the same byte for byte.
    void sameBytesOnAnyThreadCount()
    {
        const QString input = document(QStringLiteral("shaded.xps"), kA4Width, kA4Height, true);
        QVERIFY(!input.isEmpty());
        const QString out = freshOutputFolder(m_dir);
        for (const char* threads : {"1", "3", "8"}) {
            const RunResult run =
                runConverter({input, out, "-f", "png", "-d", "150", "-i",
                              QStringLiteral("j%1-").arg(threads), "-j", threads});
            QCOMPARE(run.exitCode, 0);
        }
        const QByteArray one = contentOf(out + "/j1-1.png");
        QVERIFY(one.size() > 1000);
        QCOMPARE(contentOf(out + "/j3-1.png"), one);
        QCOMPARE(contentOf(out + "/j8-1.png"), one);
    }

    // A higher level makes a smaller file of the same pixels.
    void levelsTradeSizeForTime()
    {
        const QString input = document(QStringLiteral("levels.xps"), kA4Width, kA4Height, true);
        QVERIFY(!input.isEmpty());
        const QString out = freshOutputFolder(m_dir);
        for (const char* level : {"0", "1", "9"})
            QCOMPARE(runConverter({input, out, "-f", "png", "-d", "150", "-i",
                                   QStringLiteral("l%1-").arg(level), "--png-level", level})
                         .exitCode,
                     0);
        const qint64 stored = QFileInfo(out + "/l0-1.png").size();
        const qint64 fast = QFileInfo(out + "/l1-1.png").size();
        const qint64 small = QFileInfo(out + "/l9-1.png").size();
        QVERIFY2(small < fast && fast < stored / 4,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(stored).arg(fast).arg(small)));
        // Stored: every filtered row and a little framing, nothing squeezed.
        QVERIFY(stored > 1240 * 1754 * 3);
        const QImage a(out + "/l0-1.png");
        QCOMPARE(compare(a, QImage(out + "/l9-1.png")).samples, qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestXps2imgPng)
#include "tst_xps2img_png.moc"
