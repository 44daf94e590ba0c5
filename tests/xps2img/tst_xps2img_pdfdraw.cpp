// xps2img -f pdf draws what the page shows: each feature MuPDF's PDF device
// drops or gets wrong (gradients, tiles, masks, visual brushes, transforms
// that are not finite) on a fixture page, the PDF drawn by mutool at 96 dpi
// against xps2img's own PNG of the page; images once each and read as the
// raster reads them (qpdf, pdftoppm); clusters and characters beyond U+FFFF
// as text (pdftotext).
#include "ConverterRun.h"
#include "XpsWriter.h"
#include "output/PdfGlyphs.h"
#include "output/PdfImages.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRawFont>
#include <QStandardPaths>
#include <QtTest>

#include <cmath>

using namespace xpstest;

namespace {

// From Debian's fonts-dejavu-core.
const QString kFontPath = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
const QString kFontPart = QStringLiteral("/Resources/f.ttf");
const QString kImagePart = QStringLiteral("/Resources/a.png");

// The tools the checks need; a missing one fails the test by name.
QString missingTool()
{
    for (const char* tool : {"mutool", "qpdf", "pdftotext", "pdftoppm", "pdfimages"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QStringLiteral("%1 is not installed (Debian: mupdf-tools, qpdf, poppler-utils)")
                .arg(QString::fromLatin1(tool));
    return {};
}

QByteArray runTool(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

// Peak signal to noise ratio over the colour channels, in dB; -1 when the
// sizes differ, 99 when the images are the same.
double psnr(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size())
        return -1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double squares = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column) {
            const int d[] = {qRed(p[column]) - qRed(q[column]),
                             qGreen(p[column]) - qGreen(q[column]),
                             qBlue(p[column]) - qBlue(q[column])};
            for (const int v : d)
                squares += v * v;
        }
    }
    const double mse = squares / (3.0 * x.width() * x.height());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// 32 × 24 pixels, a different colour in each corner, half transparent at the
// bottom: a tile whose flips show.
QImage tileImage()
{
    QImage image(32, 24, QImage::Format_ARGB32);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            image.setPixel(x, y, qRgba(x * 8, y * 10, x < 16 ? 40 : 220, y < 12 ? 255 : 128));
    return image;
}

QString path(double x, double y, double w, double h, const QString& fill)
{
    return QStringLiteral("<Path Data=\"M %1,%2 L %3,%2 %3,%4 %1,%4 Z\">%5</Path>")
        .arg(x)
        .arg(y)
        .arg(x + w)
        .arg(y + h)
        .arg(fill);
}

QString stops(const QString& from, const QString& to)
{
    return QStringLiteral("<GradientStop Color=\"%1\" Offset=\"0\"/>"
                          "<GradientStop Color=\"%2\" Offset=\"1\"/>")
        .arg(from, to);
}

QString linear(const QString& spread, double x)
{
    return path(x, 10, 120, 130,
                QStringLiteral("<Path.Fill><LinearGradientBrush MappingMode=\"Absolute\" "
                               "StartPoint=\"%1,0\" EndPoint=\"%2,40\" SpreadMethod=\"%3\">"
                               "<LinearGradientBrush.GradientStops>%4"
                               "</LinearGradientBrush.GradientStops></LinearGradientBrush>"
                               "</Path.Fill>")
                    .arg(x + 40)
                    .arg(x + 70)
                    .arg(spread, stops("#FFFF0000", "#FF0000FF")));
}

QString radial(const QString& spread, double x)
{
    return path(x, 150, 120, 130,
                QStringLiteral("<Path.Fill><RadialGradientBrush MappingMode=\"Absolute\" "
                               "Center=\"%1,215\" GradientOrigin=\"%2,200\" RadiusX=\"30\" "
                               "RadiusY=\"20\" SpreadMethod=\"%3\">"
                               "<RadialGradientBrush.GradientStops>%4"
                               "</RadialGradientBrush.GradientStops></RadialGradientBrush>"
                               "</Path.Fill>")
                    .arg(x + 60)
                    .arg(x + 50)
                    .arg(spread, stops("#80FFFF00", "#FF008000")));
}

QString imageTile(const QString& mode, double x, double y)
{
    return path(x, y, 170, 130,
                QStringLiteral("<Path.Fill><ImageBrush ImageSource=\"%1\" TileMode=\"%2\" "
                               "Viewbox=\"0,0,32,24\" ViewboxUnits=\"Absolute\" "
                               "Viewport=\"%3,%4,30,20\" ViewportUnits=\"Absolute\"/></Path.Fill>")
                    .arg(kImagePart, mode)
                    .arg(x)
                    .arg(y));
}

QString visualTile(const QString& mode)
{
    return path(10, 10, 370, 270,
                QStringLiteral(
                    "<Path.Fill><VisualBrush TileMode=\"%1\" Viewbox=\"0,0,40,40\" "
                    "ViewboxUnits=\"Absolute\" Viewport=\"10,10,50,50\" ViewportUnits=\"Absolute\">"
                    "<VisualBrush.Visual><Canvas><Path Data=\"M 0,0 L 40,0 0,40 Z\" "
                    "Fill=\"#FFFF8000\"/><Path Data=\"M 20,20 L 40,20 40,40 20,40 Z\" "
                    "Fill=\"#800080FF\"/></Canvas></VisualBrush.Visual></VisualBrush></Path.Fill>")
                    .arg(mode));
}

QString masked(const QString& mask)
{
    return QStringLiteral("<Path Data=\"M 10,10 L 300,10 300,200 10,200 Z\" Fill=\"#FFFF0000\">"
                          "<Path.OpacityMask>%1</Path.OpacityMask></Path>"
                          "<Path Data=\"M 200,150 L 390,150 390,290 200,290 Z\" "
                          "Fill=\"#FF00A0A0\"/>")
        .arg(mask);
}

// Elements under transforms that are not finite, among ones that are.
QString notFinite()
{
    return filledRect(10, 10, 90, 90, "#FFFF0000") +
           QStringLiteral("<Path RenderTransform=\"1,0,0,1,10,Infinity\" "
                          "Data=\"M 10,10 L 100,10 100,100 Z\" Fill=\"#FF00FF00\"/>"
                          "<Canvas RenderTransform=\"NaN,0,0,1,0,0\" Clip=\"M 0,0 L 50,0 50,50 Z\">"
                          "<Path Data=\"M 0,0 L 300,0 300,300 Z\" Fill=\"#FF000000\"/></Canvas>"
                          "<Path Data=\"M 150,150 L 250,150 250,250 150,250 Z\" "
                          "Stroke=\"#FF0000FF\" StrokeThickness=\"3\"/>") +
           filledRect(300, 20, 80, 60, "#FF008000");
}

QString cmykImage()
{
    return QStringLiteral("<Path Data=\"M 20,20 L 380,20 380,280 20,280 Z\"><Path.Fill>"
                          "<ImageBrush ImageSource=\"/Resources/press.jpg\" Viewbox=\"0,0,32,8\" "
                          "ViewboxUnits=\"Absolute\" Viewport=\"20,20,360,260\" "
                          "ViewportUnits=\"Absolute\"/></Path.Fill></Path>");
}

QByteArray pressJpeg()
{
    return cmykJpeg({{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {0, 0, 0, 255}}, {});
}

// The dictionaries of the PDF's images, as qpdf's JSON gives them.
QList<QJsonObject> images(const QString& pdf)
{
    const QJsonObject json = QJsonDocument::fromJson(runTool("qpdf", {"--json", pdf})).object();
    QList<QJsonObject> found;
    for (const QJsonValue& part : json.value("qpdf").toArray())
        for (const QJsonValue& object : part.toObject()) {
            const QJsonObject dictionary =
                object.toObject().value("stream").toObject().value("dict").toObject();
            if (dictionary.value("/Subtype").toString() == "/Image")
                found.append(dictionary);
        }
    return found;
}

} // namespace

class TestXps2imgPdfDraw : public ConverterTest {
    Q_OBJECT

    // The page as a package with the fixtures' font and images.
    QString package(const QString& body)
    {
        XpsWriter writer;
        QFile font(kFontPath);
        if (font.open(QIODevice::ReadOnly))
            writer.addPart(kFontPart, font.readAll());
        writer.addPart(kImagePart, png(tileImage()));
        writer.addPart(QStringLiteral("/Resources/press.jpg"), pressJpeg());
        writer.addDocument({Page{400, 300, body}});
        return fixture(QStringLiteral("doc.xps"), writer.package());
    }

    // The PDF of input made with options, then drawn by mutool at 96 dpi;
    // its path in pdf.
    QImage pdfDrawn(const QString& input, const QStringList& options, QString* pdf,
                    QStringList* errors)
    {
        const RunResult run = runConverter(QStringList{"-f", "pdf", "--no-progress"} + options +
                                           QStringList{input, m_out});
        *errors = run.errLines;
        *pdf = m_out + "/doc.pdf";
        if (run.exitCode != 0)
            return {};
        runTool("mutool", {"draw", "-q", "-r", "96", "-o", m_out + "/mutool.png", *pdf});
        return QImage(m_out + "/mutool.png");
    }

    QImage rasterDrawn(const QString& input)
    {
        const RunResult run =
            runConverter({"-f", "png", "-d", "96", "--no-progress", "-i", "p", input, m_out});
        return run.exitCode == 0 ? QImage(m_out + "/p1.png") : QImage();
    }

private slots:
    void init() { QVERIFY(startFresh()); }

    // Each feature's page, its PDF drawn by mutool against the raster: at
    // the same resolution the areas the PDF holds as images are the raster's
    // own pixels; at the default 300 dpi they differ only where edges are
    // smoothed otherwise. Every PDF passes qpdf's check, and nothing is lost.
    void drawnLikeTheRaster_data()
    {
        QTest::addColumn<QString>("body");
        QTest::newRow("linear Pad, Reflect, Repeat")
            << linear("Pad", 5) + linear("Reflect", 135) + linear("Repeat", 265);
        QTest::newRow("radial Pad, Reflect, Repeat")
            << radial("Pad", 5) + radial("Reflect", 135) + radial("Repeat", 265);
        QTest::newRow("image tiles: Tile, FlipX, FlipY, FlipXY")
            << imageTile("Tile", 10, 10) + imageTile("FlipX", 200, 10) +
                   imageTile("FlipY", 10, 150) + imageTile("FlipXY", 200, 150);
        QTest::newRow("tiled image brush as a stroke")
            << QStringLiteral("<Path Data=\"M 40,40 L 360,40 360,260 40,260 Z\" "
                              "StrokeThickness=\"24\"><Path.Stroke><ImageBrush ImageSource=\"%1\" "
                              "TileMode=\"FlipXY\" Viewbox=\"0,0,32,24\" ViewboxUnits=\"Absolute\" "
                              "Viewport=\"0,0,30,20\" ViewportUnits=\"Absolute\"/></Path.Stroke>"
                              "</Path>")
                   .arg(kImagePart);
        QTest::newRow("visual brush, Tile") << visualTile("Tile");
        QTest::newRow("visual brush, FlipXY") << visualTile("FlipXY");
        QTest::newRow("image opacity mask")
            << masked(QStringLiteral("<ImageBrush ImageSource=\"%1\" Viewbox=\"0,0,32,24\" "
                                     "ViewboxUnits=\"Absolute\" Viewport=\"10,10,290,190\" "
                                     "ViewportUnits=\"Absolute\"/>")
                          .arg(kImagePart));
        QTest::newRow("gradient opacity mask")
            << masked(QStringLiteral("<LinearGradientBrush MappingMode=\"Absolute\" "
                                     "StartPoint=\"10,0\" EndPoint=\"300,0\">"
                                     "<LinearGradientBrush.GradientStops>%1"
                                     "</LinearGradientBrush.GradientStops></LinearGradientBrush>")
                          .arg(stops("#FF000000", "#00000000")));
        QTest::newRow("gradients in a masked, rotated canvas")
            << QStringLiteral("<Canvas RenderTransform=\"0.9,0.3,-0.3,0.9,60,-20\">"
                              "<Canvas.OpacityMask><ImageBrush ImageSource=\"%1\" "
                              "Viewbox=\"0,0,32,24\" ViewboxUnits=\"Absolute\" "
                              "Viewport=\"0,0,400,150\" ViewportUnits=\"Absolute\"/>"
                              "</Canvas.OpacityMask>%2%3</Canvas>")
                   .arg(kImagePart, linear("Reflect", 135), radial("Repeat", 5));
        QTest::newRow("transforms not finite") << notFinite();
        QTest::newRow("numbers too large for a PDF reader")
            << QStringLiteral("<Canvas Clip=\"M -5e7,-5e7 L 5e7,-5e7 5e7,5e7 -5e7,5e7 Z\">"
                              "<Path Data=\"M 20,20 L 200,20 200,200 Z\" Fill=\"#FF0000FF\"/>"
                              "</Canvas><Path Data=\"M 1e8,0 L -1e8,0 0,280 Z\" "
                              "Fill=\"#80FF0000\"/>") +
                   filledRect(300, 200, 60, 60, "#FF008000");
        QTest::newRow("CMYK JPEG, no profile") << cmykImage();
    }
    void drawnLikeTheRaster()
    {
        QFETCH(QString, body);
        const QString missing = missingTool();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        const QString input = package(body);
        const QImage raster = rasterDrawn(input);
        QVERIFY(!raster.isNull());
        for (const auto& [options, least] :
             {std::pair{QStringList{"-d", "96"}, 30.0}, std::pair{QStringList{}, 20.0}}) {
            QString pdf;
            QStringList errors;
            const QImage drawn = pdfDrawn(input, options, &pdf, &errors);
            QCOMPARE(errors, QStringList());
            int check = -1;
            const QByteArray said = runTool("qpdf", {"--check", pdf}, &check);
            QVERIFY2(check == 0, said.constData());
            const double score = psnr(drawn, raster);
            QVERIFY2(score >= least,
                     qPrintable(QStringLiteral("%1 dB with %2").arg(score).arg(options.join(' '))));
            // poppler, which smooths edges otherwise, reads the same page
            // (the areas drawn as images written for a PNG predictor); CMYK
            // it takes through a press profile of its own (cmykJpegColours).
            if (body == cmykImage())
                continue;
            runTool("pdftoppm", {"-r", "96", "-png", "-singlefile", pdf, m_out + "/poppler"});
            const double popplers = psnr(QImage(m_out + "/poppler.png"), raster);
            QVERIFY2(popplers >= 20, qPrintable(QStringLiteral("pdftoppm: %1 dB").arg(popplers)));
        }
    }

    // An Adobe CMYK JPEG is read inverted, as the raster reads it: by MuPDF
    // to the raster's colours; by poppler, which takes DeviceCMYK through a
    // press profile of its own (cyan #00adef, not #00ffff), to colours on the
    // same side of the middle in every channel (not inverted: cyan read
    // without the Decode array came out dark red).
    void cmykJpegColours()
    {
        const QString missing = missingTool();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        const QString input = package(cmykImage());
        const QImage raster = rasterDrawn(input);
        QString pdf;
        QStringList errors;
        const QImage mutool = pdfDrawn(input, {}, &pdf, &errors);
        QCOMPARE(errors, QStringList());
        QCOMPARE(images(pdf).value(0).value("/Decode").toArray(),
                 QJsonArray({1, 0, 1, 0, 1, 0, 1, 0}));
        runTool("pdftoppm", {"-r", "96", "-png", "-singlefile", pdf, m_out + "/poppler"});
        const QImage poppler(m_out + "/poppler.png");
        for (const int x : {60, 160, 250, 340}) {
            const QColor want = raster.pixelColor(x, 150);
            const QColor exact = mutool.pixelColor(x, 150);
            const QColor near = poppler.pixelColor(x, 150);
            const auto message = [&](const QColor& got) {
                return QStringLiteral("at %1: %2 for %3").arg(x).arg(got.name(), want.name());
            };
            QVERIFY2(std::abs(exact.red() - want.red()) <= 8 &&
                         std::abs(exact.green() - want.green()) <= 8 &&
                         std::abs(exact.blue() - want.blue()) <= 8,
                     qPrintable("mutool " + message(exact)));
            QVERIFY2((near.red() < 128) == (want.red() < 128) &&
                         (near.green() < 128) == (want.green() < 128) &&
                         (near.blue() < 128) == (want.blue() < 128),
                     qPrintable("pdftoppm " + message(near)));
        }
    }

    // An image drawn by nine brushes is in the PDF once, smoothed as the
    // raster smooths it.
    void imageOnce()
    {
        const QString missing = missingTool();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QImage noise(400, 300, QImage::Format_RGB32);
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, (x * y) % 253, y % 255));
        const QByteArray image = png(noise);
        QString body;
        for (int i = 0; i < 9; ++i)
            body += path(10 + 130 * (i % 3), 10 + 95 * (i / 3), 120, 90,
                         QStringLiteral("<Path.Fill><ImageBrush ImageSource=\"/Resources/n.png\" "
                                        "Viewbox=\"0,0,400,300\" ViewboxUnits=\"Absolute\" "
                                        "Viewport=\"%1,%2,120,90\" ViewportUnits=\"Absolute\"/>"
                                        "</Path.Fill>")
                             .arg(10 + 130 * (i % 3))
                             .arg(10 + 95 * (i / 3)));
        XpsWriter writer;
        writer.addPart(QStringLiteral("/Resources/n.png"), image);
        writer.addDocument({Page{400, 300, body}});
        const QString input = fixture(QStringLiteral("doc.xps"), writer.package());
        QString pdf;
        QStringList errors;
        const QImage drawn = pdfDrawn(input, {}, &pdf, &errors);
        QCOMPARE(errors, QStringList());
        const QList<QJsonObject> held = images(pdf);
        QCOMPARE(held.size(), 1);
        QVERIFY(held[0].value("/Interpolate").toBool());
        QVERIFY2(QFileInfo(pdf).size() < 2 * 400 * 300 * 3,
                 qPrintable(QString::number(QFileInfo(pdf).size())));
        QVERIFY(psnr(drawn, rasterDrawn(input)) >= 30);
        // Its samples are the image's own as poppler reads them.
        runTool("pdfimages", {"-png", pdf, m_out + "/held"});
        QCOMPARE(QImage(m_out + "/held-000.png").convertToFormat(QImage::Format_RGB32), noise);
    }

