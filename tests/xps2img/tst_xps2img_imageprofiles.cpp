// Images that carry a colour profile (JPEG APP2, PNG iCCP, TIFF tag 34675,
// or ColorConvertedBitmap's) drawn through it in every output format, against
// what LittleCMS's own calculator, transicc, makes of their colour; profiles
// from Ghostscript's set (Debian's libgs-common). Then what is left as it is:
// images without a profile or with sRGB's, and profiles that cannot be used,
// which are named on every page that draws the image.
#include "ConverterRun.h"
#include "SharedContext.h"
#include "XpsWriter.h"
#include "package/DrawPasses.h"
#include "package/Package.h"
#include "package/PackageCheck.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QtTest>

#include <zlib.h>

using namespace xpstest;

namespace {

const QString kProfiles = QStringLiteral("/usr/share/color/icc/ghostscript/");

QByteArray profileBytes(const QString& file)
{
    QFile in(kProfiles + file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// What transicc makes of one colour of 8-bit samples through the profile to
// sRGB: with the intent the profile's header names (the big-endian number at
// bytes 64 to 67), black point compensation, clipped to the gamut and
// rounded, as the converter converts. Empty when transicc fails.
QList<int> transicc(const QString& file, const QList<int>& samples)
{
    const QByteArray profile = profileBytes(file);
    if (profile.size() < 68)
        return {};
    QStringList input;
    for (int sample : samples)
        input << QString::number(sample);
    QProcess process;
    process.start(QStringLiteral("transicc"),
                  {QStringLiteral("-n"), QStringLiteral("-s"), QStringLiteral("-q"),
                   QStringLiteral("-b"), QStringLiteral("-t%1").arg(int(profile[67])),
                   QStringLiteral("-i") + kProfiles + file, QStringLiteral("-o*sRGB")});
    process.write(input.join(' ').toLatin1() + '\n');
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    QList<int> rgb;
    for (const QString& value :
         QString::fromLatin1(process.readAllStandardOutput()).simplified().split(QLatin1Char(' ')))
        rgb << qRound(value.toDouble());
    return rgb.size() == 3 ? rgb : QList<int>();
}

QString describe(QColor got, const QList<int>& want)
{
    return QStringLiteral("got (%1,%2,%3), want (%4,%5,%6)")
        .arg(got.red())
        .arg(got.green())
        .arg(got.blue())
        .arg(want.value(0))
        .arg(want.value(1))
        .arg(want.value(2));
}

bool near(QColor got, const QList<int>& want, int tolerance)
{
    return want.size() == 3 && qAbs(got.red() - want[0]) <= tolerance &&
           qAbs(got.green() - want[1]) <= tolerance && qAbs(got.blue() - want[2]) <= tolerance;
}

// How an image is made and named.
enum class Kind {
    Jpeg,
    JpegInPieces,
    JpegAfterMarkers,
    JpegAfterLargeMarkers,
    Png,
    Png16,
    PngPalette,
    Tiff,
    BitmapPng,
    BitmapJpeg
};

// jpeg with count APP1 markers of 65 KB each (or one of 10 KB for 0) after its
// start marker, before anything else.
QByteArray afterMarkers(const QByteArray& jpeg, int count)
{
    const int length = count == 0 ? 10000 : 0xFFF0;
    const QByteArray marker = QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) +
                              QByteArray(length - 2, 'x');
    return jpeg.left(2) + marker.repeated(qMax(count, 1)) + jpeg.mid(2);
}

// An image of one colour, samples, with profile embedded as kind says (none
// for a bitmap: the markup names the profile).
QByteArray image(Kind kind, const QList<int>& samples, const QByteArray& profile)
{
    switch (kind) {
    case Kind::Jpeg:
        return withJpegProfile(solidJpeg(16, 16, samples), profile);
    case Kind::JpegInPieces: // three segments, written last first
        return withJpegProfile(solidJpeg(16, 16, samples), profile, int(profile.size() + 2) / 3,
                               true);
    case Kind::JpegAfterMarkers: // the profile past the first bytes read
        return afterMarkers(withJpegProfile(solidJpeg(16, 16, samples), profile), 0);
    case Kind::JpegAfterLargeMarkers: // and past the more read next
        return afterMarkers(withJpegProfile(solidJpeg(16, 16, samples), profile), 3);
    case Kind::Png:
        return solidPng(16, 16, samples, zlibStream(profile));
    case Kind::Png16:
        return solidPng(16, 16, samples, zlibStream(profile), PngSamples::Sixteen);
    case Kind::PngPalette:
        return solidPng(16, 16, samples, zlibStream(profile), PngSamples::Palette);
    case Kind::Tiff:
        return solidTiff(16, 16, samples, profile);
    case Kind::BitmapPng:
        return solidPng(16, 16, samples);
    case Kind::BitmapJpeg:
        return solidJpeg(16, 16, samples);
    }
    return {};
}

// One page: the image (ImageSource as given) over a 40 × 30 patch at 10,10.
QString imagePatch(const QString& source)
{
    return QStringLiteral("<Path Data=\"M 10,10 L 50,10 50,40 10,40 Z\"><Path.Fill>"
                          "<ImageBrush ImageSource=\"%1\" Viewbox=\"0,0,16,16\" "
                          "ViewboxUnits=\"Absolute\" Viewport=\"10,10,40,30\" "
                          "ViewportUnits=\"Absolute\"/></Path.Fill></Path>")
        .arg(source);
}

// A one-page package of one image part, drawn as source names it (the part
// itself when source is empty).
XpsWriter imagePage(const QString& part, const QByteArray& bytes, const QString& source = {})
{
    XpsWriter writer;
    writer.addPart(part, bytes);
    writer.addDocument({Page{60, 50, imagePatch(source.isEmpty() ? part : source)}});
    return writer;
}

QString sourceOf(Kind kind)
{
    switch (kind) {
    case Kind::Png:
    case Kind::Png16:
    case Kind::PngPalette:
        return QStringLiteral("/Resources/i.png");
    case Kind::Tiff:
        return QStringLiteral("/Resources/i.tif");
    case Kind::BitmapPng:
        return QStringLiteral("{ColorConvertedBitmap /Resources/i.png /Resources/p.icc}");
    case Kind::BitmapJpeg:
        return QStringLiteral("{ColorConvertedBitmap ../../../Resources/i.jpg "
                              "../../../Resources/p.icc}");
    default:
        return QStringLiteral("/Resources/i.jpg");
    }
}

QString partOf(Kind kind)
{
    const QString source = sourceOf(kind);
    return source.startsWith('{')
               ? QStringLiteral("/Resources/i.") + (kind == Kind::BitmapPng ? "png" : "jpg")
               : source;
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestImageProfiles : public ConverterTest {
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { QVERIFY(startFresh()); }
    void drawsThroughProfile_data();
    void drawsThroughProfile();
    void convertsEveryImage();
    void bitmapProfileOverridesImages();
    void keepsAlpha_data();
    void keepsAlpha();
    void unusableProfileDrawnAsIs_data();
    void unusableProfileDrawnAsIs();
    void toldOnEveryPage_data();
    void toldOnEveryPage();
    void leavesImagesAsTheyAre_data();
    void leavesImagesAsTheyAre();
    void greyStaysGrey();

private:
    // The first page drawn at 96 dpi as format gives it (a PDF drawn by
    // mutool); errLines gets what xps2img said. Null when it failed.
    QImage drawn(const XpsWriter& writer, const QString& format, QStringList& errLines);
};

void TestImageProfiles::initTestCase()
{
    // Missing, they are a machine set up short, not a document to skip.
    QVERIFY2(!profileBytes(QStringLiteral("rommrgb.icc")).isEmpty(),
             "Ghostscript's profiles are missing (scripts/install-deps.sh installs libgs-common)");
    QVERIFY2(!transicc(QStringLiteral("sgray.icc"), {0}).isEmpty(),
             "transicc is missing (scripts/install-deps.sh installs liblcms2-utils)");
}

QImage TestImageProfiles::drawn(const XpsWriter& writer, const QString& format,
                                QStringList& errLines)
{
    const QString input = fixture(QStringLiteral("profiled.xps"), writer.package());
    const RunResult run = runConverter({input, m_out, "-f", format, "-d", "96", "-i", "p"});
    errLines = run.errLines;
    if (run.exitCode != 0) {
        QTest::qFail(
            qPrintable(
                QStringLiteral("exit code %1: %2").arg(run.exitCode).arg(run.errLines.join('\n'))),
            __FILE__, __LINE__);
        return {};
    }
    if (format != QLatin1String("pdf"))
        return QImage(m_out + QStringLiteral("/p1.") + format);
    QProcess mutool;
    const QString page = m_out + QStringLiteral("/page.png");
    mutool.start(QStringLiteral("mutool"),
                 {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                  QStringLiteral("96"), QStringLiteral("-o"), page, m_out + "/p.pdf",
                  QStringLiteral("1")});
    if (!mutool.waitForFinished(60000) || mutool.exitCode() != 0) {
        QTest::qFail("mutool draw failed (scripts/install-deps.sh installs mupdf-tools)", __FILE__,
                     __LINE__);
        return {};
    }
    return QImage(page);
}

void TestImageProfiles::drawsThroughProfile_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QList<int>>("samples");
    QTest::addColumn<QString>("format");

    const struct {
        const char* name;
        Kind kind;
    } kinds[] = {{"JPEG", Kind::Jpeg},
                 {"JPEG, profile in three segments out of order", Kind::JpegInPieces},
                 {"JPEG, profile after 10 KB of other markers", Kind::JpegAfterMarkers},
                 {"JPEG, profile after 192 KB of other markers", Kind::JpegAfterLargeMarkers},
                 {"PNG", Kind::Png},
                 {"PNG of 16 bits a sample", Kind::Png16},
                 {"TIFF", Kind::Tiff},
                 {"ColorConvertedBitmap of a PNG", Kind::BitmapPng},
                 {"ColorConvertedBitmap of a JPEG, relative names", Kind::BitmapJpeg}};
    for (const char* format : {"png", "jpeg", "pdf"}) {
        for (const auto& kind : kinds) {
            QTest::addRow("%s, ROMM, %s", kind.name, format)
                << kind.kind << "rommrgb.icc" << QList<int>{51, 102, 204} << format;
            QTest::addRow("%s, sGray, %s", kind.name, format)
                << kind.kind << "sgray.icc" << QList<int>{128} << format;
        }
        QTest::addRow("PNG with a palette, ROMM, %s", format)
            << Kind::PngPalette << "rommrgb.icc" << QList<int>{51, 102, 204} << format;
    }
}

void TestImageProfiles::drawsThroughProfile()
{
    QFETCH(Kind, kind);
    QFETCH(QString, profile);
    QFETCH(QList<int>, samples);
    QFETCH(QString, format);
    const QByteArray bytes = profileBytes(profile);
    const bool bitmap = kind == Kind::BitmapPng || kind == Kind::BitmapJpeg;
    XpsWriter writer = imagePage(partOf(kind), image(kind, samples, bitmap ? QByteArray() : bytes),
                                 sourceOf(kind));
    if (bitmap)
        writer.addPart(QStringLiteral("/Resources/p.icc"), bytes);
    QStringList errLines;
    const QImage page = drawn(writer, format, errLines);
    QVERIFY(!page.isNull());
    QCOMPARE(errLines, QStringList());
    const QList<int> want = transicc(profile, samples);
    QVERIFY(!want.isEmpty());
    QVERIFY2(
        !near(QColor(samples.value(0), samples.value(1, samples[0]), samples.value(2, samples[0])),
              want, 1),
        "the profile changes the colour"); // else the test shows nothing
    const QColor got = page.pixelColor(30, 25);
    QVERIFY2(near(got, want, 1), qPrintable(describe(got, want)));
}

// Images of every kind on pages of their own, one with a profile that cannot
// be used among them, converted side by side on four threads: each page
// shows its own image's colour, and the one that cannot be says so.
void TestImageProfiles::convertsEveryImage()
{
    const QByteArray romm = profileBytes(QStringLiteral("rommrgb.icc"));
    const QByteArray grey = profileBytes(QStringLiteral("sgray.icc"));
    const struct {
        QString part;
        QByteArray bytes;
        QString profile; // empty: the image's samples as they are
        QList<int> samples;
    } images[] = {
        {"/a.jpg",
         withJpegProfile(solidJpeg(16, 16, {51, 102, 204}), romm),
         "rommrgb.icc",
         {51, 102, 204}},
        {"/b.png", solidPng(16, 16, {128}, zlibStream(grey)), "sgray.icc", {128}},
        {"/c.tif", solidTiff(16, 16, {200, 40, 90}, romm), "rommrgb.icc", {200, 40, 90}},
        {"/d.png", solidPng(16, 16, {10, 220, 30}, zlibStream(grey)), "", {10, 220, 30}},
        {"/e.jpg", withJpegProfile(solidJpeg(16, 16, {60}), grey), "sgray.icc", {60}},
        {"/f.png", solidPng(16, 16, {90, 90, 250}, zlibStream(romm)), "rommrgb.icc", {90, 90, 250}},
    };
    XpsWriter writer;
    QList<Page> pages;
    for (const auto& image : images) {
        writer.addPart(image.part, image.bytes);
        pages.append(Page{60, 50, imagePatch(image.part)});
    }
    writer.addDocument(pages);
    const QString input = fixture(QStringLiteral("many.xps"), writer.package());
    const RunResult run =
        runConverter({input, m_out, "-f", "png", "-d", "96", "-i", "p", "-j", "4"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.errLines.size(), 1);
    QVERIFY2(run.errLines[0].contains(QStringLiteral(": page 4: warning: cannot convert the "
                                                     "colours of the image /d.png")),
             qPrintable(run.errLines[0]));
    for (int i = 0; i < int(std::size(images)); ++i) {
        const auto& image = images[i];
        const QList<int> want =
            !image.profile.isEmpty() ? transicc(image.profile, image.samples) : image.samples;
        const QColor got = QImage(m_out + QStringLiteral("/p%1.png").arg(i + 1)).pixelColor(30, 25);
        QVERIFY2(near(got, want, 1), qPrintable(image.part + ": " + describe(got, want)));
    }
}

// A JPEG with ROMM's profile drawn as it is on one page, and as a bitmap
// given sRGB's profile on the other: that profile is the one its colours are
// in, and they are drawn as stored.
void TestImageProfiles::bitmapProfileOverridesImages()
{
    const QList<int> rgb = {51, 102, 204};
    XpsWriter writer = imagePage(
        QStringLiteral("/i.jpg"),
        withJpegProfile(solidJpeg(16, 16, rgb), profileBytes(QStringLiteral("rommrgb.icc"))));
    writer.addPart(QStringLiteral("/srgb.icc"), profileBytes(QStringLiteral("srgb.icc")));
    writer.addDocument(
        {Page{60, 50, imagePatch(QStringLiteral("{ColorConvertedBitmap /i.jpg /srgb.icc}"))}});
    QStringList errLines;
    QVERIFY(!drawn(writer, QStringLiteral("png"), errLines).isNull());
    QCOMPARE(errLines, QStringList());
    const QList<int> romm = transicc(QStringLiteral("rommrgb.icc"), rgb);
    const QColor own = QImage(m_out + QStringLiteral("/p1.png")).pixelColor(30, 25);
    QVERIFY2(near(own, romm, 1), qPrintable(describe(own, romm)));
    const QColor bitmap = QImage(m_out + QStringLiteral("/p2.png")).pixelColor(30, 25);
    QVERIFY2(near(bitmap, rgb, 1), qPrintable(describe(bitmap, rgb)));
}

void TestImageProfiles::keepsAlpha_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QList<int>>("samples"); // the last is alpha
    QTest::newRow("RGBA") << "rommrgb.icc" << QList<int>{51, 102, 204, 128};
    QTest::newRow("grey and alpha") << "sgray.icc" << QList<int>{128, 128};
    QTest::newRow("opaque RGBA") << "rommrgb.icc" << QList<int>{51, 102, 204, 255};
}

// A PNG's alpha as it was, its colour through the profile, over the white
// page: a level more for the blend's rounding.
void TestImageProfiles::keepsAlpha()
{
    QFETCH(QString, profile);
    QFETCH(QList<int>, samples);
    const XpsWriter writer =
        imagePage(QStringLiteral("/Resources/i.png"),
                  solidPng(16, 16, samples, zlibStream(profileBytes(profile))));
    QStringList errLines;
    const QImage page = drawn(writer, QStringLiteral("png"), errLines);
    QVERIFY(!page.isNull());
    QCOMPARE(errLines, QStringList());
    const double alpha = samples.last() / 255.0;
    QList<int> want;
    for (int value : transicc(profile, samples.mid(0, samples.size() - 1)))
        want << qRound(value * alpha + 255 * (1 - alpha));
    const QColor got = page.pixelColor(30, 25);
    QVERIFY2(near(got, want, 2), qPrintable(describe(got, want)));
}

void TestImageProfiles::unusableProfileDrawnAsIs_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("drawn"); // the image's own colour shows

    const QByteArray romm = profileBytes(QStringLiteral("rommrgb.icc"));
    const QByteArray grey = profileBytes(QStringLiteral("sgray.icc"));
    const QList<int> rgb = {51, 102, 204};
    const QString png = QStringLiteral("/Resources/i.png");
    const QString jpg = QStringLiteral("/Resources/i.jpg");
    const QString tif = QStringLiteral("/Resources/i.tif");
    QTest::newRow("garbage profile")
        << png << solidPng(16, 16, rgb, zlibStream(QByteArray(600, 'x'))) << png
        << "cannot convert the colours of the image /Resources/i.png" << true;
    QTest::newRow("iCCP that does not inflate")
        << png << solidPng(16, 16, rgb, QByteArray(600, 'x')) << png
        << "cannot use the colour profile of the image /Resources/i.png" << true;
    QTest::newRow("iCCP that inflates beyond 64 MB")
        << png << solidPng(16, 16, rgb, zlibStream(QByteArray(65 << 20, '\0'))) << png
        << "cannot use the colour profile of the image /Resources/i.png" << true;
    QTest::newRow("truncated profile")
        << jpg << withJpegProfile(solidJpeg(16, 16, rgb), romm.left(300)) << jpg
        << "cannot convert the colours of the image /Resources/i.jpg" << true;
    QTest::newRow("a segment of the profile missing")
        << jpg << withJpegProfile(solidJpeg(16, 16, rgb), romm, 200).remove(2, 2 + 2 + 14 + 200)
        << jpg << "cannot use the colour profile of the image /Resources/i.jpg" << true;
    QTest::newRow("grey profile, RGB image")
        << png << solidPng(16, 16, rgb, zlibStream(grey)) << png
        << "its colour profile is not of its colours" << true;
    QTest::newRow("RGB profile, grey image") << tif << solidTiff(16, 16, {51}, romm) << tif
                                             << "its colour profile is not of its colours" << true;
    QTest::newRow("CMYK profile, RGB image")
        << jpg
        << withJpegProfile(solidJpeg(16, 16, rgb), profileBytes(QStringLiteral("ps_cmyk.icc")))
        << jpg << "its colour profile is not of its colours" << true;
    QTest::newRow("TIFF profile said to be 4 GB")
        << tif << solidTiff(16, 16, rgb, romm, 0xFFFFFFF0) << tif
        << "cannot use the colour profile of the image /Resources/i.tif" << true;
    QTest::newRow("TIFF profile beyond its end")
        << tif << solidTiff(16, 16, rgb, romm, romm.size() + 5000) << tif
        << "cannot use the colour profile of the image /Resources/i.tif" << true;
    QByteArray huge = solidPng(16, 16, rgb, zlibStream(romm));
    huge.replace(16, 8, QByteArray("\x00\x01\x00\x00\x00\x01\x00\x00", 8)); // 65536 × 65536
    const quint32 crc =
        quint32(crc32(0, reinterpret_cast<const Bytef*>(huge.constData() + 12), 17));
    for (int i = 0; i < 4; ++i)
        huge[29 + i] = char(crc >> (24 - 8 * i));
    QTest::newRow("image said to be 65536 pixels square")
        << png << huge << png << "cannot convert the colours of the image /Resources/i.png"
        << false;
    QTest::newRow("bitmap with no such profile")
        << png << solidPng(16, 16, rgb)
        << "{ColorConvertedBitmap /Resources/i.png /Resources/gone.icc}"
        << "cannot convert the colours of the image /Resources/i.png through its profile "
           "/Resources/gone.icc"
        << true;
}

// The page still draws, with the image's samples as they are, and says why.
void TestImageProfiles::unusableProfileDrawnAsIs()
{
    QFETCH(QString, part);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, source);
    QFETCH(QString, warning);
    QFETCH(bool, drawn);
    const XpsWriter writer = imagePage(part, bytes, source);
    QStringList errLines;
    const QImage page = this->drawn(writer, QStringLiteral("png"), errLines);
    QVERIFY(!page.isNull());
    QVERIFY2(errLines.filter(QStringLiteral(": page 1: warning: ")).filter(warning).size() == 1,
             qPrintable(errLines.join('\n')));
    if (drawn) {
        const QColor got = page.pixelColor(30, 25);
        const bool grey = got.red() == got.green();
        const QList<int> want = grey ? QList<int>{51, 51, 51} : QList<int>{51, 102, 204};
        QVERIFY2(near(got, want, 1), qPrintable(describe(got, want)));
    }
}

