// Colours given another way than sRGB bytes: through an embedded ICC profile
// (Ghostscript's CMYK profile, Debian's libgs-common) against transicc's table
// in ProfileColors.h, and in scRGB against the sRGB transfer function as
// published (IEC 61966-2-1). First the markup rewrite in-process, then pages
// drawn by the real xps2img. Long because each of the two kinds is checked
// both ways, in both encodings of page markup.
#include "ConverterRun.h"
#include "ProfileColors.h"
#include "XpsWriter.h"
#include "package/ContextColor.h"

#include <QImage>
#include <QRegularExpression>
#include <QtTest>

#include <cmath>

using namespace xpstest;

namespace {

// The sRGB byte of a linear-light value, by the published formula.
int srgbByte(double linear)
{
    const double encoded =
        linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return int(std::lround(255 * encoded));
}

QString hex(int alpha, int red, int green, int blue)
{
    return QStringLiteral("#%1%2%3%4")
        .arg(alpha, 2, 16, QLatin1Char('0'))
        .arg(red, 2, 16, QLatin1Char('0'))
        .arg(green, 2, 16, QLatin1Char('0'))
        .arg(blue, 2, 16, QLatin1Char('0'))
        .toUpper();
}

QColor colorOfHex(const QString& argb)
{
    return QColor(argb.mid(3, 2).toInt(nullptr, 16), argb.mid(5, 2).toInt(nullptr, 16),
                  argb.mid(7, 2).toInt(nullptr, 16));
}

struct Rewritten {
    std::optional<std::string> markup;
    std::vector<std::string> warnings;
};

Rewritten rewrite(const std::string& markup, const QByteArray& profile)
{
    xps2img::ContextColors colors(
        [&profile](const std::string& name) -> std::optional<std::string> {
            if (name != "Resources/press.icc")
                return std::nullopt;
            return profile.toStdString();
        });
    Rewritten result;
    result.markup = colors.rewrite(markup, "/Documents/1/Pages", result.warnings);
    return result;
}

Rewritten rewrite(const QString& markup, const QByteArray& profile)
{
    return rewrite(markup.toStdString(), profile);
}

std::string utf16(const QString& markup, Encoding encoding)
{
    return encodedMarkup(markup, encoding).toStdString();
}

// A fill, a stroke and a gradient stop, all of the colour value.
QString threeUses(const QString& value)
{
    return QStringLiteral("<Canvas><Path Fill=\"%1\" Data=\"M0,0 L9,9\"/>"
                          "<Path Stroke='%1'><Path.Fill><LinearGradientBrush><LinearGradientBrush."
                          "GradientStops><GradientStop Color=\"%1\" Offset=\"0\"/><GradientStop "
                          "Color=\"#FF000000\" Offset=\"1\"/></LinearGradientBrush.GradientStops>"
                          "</LinearGradientBrush></Path.Fill></Path></Canvas>")
        .arg(value);
}

// The six ink mixes every CMYK path is checked with: each ink alone, the three
// colours together, and all four at full.
const QList<QList<double>> kInks = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0},
                                    {0, 0, 0, 1}, {1, 1, 1, 0}, {1, 1, 1, 1}};
const char* const kInkNames[] = {"C", "M", "Y", "K", "C+M+Y", "400 %"};

QString inkValue(const QList<double>& ink)
{
    return QStringLiteral("ContextColor /Resources/press.icc 1,%1,%2,%3,%4")
        .arg(ink[0])
        .arg(ink[1])
        .arg(ink[2])
        .arg(ink[3]);
}

} // namespace

Q_DECLARE_METATYPE(xpstest::HeaderIntent)
Q_DECLARE_METATYPE(xpstest::Encoding)

class TestColor : public ConverterTest {
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { QVERIFY(startFresh()); }
    void convertsThroughProfile_data();
    void convertsThroughProfile();
    void convertsScRgb_data();
    void convertsScRgb();
    void rewritesUtf16Markup_data();
    void rewritesUtf16Markup();
    void unusableProfileFallsBack_data();
    void unusableProfileFallsBack();
    void leavesOtherMarkupAlone();
    void drawsCmykPatches_data();
    void drawsCmykPatches();
    void drawsScRgb_data();
    void drawsScRgb();
    void drawsUtf16Page_data();
    void drawsUtf16Page();

private:
    QImage drawn(const QString& name, const XpsWriter& writer);
};

