// JPEG XR decoding: images made by jxrlib's own encoder in several pixel
// formats, decoded to PNG and compared pixel by pixel.
#include "JxrFixtures.h"
#include "ProfileColors.h"
#include "package/JxrDecode.h"
#include "package/JxrImage.h"

#include <QImage>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

using xpstest::JxrImage;
using xpstest::Source;

// QtTest finds the private slots through the meta-object and calls a test once for each row its
// _data slot adds. The class holds no state: a test encodes its own image with the fixtures, hands
// the bytes to jxrToPng and reads the PNG back through QImage, so the rows can run alone or in any
// order.
class TestJxr : public QObject {
    Q_OBJECT

private slots:
    void decodesEveryFormat_data();
    void decodesEveryFormat();
    void decodesCmyk_data();
    void decodesCmyk();
    void damagedImageFails_data();
    void damagedImageFails();
    void recognisesJxr();
};

namespace {

// The image as jxrlib decodes it for MuPDF, or a null image with the reason
// in message.
QImage decodedJxr(const QByteArray& jxr, std::string& message)
{
    xps2img::JxrPixels pixels;
    if (!xps2img::decodeJxrPixels(std::string_view(jxr.constData(), size_t(jxr.size())), pixels,
                                  message))
        return {};
    const QImage::Format format = pixels.channels == 1   ? QImage::Format_Grayscale8
                                  : pixels.channels == 3 ? QImage::Format_RGB888
                                                         : QImage::Format_RGBA8888;
    return QImage(pixels.samples.data(), pixels.width, pixels.height,
                  pixels.width * pixels.channels, format)
        .copy();
}

// Two rows of four pixels, as the decoder should give them in 8-bit sRGB RGBA.
using Expected = QList<QRgb>;

} // namespace