void TestImageProfiles::toldOnEveryPage_data()
{
    QTest::addColumn<QString>("path"); // the Path that uses the profile
    QTest::addColumn<QString>("warning");

    QTest::newRow("an image's profile")
        << imagePatch(QStringLiteral("/Resources/i.png"))
        << "cannot convert the colours of the image /Resources/i.png";
    QTest::newRow("a bitmap's profile")
        << imagePatch(QStringLiteral("{ColorConvertedBitmap /Resources/plain.png /gone.icc}"))
        << "through its profile /gone.icc";
    QTest::newRow("a colour's profile")
        << filledRect(10, 10, 20, 20, QStringLiteral("ContextColor /gone.icc 1,1,0,0,0"))
        << "cannot use the colour profile /gone.icc";
}

// The Path alone, inside a Canvas, two Canvases deep, and through a remote
// dictionary inside a Canvas: each page says it once.
void TestImageProfiles::toldOnEveryPage()
{
    QFETCH(QString, path);
    QFETCH(QString, warning);
    XpsWriter writer;
    const QList<int> rgb = {51, 102, 204};
    writer.addPart(QStringLiteral("/Resources/i.png"),
                   solidPng(16, 16, rgb, zlibStream(QByteArray(600, 'x'))));
    writer.addPart(QStringLiteral("/Resources/plain.png"), solidPng(16, 16, rgb));
    writer.addPart(QStringLiteral("/Resources/d.dict"),
                   QStringLiteral("<ResourceDictionary xmlns=\"http://schemas.microsoft.com/xps/"
                                  "2005/06\" xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/"
                                  "resourcedictionary-key\"><Canvas x:Key=\"c\">%1</Canvas>"
                                  "</ResourceDictionary>")
                       .arg(path)
                       .toUtf8());
    writer.addDocument(
        {Page{60, 50, path}, Page{60, 50, "<Canvas>" + path + "</Canvas>"},
         Page{60, 50, "<Canvas><Canvas>" + path + "</Canvas></Canvas>"},
         Page{60, 50,
              "<Canvas><Canvas.Resources><ResourceDictionary Source=\"/Resources/d.dict\"/>"
              "</Canvas.Resources></Canvas>"}});
    QStringList errLines;
    QVERIFY(!drawn(writer, QStringLiteral("png"), errLines).isNull());
    for (int page = 1; page <= 4; ++page)
        QVERIFY2(errLines.filter(QStringLiteral(": page %1: warning: ").arg(page))
                         .filter(warning)
                         .size() == 1,
                 qPrintable(QStringLiteral("page %1: ").arg(page) + errLines.join('\n')));
}