// The package's first page drawn at 96 dpi; a null image, the test failed,
// when xps2img fails or says anything at all.
QImage TestColor::drawn(const QString& name, const XpsWriter& writer)
{
    const QString input = fixture(name, writer.package());
    const RunResult run = runConverter({input, m_out, "-f", "png", "-d", "96", "-i", "p"});
    if (run.exitCode != 0 || !run.errLines.isEmpty()) {
        QTest::qFail(
            qPrintable(
                QStringLiteral("exit code %1: %2").arg(run.exitCode).arg(run.errLines.join('\n'))),
            __FILE__, __LINE__);
        return {};
    }
    return QImage(m_out + QStringLiteral("/p1.png"));
}

void TestColor::initTestCase()
{
    if (cmykProfile().isEmpty())
        QSKIP("Ghostscript's CMYK profile is missing (scripts/install-deps.sh installs "
              "libgs-common)");
}

void TestColor::convertsThroughProfile_data()
{
    QTest::addColumn<HeaderIntent>("intent");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QList<double>>("cmyk"); // the table's row
    QTest::addColumn<int>("alpha");

    for (HeaderIntent intent : {HeaderIntent::Perceptual, HeaderIntent::Relative}) {
        const char* header = intent == HeaderIntent::Perceptual ? "perceptual" : "relative";
        for (int i = 0; i < kInks.size(); ++i)
            QTest::addRow("%s header, %s", header, kInkNames[i])
                << intent << inkValue(kInks[i]) << kInks[i] << 255;
    }
    const HeaderIntent perceptual = HeaderIntent::Perceptual;
    QTest::newRow("profile named relative to the page")
        << perceptual << "ContextColor ../../../Resources/press.icc 1,1,0,0,0"
        << QList<double>{1, 0, 0, 0} << 255;
    QTest::newRow("written 1.0") << perceptual << "ContextColor /Resources/press.icc 1.0,0,0,1.0,0"
                                 << QList<double>{0, 0, 1, 0} << 255;
    QTest::newRow("half opaque, spaces after commas")
        << perceptual << "ContextColor /Resources/press.icc 0.5, 0.2, 0.4, 0.6, 0.1"
        << QList<double>{0.2, 0.4, 0.6, 0.1} << 128;
    QTest::newRow("out of range clamped")
        << perceptual << "ContextColor /Resources/press.icc 2,1.5,-1,0,0"
        << QList<double>{1, 0, 0, 0} << 255;
}

// The table's numbers are transicc's floating-point conversion, rounded; the
// converter's is LittleCMS's 16-bit precalculated transform of the same
// profile: they may differ by a level.
void TestColor::convertsThroughProfile()
{
    QFETCH(HeaderIntent, intent);
    QFETCH(QString, value);
    QFETCH(QList<double>, cmyk);
    QFETCH(int, alpha);
    const QString markup = threeUses(value);
    const Rewritten result = rewrite(markup, cmykProfile(intent));
    QVERIFY(result.markup.has_value());
    QVERIFY(result.warnings.empty());
    const QString got = QString::fromStdString(*result.markup);
    const QRegularExpressionMatch fill =
        QRegularExpression(QStringLiteral("Fill=\"(#[0-9A-F]{8})\"")).match(got);
    QVERIFY2(fill.hasMatch(), qPrintable(got));
    const QString argb = fill.captured(1);
    QString want = markup;
    want.replace(value, argb);
    QCOMPARE(got, want); // the same colour in all three places, nothing else touched
    QCOMPARE(argb.mid(1, 2).toInt(nullptr, 16), alpha);
    const QColor expected = cmykToSrgb(cmyk[0], cmyk[1], cmyk[2], cmyk[3], intent);
    QVERIFY2(near(colorOfHex(argb), expected, 1), qPrintable(describe(colorOfHex(argb), expected)));
}