    // Clusters and characters beyond U+FFFF as pdftotext reads them: a
    // ligature as its letters, a surrogate pair as one character.
    void clusters_data()
    {
        QTest::addColumn<QString>("unicode");
        QTest::addColumn<QString>("indices"); // glyphs named by the characters they draw
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cmap"); // an entry the ToUnicode map must hold
        QTest::newRow("(2:1) and (3:1) ligatures")
            << QStringLiteral("fit office")
            << QStringLiteral("(2:1)\uFB01;t;space;o;(3:1)\uFB03;c;e")
            << QStringLiteral("fit office") << QString();
        QTest::newRow("(2:1) surrogate pairs")
            << QStringLiteral("\U0001D44E\U0001D44F = ab")
            << QStringLiteral("(2:1)\u03B1;(2:1)\u03B2;space;=;space;a;b")
            << QStringLiteral("\U0001D44E\U0001D44F = ab") << QString();
        QTest::newRow("U+1F600 without Indices") << QStringLiteral("x\U0001F600y") << QString()
                                                 << QStringLiteral("x\U0001F600y") << QString();
        // poppler prints a noncharacter as U+FFFD; the map holds its pair.
        QTest::newRow("U+10FFFF") << QStringLiteral("\U0010FFFF") << QStringLiteral("(2:1)\u03B3")
                                  << QStringLiteral("\uFFFD") << QStringLiteral("<DBFFDFFF>");
    }
    void clusters()
    {
        QFETCH(QString, unicode);
        QFETCH(QString, indices);
        QFETCH(QString, text);
        QFETCH(QString, cmap);
        const QString missing = missingTool();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QFile font(kFontPath);
        QVERIFY2(font.open(QIODevice::ReadOnly), qPrintable(kFontPath));
        const QByteArray fontData = font.readAll();
        const QRawFont raw(fontData, 24);
        QStringList entries;
        for (const QString& entry : indices.split(';', Qt::SkipEmptyParts)) {
            const qsizetype close = entry.indexOf(')');
            const QString glyph = entry.mid(close + 1);
            const QString named = glyph == "space" ? QStringLiteral(" ") : glyph;
            const QList<quint32> found = raw.glyphIndexesForString(named);
            entries.append(entry.left(close + 1) +
                           (glyph.isEmpty() ? QString() : QString::number(found.value(0))));
        }
        XpsWriter writer;
        writer.addPart(kFontPart, fontData);
        writer.addDocument({Page{400, 100,
                                 QStringLiteral("<Glyphs Fill=\"#FF000000\" FontUri=\"%1\" "
                                                "FontRenderingEmSize=\"24\" OriginX=\"10\" "
                                                "OriginY=\"40\" UnicodeString=\"%2\" "
                                                "Indices=\"%3\"/>")
                                     .arg(kFontPart, unicode, entries.join(';'))}});
        const QString input = fixture(QStringLiteral("doc.xps"), writer.package());
        const RunResult run = runConverter({"-f", "pdf", "--no-progress", input, m_out});
        QCOMPARE(run.errLines, QStringList());
        const QString read =
            QString::fromUtf8(runTool("pdftotext", {m_out + "/doc.pdf", "-"})).trimmed();
        QCOMPARE(read, text);
        if (!cmap.isEmpty()) {
            runTool("qpdf",
                    {"--qdf", "--object-streams=disable", m_out + "/doc.pdf", m_out + "/qdf.pdf"});
            QFile dump(m_out + "/qdf.pdf");
            QVERIFY(dump.open(QIODevice::ReadOnly));
            QVERIFY2(dump.readAll().contains(cmap.toLatin1()), qPrintable(cmap));
        }
    }