// A row holds eight pixels in reading order, the top four first, and the expected colours in the
// same order. The scale of a sample follows the source: up to 255 for 8-bit, up to 65535 for
// 16-bit, and 1.0 as full intensity for the float and fixed-point rows. The source travels as an
// int and is cast back by the test.
void TestJxr::decodesEveryFormat_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("encoderFormat");
    QTest::addColumn<QList<xpstest::Samples>>("pixels");
    QTest::addColumn<Expected>("expected");
    // Compared with QImage::hasAlphaChannel, which tells the image's format and not its pixels, so
    // an opaque source must give a PNG with no alpha channel at all.
    QTest::addColumn<bool>("hasAlpha");
    // Compared with QImage::isGrayscale, which looks at the colours themselves, so a row marked
    // false needs at least one pixel whose channels differ.
    QTest::addColumn<bool>("isGrey");

    const QList<xpstest::Samples> grey = {{0}, {50}, {100}, {150}, {200}, {250}, {255}, {30}};
    QTest::newRow("8bppGray") << int(Source::Grey8) << 2 << grey
                              << Expected{qRgb(0, 0, 0),       qRgb(50, 50, 50),
                                          qRgb(100, 100, 100), qRgb(150, 150, 150),
                                          qRgb(200, 200, 200), qRgb(250, 250, 250),
                                          qRgb(255, 255, 255), qRgb(30, 30, 30)}
                              << false << true;
    // 16-bit samples are already gamma-encoded: 0x8080 is 128.
    QTest::newRow("16bppGray") << int(Source::Grey16) << 3
                               << QList<xpstest::Samples>{{0}, {0x8080}, {65535}, {0x1E1E},
                                                          {0}, {0x8080}, {65535}, {0x1E1E}}
                               << Expected{qRgb(0, 0, 0),       qRgb(128, 128, 128),
                                           qRgb(255, 255, 255), qRgb(30, 30, 30),
                                           qRgb(0, 0, 0),       qRgb(128, 128, 128),
                                           qRgb(255, 255, 255), qRgb(30, 30, 30)}
                               << false << true;
    // Shared by the 24-bit RGB, 24-bit BGR and 48-bit rows. Pure red, pure blue and 10,20,30 would
    // come out wrong if two channels were swapped; greys alone would hide it.
    const QList<xpstest::Samples> rgb = {{255, 0, 0},  {0, 255, 0},    {0, 0, 255},
                                         {10, 20, 30}, {200, 100, 50}, {255, 255, 255},
                                         {0, 0, 0},    {128, 64, 192}};
    const Expected rgbExpected = {qRgb(255, 0, 0),  qRgb(0, 255, 0),    qRgb(0, 0, 255),
                                  qRgb(10, 20, 30), qRgb(200, 100, 50), qRgb(255, 255, 255),
                                  qRgb(0, 0, 0),    qRgb(128, 64, 192)};
    QTest::newRow("24bppRGB") << int(Source::Rgb8) << 9 << rgb << rgbExpected << false << false;
    // jxrlib swaps the channels of a BGR format itself on the way in.
    QTest::newRow("24bppBGR") << int(Source::Rgb8) << 0 << rgb << rgbExpected << false << false;
    QList<xpstest::Samples> rgb16;
    // Multiplying by 257 repeats the byte in both halves of a 16-bit sample: 10 becomes 2570, or
    // 0x0A0A, and 255 becomes 65535. Scaled back to 8 bits this gives the old value, so
    // rgbExpected serves here too.
    for (const xpstest::Samples& pixel : rgb)
        rgb16.append({pixel[0] * 257, pixel[1] * 257, pixel[2] * 257});
    QTest::newRow("48bppRGB") << int(Source::Rgb16) << 10 << rgb16 << rgbExpected << false << false;
    // Alpha is straight, not premultiplied: green at alpha 128 must come back as 255 and not as
    // about 128. The pixels with alpha 0 are compared by their alpha alone.
    QTest::newRow("32bppBGRA alpha kept")
        << int(Source::Rgba8) << 22
        << QList<xpstest::Samples>{{255, 0, 0, 255},  {0, 255, 0, 128}, {0, 0, 255, 0},
                                   {10, 20, 30, 200}, {255, 0, 0, 255}, {0, 255, 0, 128},
                                   {0, 0, 255, 0},    {10, 20, 30, 200}}
        << Expected{qRgba(255, 0, 0, 255),  qRgba(0, 255, 0, 128), qRgba(0, 0, 255, 0),
                    qRgba(10, 20, 30, 200), qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 128),
                    qRgba(0, 0, 255, 0),    qRgba(10, 20, 30, 200)}
        << true << false;
    // Float samples are linear light: 0.5 is sRGB 188, 0.2 is 124.
    QTest::newRow("128bppRGBAFloat linear, alpha kept")
        << int(Source::RgbaFloat) << 28
        << QList<xpstest::Samples>{{1.0, 0, 0, 1.0},      {0, 0.5, 0, 0.5},     {0, 0, 1.0, 1.0},
                                   {0.2, 0.2, 0.2, 1.0},  {1.0, 1.0, 1.0, 1.0}, {0, 0, 0, 1.0},
                                   {2.0, -1.0, 0.5, 1.0}, {0.5, 0.5, 0.5, 0.25}}
        << Expected{qRgba(255, 0, 0, 255),     qRgba(0, 188, 0, 128),     qRgba(0, 0, 255, 255),
                    qRgba(124, 124, 124, 255), qRgba(255, 255, 255, 255), qRgba(0, 0, 0, 255),
                    qRgba(255, 0, 188, 255),   qRgba(188, 188, 188, 64)}
        << true << false;
    // Alpha is not gamma-encoded, unlike the colours: 0.5 gives alpha 128 but colour 188, and 0.25
    // gives alpha 64 but colour 137. Values out of range are clamped, so 4.0 becomes 255 and -1.0
    // becomes 0. The grey is 0.25 because a half float holds it exactly.
    QTest::newRow("64bppRGBAHalf linear, alpha kept")
        << int(Source::RgbaHalf) << 25
        << QList<xpstest::Samples>{{1.0, 0, 0, 1.0},        {0, 0.5, 0, 0.5},     {0, 0, 1.0, 1.0},
                                   {0.25, 0.25, 0.25, 1.0}, {1.0, 1.0, 1.0, 1.0}, {0, 0, 0, 1.0},
                                   {4.0, -1.0, 0.5, 1.0},   {0.5, 0.5, 0.5, 0.25}}
        << Expected{qRgba(255, 0, 0, 255),     qRgba(0, 188, 0, 128),     qRgba(0, 0, 255, 255),
                    qRgba(137, 137, 137, 255), qRgba(255, 255, 255, 255), qRgba(0, 0, 0, 255),
                    qRgba(255, 0, 188, 255),   qRgba(188, 188, 188, 64)}
        << true << false;
    // Fixed point in 16 bits (s2.13), also linear light.
    QTest::newRow("48bppRGBFixedPoint linear")
        << int(Source::RgbFixed16) << 11
        << QList<xpstest::Samples>{{1.0, 0, 0},     {0, 0.5, 0}, {0, 0, 1.0},     {0.2, 0.2, 0.2},
                                   {1.0, 1.0, 1.0}, {0, 0, 0},   {0.5, 0.5, 0.5}, {0, 0, 0.2}}
        << Expected{qRgb(255, 0, 0),     qRgb(0, 188, 0), qRgb(0, 0, 255),     qRgb(124, 124, 124),
                    qRgb(255, 255, 255), qRgb(0, 0, 0),   qRgb(188, 188, 188), qRgb(0, 0, 124)}
        << false << false;
}

