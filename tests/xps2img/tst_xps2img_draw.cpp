// What Debian's MuPDF cannot draw by itself, drawn by xps2img: exact page
// sizes in pieced packages, JPEG XR images, colours through ICC profiles.
// Fixtures written by XpsWriter, rendered by the real xps2img, checked pixel
// by pixel. Long because the three subjects each bring their own fixtures
// and colour checks.
#include "ConverterRun.h"
#include "JxrFixtures.h"
#include "ProfileColors.h"
#include "TestFiles.h"
#include "XpsWriter.h"

#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace xpstest;

namespace {

// A square of the page filled with an image of 2 × 2 pixels.
QString imageSquare(double x, double y, double side, const QString& source)
{
    return QStringLiteral("<Path Data=\"M %1,%2 L %3,%2 %3,%4 %1,%4 Z\"><Path.Fill>"
                          "<ImageBrush ImageSource=\"%5\" Viewbox=\"0,0,2,2\" "
                          "ViewboxUnits=\"Absolute\" Viewport=\"%1,%2,%6,%6\" "
                          "ViewportUnits=\"Absolute\"/></Path.Fill></Path>")
        .arg(x)
        .arg(y)
        .arg(x + side)
        .arg(y + side)
        .arg(source)
        .arg(side);
}

QList<Samples> uniform(const Samples& pixel)
{
    return {pixel, pixel, pixel, pixel};
}

} // namespace

class TestXps2imgDraw : public ConverterTest {
    Q_OBJECT

private slots:
    void init() { QVERIFY(startFresh()); }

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

    // A part stored whole and in pieces under the same name: the whole one is
    // read, as MuPDF reads it: mutool draws the same page, of the same size
    // (the pieces' page is red, and almost a unit wider: as wide to MuPDF,
    // which reads whole units, but not to our reading of its exact size).
    void wholePartBeforeItsPieces()
    {
        const QString page = QStringLiteral("Documents/1/Pages/1.fpage");
        XpsWriter writer;
        writer.addDocument({Page{96, 96, filledRect(0, 0, 96, 96, QStringLiteral("#FF0000FF"))}});
        const QString red =
            QStringLiteral(
                "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"96.9\" "
                "Height=\"96\">%1</FixedPage>")
                .arg(filledRect(0, 0, 96.9, 96, QStringLiteral("#FFFF0000")));
        writer.addPart(QStringLiteral("/%1/[0].last.piece").arg(page), red.toUtf8());
        const QString input = fixture(QStringLiteral("whole and pieces.xps"), writer.package());

        const RunResult run = runConverter({input, m_out, "-d", "300", "-f", "png", "-i", "p"});
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        QProcess mutool;
        const QString theirs = m_dir.filePath(QStringLiteral("mutool.png"));
        mutool.start(QStringLiteral("mutool"),
                     {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                      QStringLiteral("300"), QStringLiteral("-o"), theirs, input});
        QVERIFY2(mutool.waitForFinished(60000) && mutool.exitCode() == 0,
                 mutool.readAllStandardError().constData());
        const QImage peer(theirs);
        const QImage ours(m_out + "/p1.png");
        QCOMPARE(peer.size(), QSize(300, 300));
        QCOMPARE(ours.size(), peer.size());
        QVERIFY2(peer.pixelColor(150, 150).blue() > 200,
                 qPrintable(peer.pixelColor(150, 150).name()));
        QCOMPARE(ours.pixelColor(150, 150).name(), peer.pixelColor(150, 150).name());
    }

    // A page written in UTF-16 (as Word writes them) has its exact size too.
    void utf16PageSize()
    {
        XpsWriter writer;
        writer.addDocument({Page{793.9, 1122.3, QString()}});
        const QString page =
            QStringLiteral(
                "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" xml:lang=\"en-US\" "
                "Width=\"793.9\" Height=\"1122.3\">%1</FixedPage>")
                .arg(filledRect(10, 10, 20, 20, QStringLiteral("#FFFF0000")));
        QByteArray utf16("\xFF\xFE", 2);
        for (QChar c : page) {
            utf16.append(char(c.unicode() & 0xFF));
            utf16.append(char(c.unicode() >> 8));
        }
        writer.overridePart(QStringLiteral("Documents/1/Pages/1.fpage"), utf16);
        const QString input = fixture(QStringLiteral("utf16.xps"), writer.package());
        const RunResult run = runConverter({input, m_out, "-d", "300", "-i", "p"});
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(QImageReader(m_out + "/p1.jpeg").size(), QSize(2481, 3507));
        QVERIFY(isRed(QImage(m_out + "/p1.jpeg").pixelColor(60, 60)));
    }