void TestImageProfiles::leavesImagesAsTheyAre_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("converted");

    const QList<int> rgb = {51, 102, 204};
    const QByteArray srgb = profileBytes(QStringLiteral("srgb.icc"));
    const QByteArray grey = profileBytes(QStringLiteral("default_gray.icc")); // sRGB's curve
    const QByteArray romm = profileBytes(QStringLiteral("rommrgb.icc"));
    QTest::newRow("JPEG without a profile") << "/i.jpg" << solidJpeg(16, 16, rgb) << false;
    QTest::newRow("PNG without a profile") << "/i.png" << solidPng(16, 16, rgb) << false;
    QTest::newRow("TIFF without a profile") << "/i.tif" << solidTiff(16, 16, rgb) << false;
    QTest::newRow("JPEG with sRGB's profile")
        << "/i.jpg" << withJpegProfile(solidJpeg(16, 16, rgb), srgb) << false;
    QTest::newRow("PNG with sRGB's profile")
        << "/i.png" << solidPng(16, 16, rgb, zlibStream(srgb)) << false;
    QTest::newRow("grey TIFF with sRGB's curve")
        << "/i.tif" << solidTiff(16, 16, {9}, grey) << false;
    QTest::newRow("JPEG with ROMM's profile")
        << "/i.jpg" << withJpegProfile(solidJpeg(16, 16, rgb), romm) << true;
    QTest::newRow("TIFF with ROMM's profile") << "/i.tif" << solidTiff(16, 16, rgb, romm) << true;
}