void TestColor::convertsScRgb_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    const int half = srgbByte(0.5);
    const int fifth = srgbByte(0.2);
    QTest::newRow("1.0") << "sc#1,1,1" << hex(255, 255, 255, 255);
    QTest::newRow("0.5") << "sc#0.5,0.5,0.5" << hex(255, half, half, half);
    QTest::newRow("0.2") << "sc#0.2,0.2,0.2" << hex(255, fifth, fifth, fifth);
    QTest::newRow("0.0") << "sc#0,0,0" << hex(255, 0, 0, 0);
    QTest::newRow("channels apart") << "sc#1,0.5,0.2" << hex(255, 255, half, fifth);
    QTest::newRow("alpha first") << "sc#0.5,0,1,0.2" << hex(128, 0, 255, fifth);
    QTest::newRow("below the linear knee")
        << "sc#0.002,0.002,0.002" << hex(255, srgbByte(0.002), srgbByte(0.002), srgbByte(0.002));
    QTest::newRow("spaces after commas") << "sc#1, 0.5, 0.2" << hex(255, 255, half, fifth);
    QTest::newRow("out of gamut clamped") << "sc#2,1.5,-1,0.2" << hex(255, 255, 0, fifth);
}

void TestColor::convertsScRgb()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    const QString markup = threeUses(value);
    const Rewritten result = rewrite(markup, QByteArray());
    QVERIFY(result.markup.has_value());
    QVERIFY(result.warnings.empty());
    QString want = markup;
    want.replace(value, expected);
    QCOMPARE(QString::fromStdString(*result.markup), want);
}

void TestColor::rewritesUtf16Markup_data()
{
    QTest::addColumn<Encoding>("encoding");
    QTest::newRow("UTF-16 little-endian") << Encoding::Utf16Le;
    QTest::newRow("UTF-16 big-endian") << Encoding::Utf16Be;
}

// The same colours rewritten as in UTF-8, the markup kept in its encoding,
// text outside the ASCII range (a surrogate pair among it) untouched.
void TestColor::rewritesUtf16Markup()
{
    QFETCH(Encoding, encoding);
    const QString markup =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-16\"?><Canvas Name=\"Grüße\">") +
        threeUses(inkValue({1, 0, 0, 0})) +
        QStringLiteral("<Glyphs UnicodeString=\"文字 \U0001F600 ContextColor\" "
                       "Fill=\"sc#1,0.5,0.2\"/></Canvas>");
    const std::string wide = utf16(markup, encoding);
    QVERIFY(xps2img::ContextColors::mentioned(wide));
    const Rewritten narrow = rewrite(markup, cmykProfile());
    const Rewritten result = rewrite(wide, cmykProfile());
    QVERIFY(narrow.markup.has_value());
    QVERIFY(result.markup.has_value());
    QVERIFY(result.warnings.empty());
    const QString rewritten = QString::fromStdString(*narrow.markup);
    QVERIFY(!rewritten.contains(QLatin1String("sc#")));
    QCOMPARE(*result.markup, utf16(rewritten, encoding));
}

void TestColor::unusableProfileFallsBack_data()
{
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QString>("warning");

    const QString two = QStringLiteral("<Path Fill=\"ContextColor /Resources/%1 1,1,0,0,0\"/>"
                                       "<Path Fill=\"ContextColor /Resources/%1 1,0,1,0,0\"/>");
    QTest::newRow("missing profile") << two.arg("gone.icc") << cmykProfile()
                                     << "cannot use the colour profile /Resources/gone.icc";
    QTest::newRow("not a profile") << two.arg("press.icc") << QByteArray(500, 'x')
                                   << "cannot use the colour profile /Resources/press.icc";
    QTest::newRow("truncated profile") << two.arg("press.icc") << cmykProfile().left(300)
                                       << "cannot use the colour profile /Resources/press.icc";
    QTest::newRow("three values for CMYK")
        << QStringLiteral("<Path Fill=\"ContextColor /Resources/press.icc 1,1,0,0\"/>")
        << cmykProfile() << "has 3 values where the profile has 4 channels";
}