    // The same complaint many times over on one page is one line with its
    // count, naming its page, whatever the number of threads.
    void repeatedWarningsMerged()
    {
        const QString missing = imageSquare(10, 10, 20, QStringLiteral("/Resources/missing.png"));
        XpsWriter writer;
        writer.addDocument({Page{200, 100, QString()}, Page{200, 100, missing + missing + missing},
                            Page{200, 100, missing + missing + missing}});
        const QString input = fixture(QStringLiteral("repeated.xps"), writer.package());
        for (const QString& threads : {QStringLiteral("1"), QStringLiteral("3")}) {
            m_out = freshOutputFolder(m_dir);
            const RunResult run =
                runConverter({input, m_out, "-d", "20", "-i", "p", "-j", threads});
            QCOMPARE(run.exitCode, 0);
            const QString page2 = QStringLiteral("xps2img: %1: page 2: warning: ").arg(input);
            const QString page3 = QStringLiteral("xps2img: %1: page 3: warning: ").arg(input);
            QStringList two = run.errLines.filter(page2);
            QStringList three = run.errLines.filter(page3);
            QCOMPARE(two.size() + three.size(), run.errLines.size());
            QVERIFY2(!two.isEmpty() && !three.isEmpty(), qPrintable(run.errLines.join('\n')));
            // Each complaint of a page is one line the first time, and one line
            // with its count (three missing images: three times) when the page
            // is done: no line twice.
            for (const QStringList& lines : {two, three}) {
                QCOMPARE(QSet<QString>(lines.begin(), lines.end()).size(), lines.size());
                for (const QString& line : lines)
                    if (!line.endsWith(QStringLiteral(" … repeated 3 times")))
                        QVERIFY2(lines.contains(line + QStringLiteral(" … repeated 3 times")),
                                 qPrintable(line));
            }
            QCOMPARE(two.size(), three.size());
        }
    }

    // Content is drawn at DPI/96 pixels to the unit whatever the rounding of
    // the image size: a square at 990…1000 units of a page 1000.4 wide covers
    // pixels 990…999 exactly at 96 dpi, where a stretch to the 1000 pixels
    // would shift it by almost half a pixel (989 part red, 999 part white).
    void uniformScale()
    {
        XpsWriter writer;
        writer.addDocument(
            {Page{1000.4, 100.4, filledRect(990, 90, 10, 10, QStringLiteral("#FFFF0000"))}});
        const QString input = fixture(QStringLiteral("scale.xps"), writer.package());
        const RunResult run = runConverter({input, m_out, "-f", "png", "-d", "96", "-i", "p"});
        QCOMPARE(run.exitCode, 0);
        const QImage image(m_out + "/p1.png");
        QCOMPARE(image.size(), QSize(1000, 100));
        QCOMPARE(image.pixelColor(989, 95), QColor(255, 255, 255));
        QCOMPARE(image.pixelColor(990, 95), QColor(255, 0, 0));
        QCOMPARE(image.pixelColor(999, 95), QColor(255, 0, 0));
        QCOMPARE(image.pixelColor(995, 89), QColor(255, 255, 255));
        QCOMPARE(image.pixelColor(995, 99), QColor(255, 0, 0));
    }

    // A JPEG XR image is drawn, found by its name, its content type or its
    // bytes; alpha shows what lies under it.
    void jxrImage_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<int>("encoderFormat");
        QTest::addColumn<Samples>("pixel");
        QTest::addColumn<QString>("part");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QColor>("expected");