// In-process: an image without a profile, or with one that gives sRGB's
// colours back, is neither converted nor copied (MuPDF reads the file itself,
// and a package may be streamed); one with another profile is.
void TestImageProfiles::leavesImagesAsTheyAre()
{
    QFETCH(QString, part);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, converted);
    const QString path = fixture(QStringLiteral("asis.xps"), imagePage(part, bytes).package());
    SharedContext ctx;
    QVERIFY(ctx);
    xps2img::Package package(ctx.get(), path.toStdString());
    QCOMPARE(xps2img::guardPackage(package).size(), size_t{1});
    QCOMPARE(xps2img::imagesAsTheyAre(package), !converted);
    xps2img::correctForDrawing(package);
    QCOMPARE(package.isReplaced(part.mid(1).toStdString()), converted);
    QCOMPARE(package.changed(), converted);
    QVERIFY(package.allNotes().empty());
}

// In-process: a grey image converted through a grey profile is given to
// MuPDF as a grey PNG (a third of an RGB one, in a PDF too), its level
// transicc's.
void TestImageProfiles::greyStaysGrey()
{
    const QString path =
        fixture(QStringLiteral("grey.xps"),
                imagePage(QStringLiteral("/i.tif"),
                          solidTiff(16, 16, {128}, profileBytes(QStringLiteral("sgray.icc"))))
                    .package());
    SharedContext ctx;
    QVERIFY(ctx);
    xps2img::Package package(ctx.get(), path.toStdString());
    QCOMPARE(xps2img::guardPackage(package).size(), size_t{1});
    xps2img::correctForDrawing(package);
    const std::string converted = package.read("i.tif");
    const QImage image = QImage::fromData(
        QByteArray::fromRawData(converted.data(), qsizetype(converted.size())), "PNG");
    QCOMPARE(image.size(), QSize(16, 16));
    QCOMPARE(image.format(), QImage::Format_Grayscale8);
    const QList<int> want = transicc(QStringLiteral("sgray.icc"), {128});
    QVERIFY2(near(image.pixelColor(8, 8), want, 1),
             qPrintable(describe(image.pixelColor(8, 8), want)));
}

QTEST_GUILESS_MAIN(TestImageProfiles)
#include "tst_xps2img_imageprofiles.moc"