void TestJxr::decodesEveryFormat()
{
    QFETCH(int, source);
    QFETCH(int, encoderFormat);
    QFETCH(QList<xpstest::Samples>, pixels);
    QFETCH(Expected, expected);
    QFETCH(bool, hasAlpha);
    QFETCH(bool, isGrey);

    QString error;
    const QByteArray jxr =
        xpstest::encodeJxr(JxrImage{Source(source), encoderFormat, 4, 2, pixels}, error);
    QVERIFY2(!jxr.isEmpty(), qPrintable(error));
    QVERIFY(xps2img::looksLikeJxr(std::string_view(jxr.constData(), size_t(jxr.size()))));

    std::string message;
    const QImage image = decodedJxr(jxr, message);
    QVERIFY2(!image.isNull(), message.c_str());
    QVERIFY2(message.empty(), message.c_str());
    QCOMPARE(image.size(), QSize(4, 2));
    QCOMPARE(image.hasAlphaChannel(), hasAlpha);
    QCOMPARE(image.isGrayscale(), isGrey);
    for (int i = 0; i < expected.size(); ++i) {
        const QRgb got = image.pixel(i % 4, i / 4);
        const QRgb want = expected[i];
        const int tolerance = 1; // float formats round their samples on the way in
        const bool close = qAbs(qRed(got) - qRed(want)) <= tolerance &&
                           qAbs(qGreen(got) - qGreen(want)) <= tolerance &&
                           qAbs(qBlue(got) - qBlue(want)) <= tolerance &&
                           qAbs(qAlpha(got) - qAlpha(want)) <= tolerance;
        // A fully transparent pixel's colour does not matter.
        QVERIFY2(close || (qAlpha(want) == 0 && qAlpha(got) == 0),
                 qPrintable(QStringLiteral("pixel %1: got %2, want %3")
                                .arg(i)
                                .arg(got, 8, 16, QLatin1Char('0'))
                                .arg(want, 8, 16, QLatin1Char('0'))));
    }
}

// CMYK goes through the image's own profile, as LittleCMS converts it; without
// one, the way MuPDF converts CMYK.
void TestJxr::decodesCmyk_data()
{
    // The row chooses how the image is encoded and also which reference the test computes its
    // expected colours from.
    QTest::addColumn<bool>("withProfile");
    QTest::newRow("embedded profile") << true;
    QTest::newRow("no profile") << false;
}

