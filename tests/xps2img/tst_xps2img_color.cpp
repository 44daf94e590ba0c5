// Colours through an embedded ICC profile: the markup rewrite against
// LittleCMS's own conversion of the same colours, with Ghostscript's CMYK
// profile (Debian's libgs-common).
#include "ContextColor.h"
#include "ProfileColors.h"

#include <QtTest>

namespace {

QByteArray readProfile()
{
    return xpstest::cmykProfile();
}

QString expectedHex(double alpha, double c, double m, double y, double k)
{
    const QColor rgb = xpstest::cmykToSrgb(c, m, y, k);
    return QStringLiteral("#%1%2%3%4")
        .arg(qRound(alpha * 255), 2, 16, QLatin1Char('0'))
        .arg(rgb.red(), 2, 16, QLatin1Char('0'))
        .arg(rgb.green(), 2, 16, QLatin1Char('0'))
        .arg(rgb.blue(), 2, 16, QLatin1Char('0'))
        .toUpper();
}

struct Rewritten {
    std::optional<std::string> markup;
    std::vector<std::string> warnings;
};

Rewritten rewrite(const QString& markup, const QByteArray& profile)
{
    xps2img::ContextColors colors(
        [&profile](const std::string& name) -> std::optional<std::string> {
            if (name != "Resources/press.icc")
                return std::nullopt;
            return profile.toStdString();
        });
    Rewritten result;
    result.markup = colors.rewrite(markup.toStdString(), "/Documents/1/Pages", result.warnings);
    return result;
}

} // namespace

class TestColor : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void convertsThroughProfile_data();
    void convertsThroughProfile();
    void unusableProfileFallsBack_data();
    void unusableProfileFallsBack();
    void leavesOtherMarkupAlone();
};

void TestColor::initTestCase()
{
    QVERIFY2(
        !readProfile().isEmpty(),
        "Ghostscript's CMYK profile is missing (scripts/install-deps.sh installs libgs-common)");
    // The profile's cyan is far from the naive (0,255,255) that MuPDF paints.
    const QString cyan = expectedHex(1, 1, 0, 0, 0);
    QVERIFY2(cyan.mid(5, 2).toInt(nullptr, 16) < 200, qPrintable(cyan));
}

void TestColor::convertsThroughProfile_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("cyan") << "ContextColor /Resources/press.icc 1,1,0,0,0"
                          << expectedHex(1, 1, 0, 0, 0);
    QTest::newRow("profile named relative to the page")
        << "ContextColor ../../../Resources/press.icc 1,1,0,0,0" << expectedHex(1, 1, 0, 0, 0);
    QTest::newRow("magenta") << "ContextColor /Resources/press.icc 1,0,1,0,0"
                             << expectedHex(1, 0, 1, 0, 0);
    QTest::newRow("yellow") << "ContextColor /Resources/press.icc 1.0,0,0,1,0"
                            << expectedHex(1, 0, 0, 1, 0);
    QTest::newRow("black") << "ContextColor /Resources/press.icc 1,0,0,0,1"
                           << expectedHex(1, 0, 0, 0, 1);
    QTest::newRow("half opaque, spaces after commas")
        << "ContextColor /Resources/press.icc 0.5, 0.2, 0.4, 0.6, 0.1"
        << expectedHex(0.5, 0.2, 0.4, 0.6, 0.1);
    QTest::newRow("out of range clamped")
        << "ContextColor /Resources/press.icc 2,1.5,-1,0,0" << expectedHex(1, 1, 0, 0, 0);
}

void TestColor::convertsThroughProfile()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    const QString markup =
        QStringLiteral("<Canvas><Path Fill=\"%1\" Data=\"M0,0 L9,9\"/>"
                       "<Path Stroke='%1'><Path.Fill><LinearGradientBrush><LinearGradientBrush."
                       "GradientStops><GradientStop Color=\"%1\" Offset=\"0\"/><GradientStop "
                       "Color=\"#FF000000\" Offset=\"1\"/></LinearGradientBrush.GradientStops>"
                       "</LinearGradientBrush></Path.Fill></Path></Canvas>")
            .arg(value);
    const Rewritten result = rewrite(markup, readProfile());
    QVERIFY(result.markup.has_value());
    QVERIFY(result.warnings.empty());
    QString want = markup;
    want.replace(value, expected);
    QCOMPARE(QString::fromStdString(*result.markup), want);
}

void TestColor::unusableProfileFallsBack_data()
{
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QString>("warning");

    const QString two = QStringLiteral("<Path Fill=\"ContextColor /Resources/%1 1,1,0,0,0\"/>"
                                       "<Path Fill=\"ContextColor /Resources/%1 1,0,1,0,0\"/>");
    QTest::newRow("missing profile") << two.arg("gone.icc") << readProfile()
                                     << "cannot use the colour profile /Resources/gone.icc";
    QTest::newRow("not a profile") << two.arg("press.icc") << QByteArray(500, 'x')
                                   << "cannot use the colour profile /Resources/press.icc";
    QTest::newRow("truncated profile") << two.arg("press.icc") << readProfile().left(300)
                                       << "cannot use the colour profile /Resources/press.icc";
    QTest::newRow("three values for CMYK")
        << QStringLiteral("<Path Fill=\"ContextColor /Resources/press.icc 1,1,0,0\"/>")
        << readProfile() << "has 3 values where the profile has 4 channels";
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
        QStringLiteral("<Path Fill=\"ContextColor\"/>"),
        QStringLiteral("<Path Fill=\"ContextColor /Resources/press.icc 1,x,0,0,0\"/>"),
    };
    for (const QString& markup : untouched) {
        const Rewritten result = rewrite(markup, readProfile());
        QVERIFY2(!result.markup.has_value(), qPrintable(markup));
    }
    QVERIFY(!xps2img::ContextColors::mentioned("<Path Fill=\"#FF00FF00\"/>"));
    QVERIFY(xps2img::ContextColors::mentioned("<Path Fill=\"ContextColor /a.icc 1,1\"/>"));
}

QTEST_GUILESS_MAIN(TestColor)
#include "tst_xps2img_color.moc"