        QTest::newRow("24bppRGB, .wdp")
            << int(Source::Rgb8) << 9 << Samples{255, 0, 0} << "/Resources/Images/photo.wdp"
            << QString() << QColor(255, 0, 0);
        QTest::newRow("8bppGray, .jxr")
            << int(Source::Grey8) << 2 << Samples{100} << "/Resources/Images/photo.jxr" << QString()
            << QColor(100, 100, 100);
        // Half-transparent red over the green square beneath.
        QTest::newRow("32bppBGRA, alpha, .hdp")
            << int(Source::Rgba8) << 22 << Samples{255, 0, 0, 128} << "/Resources/Images/photo.hdp"
            << QString() << QColor(128, 127, 0);
        QTest::newRow("128bppRGBAFloat, by content type")
            << int(Source::RgbaFloat) << 28 << Samples{0, 0, 1.0, 1.0}
            << "/Resources/Images/photo.bin"
            << "image/vnd.ms-photo" << QColor(0, 0, 255);
        QTest::newRow("48bppRGBFixedPoint, by its bytes")
            << int(Source::RgbFixed16) << 11 << Samples{0.5, 0.5, 0.5} << "/Resources/Images/photo"
            << QString() << QColor(188, 188, 188);
    }
    void jxrImage()
    {
        QFETCH(int, source);
        QFETCH(int, encoderFormat);
        QFETCH(Samples, pixel);
        QFETCH(QString, part);
        QFETCH(QString, contentType);
        QFETCH(QColor, expected);
        QString error;
        const QByteArray jxr =
            encodeJxr(JxrImage{Source(source), encoderFormat, 2, 2, uniform(pixel)}, error);
        QVERIFY2(!jxr.isEmpty(), qPrintable(error));
        XpsWriter writer;
        writer.addPart(part, jxr);
        if (!contentType.isEmpty())
            writer.setContentType(part, contentType);
        writer.addDocument({Page{200, 100,
                                 filledRect(20, 20, 40, 40, QStringLiteral("#FF00FF00")) +
                                     imageSquare(20, 20, 40, part)}});
        const QString input = fixture(QStringLiteral("jxr.xps"), writer.package());
        const RunResult run = runConverter({input, m_out, "-f", "png", "-d", "96", "-i", "p"});
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        const QImage image(m_out + "/p1.png");
        const QColor got = image.pixelColor(40, 40);
        QVERIFY2(near(got, expected, 3), qPrintable(describe(got, expected)));
        QVERIFY(isWhite(image.pixelColor(100, 40)));
    }

    // An image that cannot be decoded is a warning for its page, which is
    // still drawn without it, as MuPDF draws it; the other pages are not
    // bothered.
    void damagedJxrWarns()
    {
        QString error;
        QByteArray jxr = encodeJxr(JxrImage{Source::Rgb8, 9, 2, 2, uniform({255, 0, 0})}, error);
        QVERIFY2(!jxr.isEmpty(), qPrintable(error));
        jxr.truncate(jxr.size() / 2);
        XpsWriter writer;
        writer.addPart(QStringLiteral("/Resources/Images/bad.wdp"), jxr);
        writer.addDocument(
            {Page{200, 100, filledRect(0, 0, 10, 10, QStringLiteral("#FFFF0000"))},
             Page{200, 100,
                  filledRect(100, 20, 40, 40, QStringLiteral("#FFFF0000")) +
                      imageSquare(20, 20, 40,
                                  QStringLiteral("../../../Resources/Images/bad.wdp"))}});
        const QString input = fixture(QStringLiteral("badjxr.xps"), writer.package());
        for (const QString& threads : {QStringLiteral("1"), QStringLiteral("2")}) {
            m_out = freshOutputFolder(m_dir);
            const RunResult run =
                runConverter({input, m_out, "-f", "png", "-d", "96", "-i", "p", "-j", threads});
            QCOMPARE(run.exitCode, 0);
            QCOMPARE(entries(m_out), QStringList({"p1.png", "p2.png"}));
            QVERIFY(!run.errLines.isEmpty());
            const QString ours =
                QStringLiteral("xps2img: %1: page 2: warning: cannot decode a JPEG XR image: ")
                    .arg(input);
            QVERIFY2(run.errLines.first().startsWith(ours), qPrintable(run.errLines.join('\n')));
            for (const QString& line : run.errLines)
                QVERIFY2(line.startsWith(QStringLiteral("xps2img: %1: page 2: ").arg(input)),
                         qPrintable(line));
            QVERIFY(isRed(QImage(m_out + "/p2.png").pixelColor(120, 40)));
        }
    }

    // CMYK swatches through their embedded profile, as LittleCMS converts
    // them, in fills, strokes and gradient stops; alpha kept.
    void contextColors()
    {
        const QByteArray profile = cmykProfile();
        QVERIFY2(!profile.isEmpty(), "scripts/install-deps.sh installs libgs-common");
        struct Swatch {
            double alpha, c, m, y, k;
        };
        const QList<Swatch> swatches = {{1, 1, 0, 0, 0},         {1, 0, 1, 0, 0},
                                        {1, 0, 0, 1, 0},         {1, 0, 0, 0, 1},
                                        {1, 0.3, 0.6, 0.1, 0.2}, {0.5, 1, 0, 0, 0}};
        QString body;
        for (int i = 0; i < swatches.size(); ++i) {
            const Swatch& s = swatches[i];
            body += filledRect(10 + 30 * i, 10, 20, 20,
                               QStringLiteral("ContextColor ../../../Resources/press.icc "
                                              "%1,%2,%3,%4,%5")
                                   .arg(s.alpha)
                                   .arg(s.c)
                                   .arg(s.m)
                                   .arg(s.y)
                                   .arg(s.k));
        }
        // A stroke and a gradient whose stops are both cyan.
        body += QStringLiteral(
            "<Path Stroke=\"ContextColor /Resources/press.icc 1,1,0,0,0\" StrokeThickness=\"10\" "
            "Data=\"M 10,50 L 60,50\"/>"
            "<Path Data=\"M 10,70 L 60,70 60,90 10,90 Z\"><Path.Fill><LinearGradientBrush "
            "MappingMode=\"Absolute\" StartPoint=\"10,0\" EndPoint=\"60,0\">"
            "<LinearGradientBrush.GradientStops>"
            "<GradientStop Color=\"ContextColor /Resources/press.icc 1,1,0,0,0\" Offset=\"0\"/>"
            "<GradientStop Color=\"ContextColor /Resources/press.icc 1,1,0,0,0\" Offset=\"1\"/>"
            "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>");
        XpsWriter writer;
        writer.addPart(QStringLiteral("/Resources/press.icc"), profile);
        writer.addDocument({Page{200, 100, body}});
        const QString input = fixture(QStringLiteral("cmyk.xps"), writer.package());
        const RunResult run = runConverter({input, m_out, "-f", "png", "-d", "96", "-i", "p"});
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        const QImage image(m_out + "/p1.png");
        for (int i = 0; i < swatches.size(); ++i) {
            const Swatch& s = swatches[i];
            const QColor solid = cmykToSrgb(s.c, s.m, s.y, s.k);
            const QColor want(qRound(solid.red() * s.alpha + 255 * (1 - s.alpha)),
                              qRound(solid.green() * s.alpha + 255 * (1 - s.alpha)),
                              qRound(solid.blue() * s.alpha + 255 * (1 - s.alpha)));
            const QColor got = image.pixelColor(20 + 30 * i, 20);
            QVERIFY2(near(got, want, 2),
                     qPrintable(QStringLiteral("swatch %1: ").arg(i) + describe(got, want)));
        }
        const QColor cyan = cmykToSrgb(1, 0, 0, 0);
        QVERIFY2(cyan.green() < 200, "the profile's cyan is not MuPDF's naive (0,255,255)");
        QVERIFY2(near(image.pixelColor(35, 50), cyan, 2),
                 qPrintable(describe(image.pixelColor(35, 50), cyan)));
        QVERIFY2(near(image.pixelColor(35, 80), cyan, 2),
                 qPrintable(describe(image.pixelColor(35, 80), cyan)));
    }

    // A CMYK JPEG with a profile of its own is drawn through it; one without
    // is drawn as MuPDF draws it.
    void cmykJpegImage_data()
    {
        QTest::addColumn<bool>("withProfile");
        QTest::newRow("embedded profile") << true;
        QTest::newRow("no profile") << false;
    }
    void cmykJpegImage()
    {
        QFETCH(bool, withProfile);
        const QByteArray jpeg =
            cmykJpeg({{255, 0, 0, 0}, {0, 0, 0, 255}}, withProfile ? cmykProfile() : QByteArray());
        QVERIFY(!jpeg.isEmpty());
        XpsWriter writer;
        writer.addPart(QStringLiteral("/Resources/Images/press.jpg"), jpeg);
        writer.addDocument({Page{200, 200,
                                 QStringLiteral("<Path Data=\"M 20,20 L 180,20 180,180 20,180 Z\">"
                                                "<Path.Fill><ImageBrush ImageSource=\"/Resources/"
                                                "Images/press.jpg\" Viewbox=\"0,0,16,8\" "
                                                "ViewboxUnits=\"Absolute\" Viewport=\"20,20,160,"
                                                "160\" ViewportUnits=\"Absolute\"/></Path.Fill>"
                                                "</Path>")}});
        const QString input = fixture(QStringLiteral("cmykjpeg.xps"), writer.package());
        const RunResult run = runConverter({input, m_out, "-f", "png", "-d", "96", "-i", "p"});
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        const QImage image(m_out + "/p1.png");
        const QColor cyan = withProfile ? cmykToSrgb(1, 0, 0, 0) : QColor(0, 255, 255);
        const QColor black = withProfile ? cmykToSrgb(0, 0, 0, 1) : QColor(0, 0, 0);
        QVERIFY2(near(image.pixelColor(60, 100), cyan, 4),
                 qPrintable(describe(image.pixelColor(60, 100), cyan)));
        QVERIFY2(near(image.pixelColor(140, 100), black, 4),
                 qPrintable(describe(image.pixelColor(140, 100), black)));
    }

    // A zip entry without a name (a writer's fault: no part can be named so)
    // is passed over, whether the package is handed to MuPDF as it is or as
    // a corrected copy (an scRGB colour makes one).
    void emptyPartName_data()
    {
        QTest::addColumn<QString>("color");
        QTest::newRow("nothing to correct") << QStringLiteral("#FFFF0000");
        QTest::newRow("a corrected copy") << QStringLiteral("sc#1,0,0");
    }
    void emptyPartName()
    {
        QFETCH(QString, color);
        XpsWriter writer;
        writer.addPart(QString(), QByteArray("no name"));
        writer.addDocument({Page{200, 100, filledRect(10, 10, 180, 80, color)}});
        const QString input = fixture(QStringLiteral("nameless.xps"), writer.package());
        const RunResult run = runConverter({input, m_out, "-f", "png", "-d", "96", "-i", "p"});
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        QVERIFY(isRed(QImage(m_out + "/p1.png").pixelColor(100, 50)));
    }

    // A profile that cannot be read: the colours are drawn as before, and the
    // page says why.
    void unreadableProfileWarns()
    {
        XpsWriter writer;
        writer.addPart(QStringLiteral("/Resources/broken.icc"), QByteArray(400, 'x'));
        writer.addDocument(
            {Page{200, 100, filledRect(10, 10, 20, 20, QStringLiteral("#FF0000FF"))},
             Page{200, 100,
                  filledRect(10, 10, 20, 20,
                             QStringLiteral("ContextColor /Resources/broken.icc 1,1,0,0,0"))}});
        const QString input = fixture(QStringLiteral("broken.xps"), writer.package());
        const RunResult run = runConverter({input, m_out, "-f", "png", "-d", "96", "-i", "p"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!run.errLines.isEmpty());
        QVERIFY2(run.errLines.first().startsWith(
                     QStringLiteral("xps2img: %1: page 2: warning: cannot use the colour profile "
                                    "/Resources/broken.icc")
                         .arg(input)),
                 qPrintable(run.errLines.join('\n')));
        const QColor got = QImage(m_out + "/p2.png").pixelColor(20, 20);
        QVERIFY2(near(got, QColor(0, 255, 255), 2), qPrintable(describe(got, QColor(0, 255, 255))));
    }
};

QTEST_GUILESS_MAIN(TestXps2imgDraw)
#include "tst_xps2img_draw.moc"