void TestColor::unusableProfileFallsBack()
{
    QFETCH(QString, markup);
    QFETCH(QByteArray, profile);
    QFETCH(QString, warning);
    const Rewritten result = rewrite(markup, profile);
    QVERIFY(!result.markup.has_value());         // MuPDF converts them as it always has
    QCOMPARE(result.warnings.size(), size_t(1)); // once a profile, not once a colour
    QVERIFY2(QString::fromStdString(result.warnings[0]).contains(warning),
             result.warnings[0].c_str());
}

void TestColor::leavesOtherMarkupAlone()
{
    const QStringList untouched = {
        QStringLiteral("<Path Fill=\"#FF00FF00\"/>"),
        // Text that reads like a colour is still text.
        QStringLiteral("<Glyphs UnicodeString=\"ContextColor /Resources/press.icc 1,1,0,0,0\"/>"
                       "text ContextColor /Resources/press.icc 1,1,0,0,0"),
        QStringLiteral("<Glyphs UnicodeString=\"sc#1,0,0\"/>text sc#1,0,0"),
        QStringLiteral("<Path Fill=\"ContextColor\"/>"),
        QStringLiteral("<Path Fill=\"ContextColor /Resources/press.icc 1,x,0,0,0\"/>"),
        // scRGB of other shapes is MuPDF's to make what it makes of.
        QStringLiteral("<Path Fill=\"sc#1,0\"/><Path Fill=\"sc#1,0,0,0,0\"/>"),
        QStringLiteral("<Path Fill=\"sc#1,x,0\"/><Path Fill=\"sc#\"/>"),
    };
    for (const QString& markup : untouched) {
        const Rewritten result = rewrite(markup, cmykProfile());
        QVERIFY2(!result.markup.has_value(), qPrintable(markup));
        QVERIFY2(result.warnings.empty(), qPrintable(markup));
    }
    QVERIFY(!xps2img::ContextColors::mentioned("<Path Fill=\"#FF00FF00\"/>"));
    QVERIFY(
        !xps2img::ContextColors::mentioned(utf16("<Path Fill=\"#FF00FF00\"/>", Encoding::Utf16Le)));
    QVERIFY(xps2img::ContextColors::mentioned("<Path Fill=\"ContextColor /a.icc 1,1\"/>"));
    QVERIFY(xps2img::ContextColors::mentioned("<Path Fill=\"sc#1,1,1\"/>"));
}

void TestColor::drawsCmykPatches_data()
{
    QTest::addColumn<HeaderIntent>("intent");
    QTest::addColumn<bool>("jpeg"); // a CMYK JPEG image with the profile, else ContextColor fills

    QTest::newRow("ContextColor, perceptual header") << HeaderIntent::Perceptual << false;
    QTest::newRow("ContextColor, relative header") << HeaderIntent::Relative << false;
    QTest::newRow("JPEG image, perceptual header") << HeaderIntent::Perceptual << true;
    QTest::newRow("JPEG image, relative header") << HeaderIntent::Relative << true;
}

// Six patches 30 units wide in a row, at 96 dpi. The table is transicc's
// floating-point conversion rounded, the converter's LittleCMS's 16-bit
// precalculated transform: a level apart at most. A JPEG image's CMYK is
// stored as YCCK by TurboJPEG, and that conversion puts its samples a level
// or so off (2 seen in the end): one level more for it.
void TestColor::drawsCmykPatches()
{
    QFETCH(HeaderIntent, intent);
    QFETCH(bool, jpeg);
    const QByteArray profile = cmykProfile(intent);
    XpsWriter writer;
    QString body;
    if (jpeg) {
        QList<QList<int>> patches;
        for (const QList<double>& ink : kInks)
            patches.append(
                {int(ink[0] * 255), int(ink[1] * 255), int(ink[2] * 255), int(ink[3] * 255)});
        const QByteArray image = cmykJpeg(patches, profile);
        QVERIFY(!image.isEmpty());
        writer.addPart(QStringLiteral("/Resources/Images/press.jpg"), image);
        body = QStringLiteral("<Path Data=\"M 10,10 L 190,10 190,40 10,40 Z\"><Path.Fill>"
                              "<ImageBrush ImageSource=\"/Resources/Images/press.jpg\" "
                              "Viewbox=\"0,0,48,8\" ViewboxUnits=\"Absolute\" "
                              "Viewport=\"10,10,180,30\" ViewportUnits=\"Absolute\"/>"
                              "</Path.Fill></Path>");
    } else {
        writer.addPart(QStringLiteral("/Resources/press.icc"), profile);
        for (int i = 0; i < kInks.size(); ++i)
            body += filledRect(10 + 30 * i, 10, 30, 30, inkValue(kInks[i]));
    }
    writer.addDocument({Page{200, 50, body}});
    const QImage image = drawn(QStringLiteral("patches.xps"), writer);
    QVERIFY(!image.isNull());
    for (int i = 0; i < kInks.size(); ++i) {
        const QList<double>& ink = kInks[i];
        const QColor want = cmykToSrgb(ink[0], ink[1], ink[2], ink[3], intent);
        const QColor got = image.pixelColor(25 + 30 * i, 25);
        QVERIFY2(near(got, want, jpeg ? 2 : 1),
                 qPrintable(QString::fromLatin1(kInkNames[i]) + QStringLiteral(": ") +
                            describe(got, want)));
    }
}