void TestJxr::decodesCmyk()
{
    QFETCH(bool, withProfile);
    const QList<QList<int>> inks = {{255, 0, 0, 0}, {0, 255, 0, 0},    {0, 0, 255, 0},
                                    {0, 0, 0, 255}, {0, 0, 0, 0},      {77, 153, 26, 51},
                                    {255, 0, 0, 0}, {128, 128, 128, 0}};
    QByteArray cmyk;
    for (const QList<int>& ink : inks)
        for (int value : ink)
            cmyk.append(char(value));
    const QByteArray profile = withProfile ? xpstest::cmykProfile() : QByteArray();
    QVERIFY(!withProfile || !profile.isEmpty());
    QString error;
    const QByteArray jxr = xpstest::encodeCmykJxr(4, 2, cmyk, profile, error);
    QVERIFY2(!jxr.isEmpty(), qPrintable(error));

    std::string message;
    const QImage image = decodedJxr(jxr, message);
    QVERIFY2(!image.isNull(), message.c_str());
    QVERIFY2(message.empty(), message.c_str());
    QCOMPARE(image.size(), QSize(4, 2));
    for (int i = 0; i < inks.size(); ++i) {
        const QList<int>& ink = inks[i];
        QColor want;
        if (withProfile) {
            want =
                xpstest::cmykToSrgb(ink[0] / 255.0, ink[1] / 255.0, ink[2] / 255.0, ink[3] / 255.0);
        } else {
            auto naive = [&ink](int c) { return 255 - qMin(255, ink[c] + ink[3]); };
            want = QColor(naive(0), naive(1), naive(2));
        }
        const QColor got = image.pixelColor(i % 4, i / 4);
        QVERIFY2(qAbs(got.red() - want.red()) <= 2 && qAbs(got.green() - want.green()) <= 2 &&
                     qAbs(got.blue() - want.blue()) <= 2,
                 qPrintable(QStringLiteral("pixel %1: got (%2,%3,%4), want (%5,%6,%7)")
                                .arg(i)
                                .arg(got.red())
                                .arg(got.green())
                                .arg(got.blue())
                                .arg(want.red())
                                .arg(want.green())
                                .arg(want.blue())));
    }
}

void TestJxr::damagedImageFails_data()
{
    QTest::addColumn<int>("keep"); // bytes kept of a good image; -1: garbage after the magic

    // Three bytes end inside the four-byte signature that the garbage row writes out in full.
    QTest::newRow("header only") << 3;
    // Sixty bytes take in the whole signature, so the failure has to come from what is cut off
    // behind it.
    QTest::newRow("truncated") << 60;
    QTest::newRow("garbage") << -1;
}

void TestJxr::damagedImageFails()
{
    QFETCH(int, keep);
    QString error;
    QList<xpstest::Samples> pixels;
    for (int i = 0; i < 64 * 64; ++i)
        pixels.append({double(i % 256), double((i * 7) % 256), double((i * 13) % 256)});
    QByteArray jxr = xpstest::encodeJxr(JxrImage{Source::Rgb8, 9, 64, 64, pixels}, error);
    QVERIFY2(!jxr.isEmpty(), qPrintable(error));
    if (keep >= 0)
        jxr.truncate(keep);
    else
        jxr = QByteArray("II\xBC\x01", 4) + QByteArray(200, '\x5A');
    std::string message;
    // jxrlib prints to stderr on its own; a damaged image must not flood it.
    QTemporaryFile captured;
    QVERIFY(captured.open());
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(captured.handle(), 2);
    const bool decoded = !decodedJxr(jxr, message).isNull();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    QVERIFY(!decoded);
    QVERIFY(!message.empty());
    QVERIFY2(captured.size() < 1000, qPrintable(QString::number(captured.size())));
}

void TestJxr::recognisesJxr()
{
    QVERIFY(xps2img::looksLikeJxr(std::string_view("II\xBC\x01", 4)));
    QVERIFY(!xps2img::looksLikeJxr(std::string_view("II*\0", 4))); // a TIFF
    QVERIFY(!xps2img::looksLikeJxr("\x89PNG"));
}

// QImage needs no window system, so the test runs on a QCoreApplication. The .moc file included
// below holds the meta-object of the class, which is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestJxr)
#include "tst_xps2img_jxr.moc"
