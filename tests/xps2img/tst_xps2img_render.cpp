// The converter end to end: fixtures written by XpsWriter, rendered by the real
// xps2img, and the images checked pixel by pixel. Long because each drawing
// case needs its own small package; what is written where is tst_xps2img_output.
#include "ConverterRun.h"
#include "TestFiles.h"
#include "XpsWriter.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

using namespace xpstest;

namespace {

const QString kRed = QStringLiteral("#FFFF0000");

int darkPixels(const QImage& image, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                ++count;
    return count;
}

QString gradientFill(double width, double height)
{
    return QStringLiteral(
               "<Path Data=\"M 0,0 L %1,0 %1,%2 0,%2 Z\"><Path.Fill>"
               "<LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"0,0\" EndPoint=\"%1,0\">"
               "<LinearGradientBrush.GradientStops>"
               "<GradientStop Color=\"#FFFF0000\" Offset=\"0\"/>"
               "<GradientStop Color=\"#FF0000FF\" Offset=\"1\"/>"
               "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>")
        .arg(width)
        .arg(height);
}

// Pages of forty lines of text in the given font, their sizes and
// positions varied (more glyphs and subpixel offsets for the glyph caches).
QByteArray linesOfText(const QByteArray& font, int pages)
{
    XpsWriter writer;
    writer.addPart(QStringLiteral("/Resources/Fonts/Text.ttf"), font);
    QList<Page> list;
    for (int k = 1; k <= pages; ++k) {
        QString text;
        for (int line = 0; line < 40; ++line)
            text +=
                QStringLiteral("<Glyphs Fill=\"#FF000000\" FontUri=\"/Resources/Fonts/Text.ttf\" "
                               "FontRenderingEmSize=\"%1\" OriginX=\"%2\" OriginY=\"%3\" "
                               "UnicodeString=\"Page %4, line %5: the quick brown fox\"/>")
                    .arg(14 + (line + k) % 7)
                    .arg(48 + 0.37 * line)
                    .arg(48 + 28.5 * line)
                    .arg(k)
                    .arg(line);
        list.append(Page{960, 1200, text});
    }
    writer.addDocument(list);
    return writer.package();
}

} // namespace

class TestXps2imgRender : public ConverterTest {
    Q_OBJECT

private slots:
    void init() { QVERIFY(startFresh()); }

    // The window's own command line, with a prefix as the window makes it.
    void windowCommandLine()
    {
        XpsWriter writer;
        writer.addDocument({Page{960, 480, filledRect(96, 96, 192, 192, kRed)},
                            Page{960, 480, filledRect(96, 96, 192, 192, kRed)}});
        const QString input = fixture(QStringLiteral("季度 报告.xps"), writer.package());
        const RunResult run = runConverter(
            {input, m_out, "-f", "jpeg", "-d", "300", "-i", QStringLiteral("季度 报告-")});
        QVERIFY(run.finished);
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(entries(m_out), QStringList({QStringLiteral("季度 报告-1.jpeg"),
                                              QStringLiteral("季度 报告-2.jpeg")}));
        const QImage image(m_out + QStringLiteral("/季度 报告-1.jpeg"));
        QCOMPARE(image.size(), QSize(3000, 1500));
    }