void TestColor::drawsScRgb_data()
{
    QTest::addColumn<double>("linear");
    QTest::newRow("1.0") << 1.0;
    QTest::newRow("0.5") << 0.5;
    QTest::newRow("0.2") << 0.2;
    QTest::newRow("0.0") << 0.0;
}

// A red, a green and a blue patch of the value. Exact: a solid fill of sRGB
// bytes is drawn as those bytes, and one level off is the fault this catches.
void TestColor::drawsScRgb()
{
    QFETCH(double, linear);
    const QString v = QString::number(linear);
    const QStringList values = {QStringLiteral("sc#%1,0,0").arg(v),
                                QStringLiteral("sc#0,%1,0").arg(v),
                                QStringLiteral("sc#0,0,%1").arg(v)};
    QString body;
    for (int i = 0; i < values.size(); ++i)
        body += filledRect(10 + 30 * i, 10, 20, 20, values[i]);
    XpsWriter writer;
    writer.addDocument({Page{100, 40, body}});
    const QImage image = drawn(QStringLiteral("scrgb.xps"), writer);
    QVERIFY(!image.isNull());
    const int level = srgbByte(linear);
    const QList<QColor> wanted = {QColor(level, 0, 0), QColor(0, level, 0), QColor(0, 0, level)};
    for (int i = 0; i < values.size(); ++i) {
        const QColor got = image.pixelColor(20 + 30 * i, 20);
        QVERIFY2(near(got, wanted[i], 0),
                 qPrintable(values[i] + QStringLiteral(": ") + describe(got, wanted[i])));
    }
}

void TestColor::drawsUtf16Page_data()
{
    rewritesUtf16Markup_data();
}

// A page as Word writes it: its ContextColor and scRGB colours drawn as in UTF-8.
void TestColor::drawsUtf16Page()
{
    QFETCH(Encoding, encoding);
    XpsWriter writer;
    writer.setPageEncoding(encoding);
    writer.addPart(QStringLiteral("/Resources/press.icc"), cmykProfile());
    writer.addDocument({Page{100, 40,
                             filledRect(10, 10, 20, 20, inkValue({1, 0, 0, 0})) +
                                 filledRect(40, 10, 20, 20, QStringLiteral("sc#0.2,0.5,1"))}});
    const QImage image = drawn(QStringLiteral("utf16.xps"), writer);
    QVERIFY(!image.isNull());
    const QColor cyan = cmykToSrgb(1, 0, 0, 0);
    QVERIFY2(near(image.pixelColor(20, 20), cyan, 2),
             qPrintable(describe(image.pixelColor(20, 20), cyan)));
    const QColor scRgb(srgbByte(0.2), srgbByte(0.5), 255);
    QVERIFY2(near(image.pixelColor(50, 20), scRgb, 0),
             qPrintable(describe(image.pixelColor(50, 20), scRgb)));
}

QTEST_GUILESS_MAIN(TestColor)
#include "tst_xps2img_color.moc"