    // What each glyph of a Glyphs element stands for, as XPS counts clusters
    // (UTF-16 code units) and as MuPDF draws the glyphs.
    void glyphRuns_data()
    {
        QTest::addColumn<QString>("unicode");
        QTest::addColumn<QString>("indices");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("no Indices") << QStringLiteral("ab") << QString() << QStringList{"a", "b"};
        QTest::newRow("(2:1)") << QStringLiteral("fit") << QStringLiteral("(2:1)5;6")
                               << QStringList{"fi", "t"};
        QTest::newRow("(1:2)") << QStringLiteral("é") << QStringLiteral("(1:2)5;6")
                               << QStringList{"é", ""};
        QTest::newRow("a pair in (2:1), MuPDF takes two characters")
            << QStringLiteral("\U0001F600bc") << QStringLiteral("(2:1)5")
            << QStringList{"\U0001F600", "c"};
        QTest::newRow("escape") << QStringLiteral("{}{x}") << QString()
                                << QStringList{"{", "x", "}"};
        QTest::newRow("unreadable")
            << QStringLiteral("ab") << QStringLiteral("x;1") << QStringList{};
    }
    void glyphRuns()
    {
        QFETCH(QString, unicode);
        QFETCH(QString, indices);
        QFETCH(QStringList, texts);
        QStringList got;
        for (const xps2img::MarkupGlyph& glyph :
             xps2img::glyphRun(unicode.toStdString(), indices.toStdString()))
            got.append(QString::fromStdU32String(glyph.text));
        QCOMPARE(got, texts);
    }

    void adobeMarker_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        QTest::addColumn<bool>("adobe");
        QTest::newRow("Photoshop's CMYK") << pressJpeg() << true;
        QImage grey(8, 8, QImage::Format_RGB32);
        grey.fill(Qt::gray);
        QByteArray plain;
        QBuffer buffer(&plain);
        buffer.open(QIODevice::WriteOnly);
        grey.save(&buffer, "JPEG");
        QTest::newRow("JFIF") << plain << false;
        QTest::newRow("cut short") << pressJpeg().left(5) << false;
        QTest::newRow("not a JPEG") << QByteArray("Adobe Adobe Adobe") << false;
    }
    void adobeMarker()
    {
        QFETCH(QByteArray, jpeg);
        QFETCH(bool, adobe);
        QCOMPARE(xps2img::hasAdobeMarker(reinterpret_cast<const unsigned char*>(jpeg.constData()),
                                         static_cast<size_t>(jpeg.size())),
                 adobe);
    }
};

QTEST_MAIN(TestXps2imgPdfDraw)
#include "tst_xps2img_pdfdraw.moc"