    // A red square at 1..3 inches on a 10 × 5 inch page, at several resolutions and
    // in both zip flavours and both namespaces.
    void redSquare_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<Flavor>("flavor");
        QTest::addColumn<Compression>("compression");
        QTest::newRow("30 dpi, XPS, deflated") << 30 << Flavor::Microsoft << Compression::Deflated;
        QTest::newRow("72 dpi, XPS, stored") << 72 << Flavor::Microsoft << Compression::Stored;
        QTest::newRow("50 dpi, OpenXPS, deflated")
            << 50 << Flavor::OpenXps << Compression::Deflated;
        QTest::newRow("96 dpi, OpenXPS, stored") << 96 << Flavor::OpenXps << Compression::Stored;
    }
    void redSquare()
    {
        QFETCH(int, dpi);
        QFETCH(Flavor, flavor);
        QFETCH(Compression, compression);
        const QString input =
            fixture(QStringLiteral("square.xps"),
                    singleRectPackage(960, 480, 96, 96, 192, kRed, flavor, compression));
        const RunResult run = runConverter({input, m_out, "-d", QString::number(dpi), "-i", "p"});
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        const QImage image(m_out + "/p1.jpeg");
        QCOMPARE(image.size(), QSize(10 * dpi, 5 * dpi));
        // Inside the square, a pixel clear of its edges on each side.
        for (QPoint p :
             {QPoint(dpi + 2, dpi + 2), QPoint(2 * dpi, 2 * dpi), QPoint(3 * dpi - 3, 3 * dpi - 3)})
            QVERIFY2(isRed(image.pixelColor(p)),
                     qPrintable(QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y())));
        for (QPoint p :
             {QPoint(dpi - 3, 2 * dpi), QPoint(3 * dpi + 3, 2 * dpi), QPoint(2 * dpi, dpi - 3),
              QPoint(2 * dpi, 3 * dpi + 3), QPoint(0, 0), QPoint(10 * dpi - 1, 5 * dpi - 1)})
            QVERIFY2(isWhite(image.pixelColor(p)),
                     qPrintable(QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y())));
    }

    // Size in inches times the resolution, rounded.
    void pixelSize_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QSize>("expected");
        const double a4w = 210 / 25.4 * 96, a4h = 297 / 25.4 * 96;
        QTest::newRow("A4 at 300") << a4w << a4h << 300 << QSize(2480, 3508);
        QTest::newRow("A4 at 72") << a4w << a4h << 72 << QSize(595, 842);
        QTest::newRow("A4 at 1") << a4w << a4h << 1 << QSize(8, 12);
        QTest::newRow("Letter at 300") << 816.0 << 1056.0 << 300 << QSize(2550, 3300);
        QTest::newRow("Letter landscape at 150") << 1056.0 << 816.0 << 150 << QSize(1650, 1275);
        QTest::newRow("tiny page at 2400") << 4.0 << 2.0 << 2400 << QSize(100, 50);
    }
    void pixelSize()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(int, dpi);
        QFETCH(QSize, expected);
        const QString input =
            fixture(QStringLiteral("size.xps"), singleRectPackage(width, height, 0, 0, 1, kRed));
        const RunResult run = runConverter({input, m_out, "-d", QString::number(dpi), "-i", "p"});
        QCOMPARE(run.exitCode, 0);
        QImageReader reader(m_out + "/p1.jpeg");
        QCOMPARE(reader.size(), expected);
    }

    // The fraction of a unit that MuPDF's own page size drops is still drawn:
    // the last column of an A4 page at 300 dpi shows a strip at the right edge.
    void fractionalPageEdge()
    {
        const double a4w = 210 / 25.4 * 96, a4h = 297 / 25.4 * 96;
        XpsWriter writer;
        writer.addDocument({Page{a4w, a4h, filledRect(a4w - 2, 0, 2, a4h, kRed)}});
        const QString input = fixture(QStringLiteral("edge.xps"), writer.package());
        QCOMPARE(runConverter({input, m_out, "-d", "300", "-i", "p"}).exitCode, 0);
        const QImage image(m_out + "/p1.jpeg");
        QCOMPARE(image.size(), QSize(2480, 3508));
        QVERIFY(isRed(image.pixelColor(2479, 1754)));
        QVERIFY(isWhite(image.pixelColor(2470, 1754)));
    }

    // The JFIF density is the resolution, and the chroma is not subsampled; on the
    // whole-page encoder and on the strip encoder used for very big pages.
    void jpegHeader_data()
    {
        QTest::addColumn<double>("side");
        QTest::addColumn<int>("dpi");
        QTest::newRow("whole page, 300 dpi") << 960.0 << 300;
        QTest::newRow("whole page, 2400 dpi") << 48.0 << 2400;
        QTest::newRow("in strips: 40 inches at 300 dpi") << 3840.0 << 300;
    }
    void jpegHeader()
    {
        QFETCH(double, side);
        QFETCH(int, dpi);
        // A red square in the middle third of the page.
        const QString input =
            fixture(QStringLiteral("header.xps"),
                    singleRectPackage(side, side, side / 3, side / 3, side / 3, kRed));
        const RunResult run = runConverter({input, m_out, "-d", QString::number(dpi), "-i", "p"});
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        const QByteArray jpeg = contentOf(m_out + "/p1.jpeg");
        QVERIFY(jpeg.size() > 20);
        QCOMPARE(jpeg.mid(6, 5), QByteArray("JFIF\0", 5));
        QCOMPARE(int(quint8(jpeg[13])), 1); // dots per inch
        QCOMPARE((quint8(jpeg[14]) << 8) | quint8(jpeg[15]), dpi);
        QCOMPARE((quint8(jpeg[16]) << 8) | quint8(jpeg[17]), dpi);
        QCOMPARE(jpegFrame(jpeg).sampling, QList<int>({0x11, 0x11, 0x11}));
        QBuffer buffer;
        buffer.setData(jpeg);
        QImageReader reader(&buffer);
        const int pixels = int(std::lround(side / 96 * dpi));
        QCOMPARE(reader.size(), QSize(pixels, pixels));
        // Decoded at an eighth of the size at most, so the big page stays cheap to check.
        const int scaled = pixels > 2000 ? pixels / 8 : pixels;
        reader.setScaledSize(QSize(scaled, scaled));
        const QImage image = reader.read();
        QVERIFY(!image.isNull());
        QVERIFY(isRed(image.pixelColor(scaled / 2, scaled / 2)));
        QVERIFY(isWhite(image.pixelColor(scaled / 6, scaled / 2)));
        QVERIFY(isWhite(image.pixelColor(scaled * 5 / 6, scaled / 2)));
        QVERIFY(isWhite(image.pixelColor(scaled / 2, scaled / 6)));
        QVERIFY(isWhite(image.pixelColor(scaled / 2, scaled * 5 / 6)));
    }

    void quality()
    {
        const QString input = fixture(QStringLiteral("gradient.xps"), [] {
            XpsWriter writer;
            writer.addDocument({Page{960, 480, gradientFill(960, 480)}});
            return writer.package();
        }());
        QVERIFY(QDir().mkpath(m_out + "/low"));
        QVERIFY(QDir().mkpath(m_out + "/high"));
        QCOMPARE(runConverter({input, m_out + "/low", "-d", "100", "-q", "5", "-i", "p"}).exitCode,
                 0);
        QCOMPARE(
            runConverter({input, m_out + "/high", "-d", "100", "-q", "100", "-i", "p"}).exitCode,
            0);
        QCOMPARE(runConverter({input, m_out, "-d", "100", "-i", "p"}).exitCode, 0); // default 90
        const qint64 low = QFileInfo(m_out + "/low/p1.jpeg").size();
        const qint64 normal = QFileInfo(m_out + "/p1.jpeg").size();
        const qint64 high = QFileInfo(m_out + "/high/p1.jpeg").size();
        QVERIFY2(low < normal && normal < high,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(low).arg(normal).arg(high)));
    }

    void gradient()
    {
        XpsWriter writer;
        writer.addDocument({Page{960, 480, gradientFill(960, 480)}});
        const QString input = fixture(QStringLiteral("gradient.xps"), writer.package());
        QCOMPARE(runConverter({input, m_out, "-d", "30", "-i", "p"}).exitCode, 0);
        const QImage image(m_out + "/p1.jpeg");
        const QColor left = image.pixelColor(2, 75), middle = image.pixelColor(150, 75),
                     right = image.pixelColor(297, 75);
        QVERIFY(left.red() > 230 && left.blue() < 30);
        QVERIFY(right.blue() > 230 && right.red() < 30);
        QVERIFY(qAbs(middle.red() - middle.blue()) < 30 && middle.red() > 90 &&
                middle.green() < 30);
    }

    void imageBrush()
    {
        QImage blue(2, 2, QImage::Format_RGB32);
        blue.fill(QColor(0, 0, 255));
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && blue.save(&buffer, "PNG"));
        XpsWriter writer;
        writer.addPart(QStringLiteral("/Resources/Images/blue.png"), png);
        writer.addDocument(
            {Page{960, 480,
                  QStringLiteral("<Path Data=\"M 96,96 L 288,96 288,288 96,288 Z\"><Path.Fill>"
                                 "<ImageBrush ImageSource=\"/Resources/Images/blue.png\" "
                                 "Viewbox=\"0,0,2,2\" ViewboxUnits=\"Absolute\" "
                                 "Viewport=\"96,96,192,192\" ViewportUnits=\"Absolute\"/>"
                                 "</Path.Fill></Path>")}});
        const QString input = fixture(QStringLiteral("image.xps"), writer.package());
        const RunResult run = runConverter({input, m_out, "-d", "30", "-i", "p"});
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        const QImage image(m_out + "/p1.jpeg");
        const QColor inside = image.pixelColor(60, 60);
        QVERIFY(inside.blue() > 200 && inside.red() < 60 && inside.green() < 60);
        QVERIFY(isWhite(image.pixelColor(100, 60)));
        QVERIFY(isWhite(image.pixelColor(60, 100)));
    }

    void glyphsWithEmbeddedFont()
    {
        // From Debian's fonts-dejavu-core.
        const QString fontPath = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        if (!QFile::exists(fontPath))
            QSKIP("fonts-dejavu-core is not installed");
        XpsWriter writer;
        writer.addPart(QStringLiteral("/Resources/Fonts/DejaVuSans.ttf"), contentOf(fontPath));
        // "HHH" 96 units high with its baseline 3 inches down, from 1 inch in.
        writer.addDocument({Page{960, 480,
                                 QStringLiteral("<Glyphs Fill=\"#FF000000\" "
                                                "FontUri=\"/Resources/Fonts/DejaVuSans.ttf\" "
                                                "FontRenderingEmSize=\"96\" OriginX=\"96\" "
                                                "OriginY=\"288\" UnicodeString=\"HHH\"/>")}});
        const QString input = fixture(QStringLiteral("glyphs.xps"), writer.package());
        const RunResult run = runConverter({input, m_out, "-d", "30", "-i", "p"});
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        const QImage image(m_out + "/p1.jpeg");
        // DejaVu's H: cap height 0.73 em, advance 0.75 em, so the ink lies within
        // x 30..98 and y 68..90 at 30 dpi.
        const QRect ink(QPoint(26, 62), QPoint(103, 94));
        const int inside = darkPixels(image, ink);
        QVERIFY2(inside > 300, qPrintable(QString::number(inside)));
        QCOMPARE(darkPixels(image, image.rect()), inside); // nothing dark outside the text
        // The three stems of each H: dark down the middle of the first stem.
        QVERIFY(qGray(image.pixel(33, 80)) < 128);
    }

    // Text drawn by workers that share glyph caches, or not (five to a
    // cache: twelve workers have three, one of them with two workers), and
    // each page cut into slices drawn by whichever worker is free: every page
    // is the same file byte for byte as one worker makes it.
    void textSameBytesOnAnyThreadCount()
    {
        const QByteArray font =
            contentOf(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
        if (font.isEmpty())
            QSKIP("fonts-dejavu-core is not installed");
        const QString input = fixture(QStringLiteral("text.xps"), linesOfText(font, 8));
        for (const char* threads : {"1", "6", "12"}) {
            const RunResult run =
                runConverter({input, m_out, "-d", "150", "-i", QStringLiteral("j%1-").arg(threads),
                              "-j", threads});
            QCOMPARE(run.errLines, QStringList());
            QCOMPARE(run.exitCode, 0);
        }
        for (int k = 1; k <= 8; ++k) {
            const QString page = QString::number(k);
            const QByteArray one = contentOf(m_out + "/j1-" + page + ".jpeg");
            const QImage image = QImage::fromData(one);
            QCOMPARE(image.size(), QSize(1500, 1875));
            // Forty lines of text, each with thousands of dark pixels.
            const int dark = darkPixels(image, image.rect());
            QVERIFY2(dark > 40 * 2000, qPrintable(QString::number(dark)));
            QCOMPARE(contentOf(m_out + "/j6-" + page + ".jpeg"), one);
            QCOMPARE(contentOf(m_out + "/j12-" + page + ".jpeg"), one);
        }
    }

    // Missing parts are MuPDF warnings: the page is still written, and the
    // warning names the file and the page.
    void missingResourceWarns_data()
    {
        QTest::addColumn<QString>("body");
        QTest::newRow("font") << QStringLiteral(
            "<Glyphs Fill=\"#FF000000\" FontUri=\"/Resources/Fonts/missing.ttf\" "
            "FontRenderingEmSize=\"96\" OriginX=\"96\" OriginY=\"288\" UnicodeString=\"HHH\"/>");
        QTest::newRow("image") << QStringLiteral(
            "<Path Data=\"M 96,96 L 288,96 288,288 96,288 Z\"><Path.Fill>"
            "<ImageBrush ImageSource=\"/Resources/Images/missing.png\" Viewbox=\"0,0,2,2\" "
            "ViewboxUnits=\"Absolute\" Viewport=\"96,96,192,192\" ViewportUnits=\"Absolute\"/>"
            "</Path.Fill></Path>");
    }
    void missingResourceWarns()
    {
        QFETCH(QString, body);
        XpsWriter writer;
        writer.addDocument({Page{960, 480, filledRect(0, 0, 10, 10, kRed)}, Page{960, 480, body}});
        const QString input = fixture(QStringLiteral("missing.xps"), writer.package());
        const RunResult run = runConverter({input, m_out, "-d", "30", "-i", "p"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!run.errLines.isEmpty());
        for (const QString& line : run.errLines)
            QVERIFY2(line.startsWith(QStringLiteral("xps2img: %1: page 2: warning: ").arg(input)),
                     qPrintable(line));
        QCOMPARE(entries(m_out), QStringList({"p1.jpeg", "p2.jpeg"}));
    }

    // An image that only fails when it is drawn: MuPDF warns while the page is
    // rendered, and every line names page 2 whatever the thread count (with one
    // thread, the decoder's error was once told as page 3's).
    void renderTimeWarning_data()
    {
        QTest::addColumn<QString>("threads");
        QTest::newRow("one thread") << "1";
        QTest::newRow("two threads") << "2";
    }
    void renderTimeWarning()
    {
        QFETCH(QString, threads);
        QImage picture(64, 64, QImage::Format_RGB32);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                picture.setPixel(x, y, qRgb(x * 4, y * 4, (x * y) % 256));
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
        // The header stays whole, so the image is accepted when the page is
        // read; the compressed pixels are garbage, found when it is drawn.
        const int data = png.indexOf("IDAT") + 4;
        QVERIFY(data > 4);
        for (int i = data + 2; i < data + 40; ++i)
            png[i] = char(0xA5 ^ i);
        const QString brush =
            QStringLiteral("<Path Data=\"M 96,96 L 288,96 288,288 96,288 Z\"><Path.Fill>"
                           "<ImageBrush ImageSource=\"/Resources/Images/bad.png\" "
                           "Viewbox=\"0,0,64,64\" ViewboxUnits=\"Absolute\" "
                           "Viewport=\"96,96,192,192\" ViewportUnits=\"Absolute\"/>"
                           "</Path.Fill></Path>");
        XpsWriter writer;
        writer.addPart(QStringLiteral("/Resources/Images/bad.png"), png);
        writer.addDocument({Page{960, 480, filledRect(0, 0, 10, 10, kRed)}, Page{960, 480, brush},
                            Page{960, 480, filledRect(0, 0, 10, 10, kRed)}});
        const QString input = fixture(QStringLiteral("bad image.xps"), writer.package());
        const RunResult run = runConverter({input, m_out, "-d", "30", "-i", "p", "-j", threads});
        QCOMPARE(run.exitCode, 0);
        // The draw device's own warning, then the decoder's error it recovered from.
        const QString prefix = QStringLiteral("xps2img: %1: page 2: warning: ").arg(input);
        QCOMPARE(run.errLines, QStringList({prefix + "Ignoring error during interpretation",
                                            prefix + "zlib error: invalid code lengths set"}));
        QCOMPARE(entries(m_out), QStringList({"p1.jpeg", "p2.jpeg", "p3.jpeg"}));
    }

    // Several documents in one sequence: all their pages, in order, numbered on.
    void severalDocuments()
    {
        // Page k carries its square k-th from the left.
        auto page = [](int k) {
            return Page{960, 480, filledRect(160.0 * (k - 1) + 32, 96, 96, 96, kRed)};
        };
        XpsWriter writer;
        writer.addDocument({page(1), page(2)});
        writer.addDocument({page(3)});
        writer.addDocument({page(4), page(5), page(6)});
        const QString input = fixture(QStringLiteral("multi.xps"), writer.package());
        const RunResult run = runConverter({input, m_out, "-d", "30", "-i", "m-", "-j", "3"});
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(entries(m_out), QStringList({"m-1.jpeg", "m-2.jpeg", "m-3.jpeg", "m-4.jpeg",
                                              "m-5.jpeg", "m-6.jpeg"}));
        for (int k = 1; k <= 6; ++k) {
            const QImage image(m_out + QStringLiteral("/m-%1.jpeg").arg(k));
            for (int slot = 1; slot <= 6; ++slot) {
                const QColor c = image.pixelColor(int((160.0 * (slot - 1) + 80) * 30 / 96), 45);
                QVERIFY2(slot == k ? isRed(c) : isWhite(c),
                         qPrintable(QStringLiteral("page %1 slot %2").arg(k).arg(slot)));
            }
        }
    }

    // Thousands of pages: every one is written, each its own. Finding a part
    // is one step whatever the package's size (once a search of every name).
    void manyPages()
    {
        const int count = 3000;
        QList<Page> pages;
        for (int k = 1; k <= count; ++k)
            pages.append(Page{96, 96, filledRect(12 * (k % 7), 0, 12, 12, kRed)});
        XpsWriter writer;
        writer.addDocument(pages);
        const QString input = fixture(QStringLiteral("many.xps"), writer.package());
        const RunResult run = runConverter({input, m_out, "-d", "96", "-i", "p"});
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(entries(m_out).size(), count);
        for (int k : {1, 2, 1234, 2999, 3000}) {
            const QImage image(m_out + QStringLiteral("/p%1.jpeg").arg(k));
            QCOMPARE(image.size(), QSize(96, 96));
            for (int slot = 0; slot < 7; ++slot) {
                const QColor c = image.pixelColor(12 * slot + 6, 6);
                QVERIFY2(slot == k % 7 ? isRed(c) : isWhite(c),
                         qPrintable(QStringLiteral("page %1 slot %2").arg(k).arg(slot)));
            }
        }
    }

    // One large part that eight pages share (a resource dictionary): each
    // page is written, from one copy of the part per document thread at a
    // time (bench/ measures the peak).
    void sharedLargePart()
    {
        XpsWriter writer;
        writer.addPart(
            QStringLiteral("/Resources/shared.dict"),
            QStringLiteral("<ResourceDictionary xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
                           "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/"
                           "resourcedictionary-key\"><SolidColorBrush x:Key=\"red\" "
                           "Color=\"#FFFF0000\"/><!--%1--></ResourceDictionary>")
                .arg(QString(32 << 20, QLatin1Char(' ')))
                .toUtf8());
        const QString page = QStringLiteral(
            "<Canvas><Canvas.Resources><ResourceDictionary Source=\"/Resources/shared.dict\"/>"
            "</Canvas.Resources><Path Fill=\"{StaticResource red}\" "
            "Data=\"M 96,96 L 288,96 288,288 96,288 Z\"/></Canvas>");
        writer.addDocument(QList<Page>(8, Page{960, 480, page}));
        const QString input = fixture(QStringLiteral("shared.xps"), writer.package());
        const RunResult run = runConverter({input, m_out, "-d", "30", "-i", "p", "-j", "16"});
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        const QStringList expected = {"p1.jpeg", "p2.jpeg", "p3.jpeg", "p4.jpeg",
                                      "p5.jpeg", "p6.jpeg", "p7.jpeg", "p8.jpeg"};
        QCOMPARE(entries(m_out), expected);
        for (const QString& name : expected)
            QVERIFY(isRed(QImage(m_out + "/" + name).pixelColor(60, 60)));
    }

    // Part names are compared without regard to case, and with or without the
    // leading '/', as MuPDF always has: the package's own spelling is found.
    void partNamesIgnoreCase()
    {
        XpsWriter writer;
        writer.setCompression(Compression::Stored); // the reference is edited in place
        writer.addDocument({Page{960, 480, filledRect(96, 96, 192, 192, kRed)}});
        QByteArray package = writer.package();
        const QByteArray reference = "Source=\"/Documents/1/Pages/1.fpage\"";
        QCOMPARE(package.count(reference), 1);
        package.replace(reference, "Source=\"/DOCUMENTS/1/pages/1.FPage\"");
        const QString input = fixture(QStringLiteral("cases.xps"), package);
        const RunResult run = runConverter({input, m_out, "-d", "30", "-i", "p"});
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        QVERIFY(isRed(QImage(m_out + "/p1.jpeg").pixelColor(60, 60)));
    }

    void png()
    {
        const QString input =
            fixture(QStringLiteral("square.xps"), singleRectPackage(960, 480, 96, 96, 192, kRed));
        const RunResult run = runConverter({input, m_out, "-f", "png", "-d", "30", "-i", "p"});
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(entries(m_out), QStringList({"p1.png"}));
        const QImage image(m_out + "/p1.png");
        QCOMPARE(image.size(), QSize(300, 150));
        QCOMPARE(image.pixelColor(60, 60), QColor(255, 0, 0));
        QCOMPARE(image.pixelColor(100, 60), QColor(255, 255, 255));
        QCOMPARE(image.pixelColor(60, 28), QColor(255, 255, 255));
        QVERIFY(!image.hasAlphaChannel());
        QCOMPARE(qRound(image.dotsPerMeterX() * 0.0254), 30);
    }

    // A page too big to render is refused alone: the others are written.
    void hugePageRefused()
    {
        XpsWriter writer;
        writer.addDocument({Page{960, 480, filledRect(96, 96, 192, 192, kRed)},
                            Page{96000000, 480, filledRect(96, 96, 192, 192, kRed)},
                            Page{960, 480, filledRect(96, 96, 192, 192, kRed)}});
        const QString input = fixture(QStringLiteral("huge.xps"), writer.package());
        const RunResult run = runConverter({input, m_out, "-d", "300", "-i", "p"});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(
            run.errLines,
            QStringList({QStringLiteral("xps2img: %1: page 2: the page is too big: at 300 dpi it "
                                        "would be 300000000 × 1500 pixels, and an image can "
                                        "be at most 65500 pixels a side")
                             .arg(input)}));
        QCOMPARE(entries(m_out), QStringList({"p1.jpeg", "p3.jpeg"}));
    }
};

QTEST_GUILESS_MAIN(TestXps2imgRender)
#include "tst_xps2img_render.moc"
