// The markup repairs and the nesting check, in-process: each row is markup
// Debian's MuPDF 1.21 loops on, exhausts memory with or crashes on, and the
// text it is given instead; the healthy rows must come through untouched.
#include "XpsWriter.h"
#include "base/MuPdf.h"
#include "package/DocumentSource.h"
#include "package/Markup.h"
#include "package/Mend.h"
#include "package/MendGeometry.h"
#include "package/MendGlyphs.h"
#include "package/Package.h"
#include "package/PackageCheck.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace xps2img;

class TestXps2imgMend : public QObject {
    Q_OBJECT

private:
    // One context serves the whole class. It is made without lock functions, so it must stay on a
    // single thread.
    ContextPtr m_ctx{nullptr, fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT)};

private slots:
    // QtTest runs this before the other tests and skips them if it fails, so they can use the
    // context without checking it.
    void initTestCase()
    {
        QVERIFY(m_ctx);
        fz_set_error_callback(m_ctx.get(), nullptr, nullptr); // "not XML" is meant
    }

    // A command that runs short of numbers loses the unfinished group and what follows it, but
    // keeps its letter: C needs six numbers, so "C1,2" becomes "C". An arc's rotation is rewritten
    // in place when it is huge, and the rest of the path stays.
    void pathData_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("mended"); // the same text: nothing to mend
        QTest::newRow("curve short of numbers") << "M0,0 C1,2"
                                                << "M0,0 C";
        QTest::newRow("quadratic short of numbers") << "M0,0 Q1"
                                                    << "M0,0 Q";
        QTest::newRow("arc short of numbers") << "M0,0 A5,5 0 0 1"
                                              << "M0,0 A";
        // Groups that are complete survive. 1,1 and 2,2 are whole points, while the 3 has no
        // partner and goes; the space in front of it stays.
        QTest::newRow("a repeated line short of a number") << "M0,0 L1,1 2,2 3"
                                                           << "M0,0 L1,1 2,2 ";
        // The letter takes two bytes in UTF-8 and both must be kept; only the 0 behind it is
        // dropped.
        QTest::newRow("non-ASCII letter splits a number") << "M 0,0 L 10,1é0"
                                                          << "M 0,0 L 10,1é";
        // Z takes no numbers, so the 5 belongs to no command.
        QTest::newRow("a number after close") << "M 0,0 L 10,10 Z 5"
                                              << "M 0,0 L 10,10 Z ";
        // Turning by full circles changes nothing, so the angle is reduced to its remainder by
        // 360: 27777777 turns are 9999999720, which leaves 280. The next row shows that the sign
        // is kept.
        QTest::newRow("rotation 1e10") << "M 0,0 A 8,8 1e10 0 1 10,10"
                                       << "M 0,0 A 8,8 280 0 1 10,10";
        QTest::newRow("rotation -1e10") << "M 0,0 A 8,8 -1e10 0 1 10,10"
                                        << "M 0,0 A 8,8 -280 0 1 10,10";
        // 1e39 does not fit a float, so the angle is first limited to the largest one and then
        // reduced, which reducedFltMax repeats.
        QTest::newRow("rotation beyond float, relative arc")
            << "M 0,0 a 8,8 1e39 0 1 10,10"
            << "M 0,0 a 8,8 " + reducedFltMax() + " 0 1 10,10";
        QTest::newRow("healthy polyline") << "M 0,0 L 10,10 10,20 Z"
                                          << "M 0,0 L 10,10 10,20 Z";
        // Each command has just the numbers it needs (C six, S and Q four, H and V one, A seven),
        // so an error in any of these counts would cut healthy data.
        QTest::newRow("fill rule and curves")
            << "F1 M0,0 C1,1 2,2 3,3 S4,4 5,5 Q6,6 7,7 H8 V9 A1,1 30 1 0 4,4 z"
            << "F1 M0,0 C1,1 2,2 3,3 S4,4 5,5 Q6,6 7,7 H8 V9 A1,1 30 1 0 4,4 z";
        // Numbers after an unknown letter are left alone, unlike those after Z, and the path goes
        // on at the next command.
        QTest::newRow("unknown command skips its numbers") << "M0,0 X 1 2 3 L 3,4"
                                                           << "M0,0 X 1 2 3 L 3,4";
        // A bare command is also what the repair itself leaves behind, so it must count as needing
        // nothing.
        QTest::newRow("command at the end") << "M0,0 C"
                                            << "M0,0 C";
        // An angle above 360 is not reduced for that alone; 359999 stays as written.
        QTest::newRow("ordinary rotation") << "M0,0 A 5,5 359999 0 1 9,9"
                                           << "M0,0 A 5,5 359999 0 1 9,9";
        QTest::newRow("empty") << ""
                               << "";
    }
    // The function edits the text in place and returns whether it changed it. Comparing that with
    // data != mended checks the two together, so a change that goes unreported fails as well.
    void pathData()
    {
        QFETCH(QString, data);
        QFETCH(QString, mended);
        std::string text = data.toStdString();
        QCOMPARE(mendPathData(text), data != mended);
        QCOMPARE(QString::fromStdString(text), mended);
        // What comes out needs nothing more.
        QVERIFY(!mendPathData(text));
    }

    // A point list is cut at the first thing that is not a number, and what follows is lost even
    // if it is well formed. Numbers left over from a half point are kept.
    void points_data()
    {
        QTest::addColumn<QString>("points");
        QTest::addColumn<QString>("mended");
        QTest::newRow("a letter") << "1,2 x"
                                  << "1,2 ";
        // After a comma the space goes too, while in the row above the space after a complete
        // point stays. The good point 3,4 lies behind the cut and is lost.
        QTest::newRow("a letter after a comma") << "1,2, x 3,4"
                                                << "1,2,";
        QTest::newRow("only a space: a null pointer in MuPDF") << " "
                                                               << "";
        QTest::newRow("a space after the last comma") << "1,2, "
                                                      << "1,2,";
        // The 3 and its comma stay: the list is cut where it stops being readable and is not
        // trimmed back to whole points.
        QTest::newRow("half a point then garbage") << "1,2 3,y"
                                                   << "1,2 3,";
        // A sign and an exponent are part of a number, so the e here is not taken for a stray
        // letter.
        QTest::newRow("healthy") << "1,2 3,4 5.5,-6e1"
                                 << "1,2 3,4 5.5,-6e1";
        // Two commas in a row are left as they are; an empty number is no reason to cut.
        QTest::newRow("an empty number") << "1,,2"
                                         << "1,,2";
    }
    // Checks the text, the returned flag and the second run in the same way as pathData.
    void points()
    {
        QFETCH(QString, points);
        QFETCH(QString, mended);
        std::string text = points.toStdString();
        QCOMPARE(mendPoints(text), points != mended);
        QCOMPARE(QString::fromStdString(text), mended);
        QVERIFY(!mendPoints(text));
    }

    void indices_data()
    {
        QTest::addColumn<QString>("indices");
        QTest::addColumn<QString>("unicode");
        QTest::addColumn<QString>("mended");
        QTest::newRow("x") << "x"
                           << "AB"
                           << "";
        QTest::newRow("-5") << "-5"
                            << "AB"
                            << "";
        QTest::newRow("inf") << "inf"
                             << "AB"
                             << "";
        QTest::newRow("second entry") << "36;x"
                                      << "AB"
                                      << "36;";
        QTest::newRow("a bad advance") << "12,x;13"
                                       << "AB"
                                       << "12,;13";
        // MuPDF copies each metric into a 64-byte buffer with its NUL: a run of
        // 64 characters or more must be cut with what follows; an ordinary one stays.
        QTest::newRow("an advance of 64 characters") << "12,0." + QString(62, '1') + ";13"
                                                     << "AB"
                                                     << "12,";
        QTest::newRow("a v offset of 100 characters") << "12,50,0," + QString(100, '7') + ";13"
                                                      << "AB"
                                                      << "12,50,0,";
        QTest::newRow("an advance of 20 characters") << "12,0.123456789012345678;13"
                                                     << "AB"
                                                     << "12,0.123456789012345678;13";
        QTest::newRow("half an exponent") << "1e"
                                          << "AB"
                                          << "1";
        QTest::newRow("a cluster of a billion glyphs") << "(1:999999999)3"
                                                       << "AB"
                                                       << "(1:3)3";
        // Found by fuzz_mend_markup: the count is lowered again once the
        // overlong advance has cut the entries after it.
        QTest::newRow("a count lowered to entries cut later")
            << "(1:999);1;2," + QString(70, '1') + ";3;4"
            << "A"
            << "(1:4);1;2,";
        // Long texts, as a page of running text has them: a cluster's count
        // is weighed against what is left of the text (a glyph of its own for
        // every entry left, and one for every character of the string not yet
        // given a cluster), which runs out after the first cluster here.
        QTest::newRow("100000 clusters, healthy")
            << QString("(1:1)36;").repeated(100000) << QString(100000, 'H')
            << QString("(1:1)36;").repeated(100000);
        QTest::newRow("100000 entries that cannot be read")
            << QString("x;").repeated(100000) << QString(100000, 'H')
            << QString(";").repeated(100000);
        QTest::newRow("100000 clusters of too many glyphs")
            << QString("(1:999999)").repeated(100000) << "A"
            << "(1:2)" + QString("(1:1)").repeated(99999);
        QTest::newRow("healthy") << "(1:2)3;4,50;5,50,1,-2"
                                 << "ABC"
                                 << "(1:2)3;4,50;5,50,1,-2";
        QTest::newRow("empty metrics") << "3,50,,,7"
                                       << "AB"
                                       << "3,50,,,7";
        QTest::newRow("no indices left") << ""
                                         << "AB"
                                         << "";
    }
    void indices()
    {
        QFETCH(QString, indices);
        QFETCH(QString, unicode);
        QFETCH(QString, mended);
        std::string text = indices.toStdString();
        QCOMPARE(mendIndices(text, unicode.toStdString()), indices != mended);
        QCOMPARE(QString::fromStdString(text), mended);
        QVERIFY(!mendIndices(text, unicode.toStdString()));
    }

    // The rows are whole pages. A repaired row is judged by one piece of text that must be there
    // and one that must be gone; with an empty "contains" the markup must come back unchanged.
    void markup_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("contains"); // in the mended markup; empty: nothing to mend
        QTest::addColumn<QString>("gone");
        // A page of 200 by 100 around the content under test. The replacement is made for the
        // first %1, so the content may hold any markup.
        const QString page =
            QStringLiteral("<FixedPage xmlns=\"http://schemas.microsoft.com/xps/"
                           "2005/06\" Width=\"200\" Height=\"100\">%1</FixedPage>");
        // A path that covers the page, filled from red to blue. %1 sets where the gradient ends
        // and so its length, %2 how it goes on beyond that.
        const QString gradient =
            QStringLiteral("<Path Data=\"M0,0 L200,0 200,100 0,100Z\"><Path.Fill>"
                           "<LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"0,0\" "
                           "EndPoint=\"%1,0\" SpreadMethod=\"%2\"><LinearGradientBrush."
                           "GradientStops><GradientStop Color=\"#FF0000\" Offset=\"0\"/>"
                           "<GradientStop Color=\"#0000FF\" Offset=\"1\"/></LinearGradientBrush."
                           "GradientStops></LinearGradientBrush></Path.Fill></Path>");
        // A gradient 0.0001 long would be repeated two million times across a path 200 wide. It is
        // replaced by one colour, the mean of its stops: red and blue give 80 in both channels,
        // with full alpha.
        QTest::newRow("reflect, 0.0001 long") << page.arg(gradient.arg("0.0001", "Reflect"))
                                              << "<SolidColorBrush Color=\"#FF800080\"/>"
                                              << "LinearGradientBrush";
        QTest::newRow("repeat, 0.0001 long")
            << page.arg(gradient.arg("0.0001", "Repeat")) << "SolidColorBrush"
            << "LinearGradientBrush";
        // At a length of 10 the same path takes twenty repeats, so the brush is kept.
        QTest::newRow("repeat, 10 long") << page.arg(gradient.arg("10", "Repeat")) << ""
                                         << "";
        // Pad continues with the end colours and repeats nothing, so even this short a gradient is
        // harmless.
        QTest::newRow("pad, 0.0001 long") << page.arg(gradient.arg("0.0001", "Pad")) << ""
                                          << "";
        // With a single stop the mean is that stop's colour, and its half transparency must
        // survive.
        QTest::newRow("radial, tiny radius")
            << page.arg("<Path Data=\"M0,0 L9,9\"><Path.Fill><RadialGradientBrush Center=\"5,5\" "
                        "GradientOrigin=\"5,5\" RadiusX=\"0.0001\" RadiusY=\"0.0001\" "
                        "SpreadMethod=\"Repeat\"><RadialGradientBrush.GradientStops>"
                        "<GradientStop Color=\"#80FF0000\" Offset=\"0\"/></RadialGradientBrush."
                        "GradientStops></RadialGradientBrush></Path.Fill></Path>")
            << "<SolidColorBrush Color=\"#80FF0000\"/>"
            << "RadialGradientBrush";
        // Mended from the inside out: the outer brush's replacement frees the
        // inner ones.
        const QString radial = QStringLiteral(
            "<Path Data=\"M0,0 L9,9\"><Path.Fill><RadialGradientBrush Center=\"5,5\" "
            "GradientOrigin=\"5,5\" RadiusX=\"0.0001\" RadiusY=\"0.0001\" SpreadMethod=\"%1\">"
            "<RadialGradientBrush.GradientStops><GradientStop Color=\"#80FF0000\" Offset=\"0\"/>"
            "</RadialGradientBrush.GradientStops></RadialGradientBrush></Path.Fill></Path>");
        // The inner brushes, two linear and one radial, are put in just before the outer brush's
        // own stops. "GradientBrush" is part of both element names, so no brush of either kind may
        // be left.
        QTest::newRow("gradients inside a gradient")
            << page.arg(QString(gradient.arg("0.0001", "Reflect"))
                            .replace("<LinearGradientBrush.GradientStops>",
                                     "<FixedPage>" + gradient.arg("0.0001", "Repeat") +
                                         radial.arg("Repeat") + gradient.arg("0.0001", "Reflect") +
                                         "</FixedPage><LinearGradientBrush.GradientStops>"))
            << "SolidColorBrush"
            << "GradientBrush";
        // Two repairs in one page: the text to find proves the Clip and the text that must be gone
        // proves the Figures.
        QTest::newRow("clip and figures")
            << page.arg("<Canvas Clip=\"M0,0 C1,2\"><Path Fill=\"#000\"><Path.Data>"
                        "<PathGeometry Figures=\"M 0,0 L 5\"/></Path.Data></Path></Canvas>")
            << "Clip=\"M0,0 C\""
            << "L 5";
        // A value in braces names a resource. Read as path data it would look broken and the
        // reference would be destroyed.
        QTest::newRow("a resource reference is not path data")
            << page.arg("<Canvas Clip=\"{StaticResource c}\"/>") << ""
            << "";
        // Only the presence of the attribute and the absence of "inf" are checked, not the value
        // that takes its place.
        QTest::newRow("arc segment angle")
            << page.arg("<Path Fill=\"#000\"><Path.Data><PathGeometry><PathFigure "
                        "StartPoint=\"0,0\"><ArcSegment Point=\"10,10\" Size=\"5,5\" "
                        "RotationAngle=\"inf\" IsLargeArc=\"false\" SweepDirection=\"Clockwise\"/>"
                        "</PathFigure></PathGeometry></Path.Data></Path>")
            << "RotationAngle=\""
            << "\"inf\"";
        // The repair has to go down through nested canvases and not stop at the page's direct
        // children.
        QTest::newRow("glyph indices in a deep canvas")
            << page.arg("<Canvas><Canvas><Glyphs FontUri=\"/f.ttf\" UnicodeString=\"AB\" "
                        "Indices=\"x;36\"/></Canvas></Canvas>")
            << "Indices=\";36\""
            << "x;";
        QTest::newRow("healthy page")
            << page.arg("<Path Fill=\"#f00\" Data=\"M0,0 L1,1 Z\"/>") << ""
            << "";
        // Every rule on its own attribute: one repair never hides another.
        QTest::newRow("bad Data and bad Clip on one path")
            << page.arg("<Path Fill=\"#000\" Clip=\"M0,0 C1,2\" Data=\"M 0,0 L 5\"/>")
            << "<Path Fill=\"#000\" Clip=\"M0,0 C\" Data=\"M 0,0 L \"/>"
            << "C1,2";
        // Markup as MuPDF's parser reads it: left unclosed at the end, element
        // names without their prefix.
        QTest::newRow("a page missing its closing tags")
            << page.arg("<Canvas><Path Fill=\"#000\" Data=\"M0,0 C1,2\">").remove("</FixedPage>")
            << "<Path Fill=\"#000\" Data=\"M0,0 C\"/></Canvas></FixedPage>"
            << "C1,2";
        // The output is written from the parsed tree, so the prefix is gone from start and end
        // tags alike, while the xmlns:x declaration stays as an ordinary attribute.
        QTest::newRow("prefixed element names")
            << "<x:FixedPage xmlns:x=\"http://schemas.microsoft.com/xps/2005/06\"><x:Path "
               "Data=\"M0,0 C1,2\"/></x:FixedPage>"
            << "<FixedPage xmlns:x=\"http://schemas.microsoft.com/xps/2005/06\"><Path "
               "Data=\"M0,0 C\"/></FixedPage>"
            << "C1,2";
        // The parser has resolved the entities, so they must be escaped again on the way out; a
        // bare quote or ampersand would break the markup.
        QTest::newRow("entities and text come back as MuPDF read them")
            << page.arg("<Glyphs UnicodeString=\"a&amp;b&lt;&quot;\" Indices=\"x;36\">t&amp;"
                        "</Glyphs>")
            << "UnicodeString=\"a&amp;b&lt;&quot;\" Indices=\";36\">t&amp;</Glyphs>"
            << "x;";
        // An empty path bounds nothing: MuPDF repeats the gradient without end.
        const QString emptyPath = QStringLiteral(
            "<Path Data=\"%1\"><Path.Fill><LinearGradientBrush MappingMode=\"Absolute\" "
            "StartPoint=\"0,0\" EndPoint=\"10,0\" SpreadMethod=\"%2\"><LinearGradientBrush."
            "GradientStops><GradientStop Color=\"#FF0000\" Offset=\"0\"/></LinearGradientBrush."
            "GradientStops></LinearGradientBrush></Path.Fill></Path>");
        // Four paths that draw nothing: no data, a move only, a number without a command, and a
        // curve that is cut to its bare letter. The path is taken out whole, which leaves the page
        // with no children and makes its tag close itself.
        for (const char* data : {"", "M 5,5", "-1", "M 5,5 C 1,2"})
            QTest::newRow(qPrintable(QString("Reflect on the empty path \"%1\"").arg(data)))
                << page.arg(emptyPath.arg(data, "Reflect")) << "Height=\"100\"/>"
                << "<Path";
        // The brush is found through its key in the page's resources. The path goes, but the
        // dictionary stays because something else might use it.
        QTest::newRow("Repeat on an empty path, by its key")
            << page.arg("<FixedPage.Resources><ResourceDictionary><LinearGradientBrush "
                        "x:Key=\"g\" MappingMode=\"Absolute\" StartPoint=\"0,0\" "
                        "EndPoint=\"10,0\" SpreadMethod=\"Repeat\"/></ResourceDictionary>"
                        "</FixedPage.Resources><Path Data=\"M 5,5\" Fill=\"{StaticResource g}\"/>")
            << "</FixedPage.Resources></FixedPage>"
            << "<Path";
        // The page does not define this brush, so it might repeat. The path draws nothing in any
        // case, so removing it costs nothing.
        QTest::newRow("an empty path painted from another dictionary")
            << page.arg("<Path Data=\"\" Fill=\"{StaticResource remote}\"/>") << "Height=\"100\"/>"
            << "<Path";
        // Here the key leads to a solid brush, which has nothing to repeat, so the empty path may
        // stay.
        QTest::newRow("an empty path painted with a solid resource")
            << page.arg("<FixedPage.Resources><ResourceDictionary><SolidColorBrush x:Key=\"s\" "
                        "Color=\"#FF0000\"/></ResourceDictionary></FixedPage.Resources><Path "
                        "Data=\"\" Fill=\"{StaticResource s}\"/>")
            << ""
            << "";
        // A line of no length is still a line, so this path does not count as empty and is left
        // alone.
        QTest::newRow("Reflect on a path of one point")
            << page.arg(emptyPath.arg("M 5,5 L 5,5", "Reflect")) << ""
            << "";
        QTest::newRow("Pad on an empty path") << page.arg(emptyPath.arg("", "Pad")) << ""
                                              << "";
        // Markup that cannot be parsed is handed back as it came, with no change and no note.
        QTest::newRow("not XML") << "<FixedPage><Path Data=\"M0,0 C1\""
                                 << ""
                                 << "";
    }
    // The returned flag, the notes and the text must agree: a change comes with at least one note,
    // and no change comes with none.
    void markup()
    {
        QFETCH(QString, xml);
        QFETCH(QString, contains);
        QFETCH(QString, gone);
        std::string text = xml.toStdString();
        std::vector<std::string> notes;
        QCOMPARE(mendMarkup(m_ctx.get(), text, notes), !contains.isEmpty());
        QCOMPARE(notes.empty(), contains.isEmpty());
        if (contains.isEmpty()) {
            // Markup with nothing to mend must not be written out again from the tree, since that
            // alone would change prefixes and entities.
            QCOMPARE(QString::fromStdString(text), xml); // byte for byte
            return;
        }
        QVERIFY2(QString::fromStdString(text).contains(contains), text.c_str());
        QVERIFY2(!QString::fromStdString(text).contains(gone), text.c_str());
        // Mending what was mended changes nothing.
        const std::string once = text;
        // Emptied so that the last check sees the notes of the second run alone.
        notes.clear();
        QVERIFY(!mendMarkup(m_ctx.get(), text, notes));
        QCOMPARE(text, once);
        QVERIFY(notes.empty());
    }

    // How deep MuPDF recurses: metadata element by element, page markup only
    // through what it draws or reads.
    void nesting_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<int>("walk");
        QTest::addColumn<int>("depth");
        const auto nested = [](int depth, const QByteArray& tag, const QByteArray& inner) {
            return QByteArray("<") + tag + ">" + ("<" + inner + ">").repeated(depth - 1) +
                   ("</" + inner + ">").repeated(depth - 1) + "</" + tag + ">";
        };
        const int metadata = int(Walk::Metadata);
        const int drawing = int(Walk::Drawing);
        QTest::newRow("1000 deep") << nested(1000, "FixedDocument", "a") << metadata << 1000;
        QTest::newRow("100000 deep") << nested(100000, "Relationships", "a") << metadata << 100000;
        QTest::newRow("unclosed, 7500 deep")
            << QByteArray("<a>").repeated(7500) << metadata << 7500;
        QTest::newRow("siblings and empty elements")
            << QByteArray("<r>") + QByteArray("<a/><b x='>'/><c></c>").repeated(5000) + "</r>"
            << metadata << 2;
        QTest::newRow("tags inside comments and CDATA do not count")
            << QByteArray("<r><!--") + QByteArray("<a>").repeated(2000) + "--><![CDATA[" +
                   QByteArray("<a>").repeated(2000) + "]]><?pi <a>?></r>"
            << metadata << 1;
        QByteArray utf16("\xFF\xFE", 2);
        for (char c : QByteArray("<a>").repeated(1500)) {
            utf16.append(c);
            utf16.append('\0');
        }
        QTest::newRow("UTF-16") << utf16 << metadata << 1500;
        QTest::newRow("canvases") << nested(1500, "FixedPage", "Canvas") << drawing << 1500;
        // Property elements are looked up by the element that owns them, not
        // walked: FixedPage, Path, VisualBrush, then the canvases.
        QTest::newRow("a visual brush's canvases")
            << QByteArray("<FixedPage><Path><Path.Fill><VisualBrush><VisualBrush.Visual>") +
                   nested(1000, "Canvas", "Canvas") +
                   "</VisualBrush.Visual></VisualBrush></Path.Fill></Path></FixedPage>"
            << drawing << 1003;
        // A visual is drawn as an element: a property element there is passed
        // over (FixedPage, Canvas, VisualBrush, Canvas.OpacityMask), and so is
        // all it holds.
        const QByteArray maskLink = "<Canvas.OpacityMask><VisualBrush><VisualBrush.Visual>";
        const QByteArray maskEnd = "</VisualBrush.Visual></VisualBrush></Canvas.OpacityMask>";
        QTest::newRow("opacity masks 2102 deep")
            << "<FixedPage><Canvas>" + maskLink.repeated(700) + maskEnd.repeated(700) +
                   "</Canvas></FixedPage>"
            << drawing << 4;
        QTest::newRow("opacity masks of canvases")
            << QByteArray("<FixedPage>") + ("<Canvas>" + maskLink).repeated(300) +
                   (maskEnd + "</Canvas>").repeated(300) + "</FixedPage>"
            << drawing << 601;
        // Only a property's first child is read, and a Path draws no children.
        QTest::newRow("a property's second child")
            << QByteArray("<FixedPage><Path><Path.Fill><SolidColorBrush/><VisualBrush>"
                          "<VisualBrush.Visual>") +
                   nested(3000, "Canvas", "Canvas") +
                   "</VisualBrush.Visual></VisualBrush></Path.Fill></Path></FixedPage>"
            << drawing << 3;
        QTest::newRow("a path's fill inside an element MuPDF skips")
            << QByteArray("<FixedPage><Unknown><Path.Fill><VisualBrush><VisualBrush.Visual>") +
                   nested(3000, "Canvas", "Canvas") +
                   "</VisualBrush.Visual></VisualBrush></Path.Fill></Unknown></FixedPage>"
            << drawing << 2;
        QTest::newRow("canvases inside a path")
            << QByteArray("<FixedPage><Path>") + nested(3000, "Canvas", "Canvas") +
                   "</Path></FixedPage>"
            << drawing << 2;
        // AlternateContent draws the first child of what it chooses.
        QTest::newRow("a Choice that needs more than xps")
            << QByteArray("<FixedPage><AlternateContent><Choice Requires=\"xps v3\">") +
                   nested(3000, "Canvas", "Canvas") +
                   "</Choice><Fallback><Canvas/></Fallback></AlternateContent></FixedPage>"
            << drawing << 3;
        QTest::newRow("a Choice of xps")
            << QByteArray("<FixedPage><AlternateContent><Choice Requires=\" xps \">") +
                   nested(1500, "Canvas", "Canvas") + "</Choice></AlternateContent></FixedPage>"
            << drawing << 1502;
        QTest::newRow("resources of a canvas")
            << QByteArray("<FixedPage><Canvas><Canvas.Resources><ResourceDictionary>") +
                   nested(1500, "Canvas", "Canvas") +
                   "</ResourceDictionary></Canvas.Resources></Canvas></FixedPage>"
            << drawing << 1503;
        QTest::newRow("inside an element MuPDF skips")
            << QByteArray("<FixedPage><Unknown>") + nested(5000, "Canvas", "Canvas") +
                   "</Unknown></FixedPage>"
            << drawing << 2;
        QTest::newRow("the same as metadata")
            << QByteArray("<FixedPage><Unknown>") + nested(5000, "Canvas", "Canvas") +
                   "</Unknown></FixedPage>"
            << metadata << 5002;
    }
    void nesting()
    {
        QFETCH(QByteArray, xml);
        QFETCH(int, walk);
        QFETCH(int, depth);
        Markup markup;
        QVERIFY(markup.parse(m_ctx.get(), xml.toStdString()));
        QCOMPARE(recursionDepth(markup, Walk(walk)), depth);
    }

    // The package reader: pieces joined, content types, and a mended copy
    // only when something needed mending.
    void package_data()
    {
        // The two flags are crossed, so that joining pieces and mending are tested alone and
        // together.
        QTest::addColumn<bool>("pieced");
        QTest::addColumn<QString>("data");
        QTest::addColumn<bool>("mended");
        QTest::newRow("whole, healthy") << false << "M 0,0 L 5,5 Z" << false;
        QTest::newRow("whole, short of numbers") << false << "M 0,0 C 1,2" << true;
        QTest::newRow("pieced, healthy") << true << "M 0,0 L 5,5 Z" << false;
        QTest::newRow("pieced, short of numbers") << true << "M 0,0 C 1,2" << true;
    }
    // Writes a one-page package, optionally splits the page into pieces, and reads it back twice:
    // through Package for the raw part, then through DocumentSource for the mending.
    void package()
    {
        QFETCH(bool, pieced);
        QFETCH(QString, data);
        QFETCH(bool, mended);
        const QString pageName = QStringLiteral("Documents/1/Pages/1.fpage");
        xpstest::XpsWriter writer;
        writer.addDocument(
            {xpstest::Page{96, 96, "<Path Fill=\"#FF000000\" Data=\"" + data + "\"/>"}});
        const QByteArray whole = writer.package();
        QByteArray bytes = whole;
        if (pieced) {
            // The same entries, with the page split in three pieces.
            QList<xpstest::ZipEntry> entries = unzipped(whole);
            for (int i = 0; i < entries.size(); ++i) {
                if (entries[i].first != pageName)
                    continue;
                // A copy, since the entry it comes from is removed before the pieces are cut from
                // it.
                const QByteArray page = entries[i].second;
                const int third = int(page.size() / 3);
                entries.removeAt(i);
                // The pieces are added out of order, so the reader must sort them by number and
                // not by their place in the zip. The last one takes the remainder: 100 bytes are
                // split into 33, 33 and 34.
                entries.append({pageName + "/[1].piece", page.mid(third, third)});
                entries.append({pageName + "/[0].piece", page.left(third)});
                entries.append({pageName + "/[2].last.piece", page.mid(2 * third)});
                break;
            }
            bytes = xpstest::XpsWriter::zip(entries, xpstest::Compression::Deflated);
        }
        QTemporaryDir dir;
        const QString path = dir.filePath("p.xps");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closed so that the bytes are on disk before the package is opened by its path.
        file.close();

        fz_context* ctx = m_ctx.get();
        {
            Package package(ctx, path.toStdString());
            // The name is asked for with a leading slash here and without one below; both forms
            // must find the part.
            QVERIFY(package.has(("/" + pageName).toStdString()));
            QCOMPARE(package.contentType(pageName.toStdString()),
                     std::string("application/vnd.ms-package.xps-fixedpage+xml"));
            const std::string page = package.read(pageName.toStdString());
            // Start and end together show that the pieces were joined in the right order.
            QVERIFY(QString::fromStdString(page).startsWith("<FixedPage"));
            QVERIFY(QString::fromStdString(page).endsWith("</FixedPage>"));
            const auto names = package.partNames();
            // However many entries hold it, the page is listed once and under its own name.
            QCOMPARE(std::count(names.begin(), names.end(), pageName.toStdString()), 1);

            DocumentSource source(ctx, path.toStdString());
            // No mended copy exists for a healthy package, even for one that comes in pieces. A
            // mended page carries exactly one note.
            QCOMPARE(source.mended() != nullptr, mended);
            QCOMPARE(source.notes(pageName.toStdString()).size(), size_t(mended ? 1 : 0));
            if (mended) {
                // MuPDF reads the mended copy as a package of its own.
                fz_stream* stream = fz_open_buffer(ctx, source.mended());
                fz_archive* archive = fz_open_zip_archive_with_stream(ctx, stream);
                // In the copy the page is a single entry under its plain name, also when the file
                // held it in pieces.
                QVERIFY(fz_has_archive_entry(ctx, archive, pageName.toUtf8().constData()));
                fz_buffer* mendedPage =
                    fz_read_archive_entry(ctx, archive, pageName.toUtf8().constData());
                unsigned char* text = nullptr;
                const size_t size = fz_buffer_storage(ctx, mendedPage, &text);
                QVERIFY(QByteArray(reinterpret_cast<const char*>(text), int(size))
                            .contains("Data=\"M 0,0 C \""));
                // Only what was opened here is dropped. The buffer behind source.mended() is left
                // to the source.
                fz_drop_buffer(ctx, mendedPage);
                fz_drop_archive(ctx, archive);
                fz_drop_stream(ctx, stream);
            }
        }
    }

    // The mended copy keeps every untouched entry as the file stores it
    // (compressed bytes and all), and holds the mended page stored; also when
    // the file's entries give their sizes after their data, as streaming
    // writers (.NET's packaging) write them.
    void untouchedEntriesKeepTheirBytes_data()
    {
        QTest::addColumn<bool>("streamed");
        QTest::newRow("sizes in the headers") << false;
        QTest::newRow("sizes after the data") << true;
    }
    // Compares the raw bytes of an entry in the file and in the mended copy, then the contents of
    // the whole archive.
    void untouchedEntriesKeepTheirBytes()
    {
        QFETCH(bool, streamed);
        xpstest::XpsWriter writer;
        // Page 1 has to be broken, or no copy would be made. Page 2 is the healthy entry whose
        // bytes must survive, and its repeated rectangles give the compression something to work
        // on.
        writer.addDocument(
            {xpstest::Page{96, 96, "<Path Fill=\"#FF000000\" Data=\"M 0,0 C 1,2\"/>"},
             xpstest::Page{96, 96, xpstest::filledRect(0, 0, 96, 96, "#FF00FF00").repeated(20)}});
        const QByteArray written = writer.package();
        // Taken from the zip as first written in both rows: storedBytes reads the size from the
        // local header, which holds zero in the streamed form. The data bytes are the same in the
        // two forms.
        const QByteArray healthy = storedBytes(written, "Documents/1/Pages/2.fpage");
        // An entry that is not found also gives an empty array, and two empty arrays would compare
        // equal further down.
        QVERIFY(healthy.size() > 0);
        const QByteArray bytes = streamed ? withSizesAfterData(written) : written;
        const QString path = fixture("copy.xps", bytes);
        DocumentSource source(m_ctx.get(), path.toStdString());
        QVERIFY(source.mended());
        unsigned char* data = nullptr;
        const size_t size = fz_buffer_storage(m_ctx.get(), source.mended(), &data);
        const QByteArray mended(reinterpret_cast<const char*>(data), qsizetype(size));
        // storedBytes needs the size in the local header, so this also shows that the copy has it
        // there when the file did not.
        QCOMPARE(storedBytes(mended, "Documents/1/Pages/2.fpage"), healthy);
        // The text can be found in the raw bytes only because the mended page is stored without
        // compression.
        QVERIFY(storedBytes(mended, "Documents/1/Pages/1.fpage").contains("Data=\"M 0,0 C \""));
        // MuPDF reads both from it as from the file.
        const QList<xpstest::ZipEntry> original = unzipped(written);
        const QList<xpstest::ZipEntry> copy = unzipped(mended);
        QCOMPARE(copy.size(), original.size());
        // Names are compared by position, so the copy must keep the order of the entries as well.
        // Page 1 is the one entry whose content may differ.
        for (int i = 0; i < copy.size(); ++i) {
            QCOMPARE(copy[i].first, original[i].first);
            if (!copy[i].first.endsWith("1.fpage"))
                QCOMPARE(copy[i].second, original[i].second);
        }
    }

    // Size is no reason to refuse: a part too large to check here goes to
    // MuPDF as it is, whether a page uses it or not.
    void largePartsAreNotRefused()
    {
        // 8199 bytes with the comment marks, about twice the limit set below. Lowering the limit
        // keeps the fixture small.
        const QByteArray big = QByteArray("<!--") + QByteArray(8192, 'x') + "-->";
        xpstest::XpsWriter writer;
        // The page would need mending, so a missing mended copy shows that it was passed on unread
        // and not that it was healthy.
        writer.addDocument({xpstest::Page{
            96, 96, QString::fromLatin1(big) + "<Path Fill=\"#FF000000\" Data=\"M 0,0 C 1,2\"/>"}});
        // A large part that no page refers to must not lead to a refusal either.
        writer.addPart("/Resources/unused.xml", "<r>" + big + "</r>");
        const QString path = fixture("large.xps", writer.package());
        PackageLimits limits;
        limits.partBytes = 4096;
        DocumentSource source(m_ctx.get(), path.toStdString(), limits);
        QVERIFY(!source.mended());
        QVERIFY(!source.refusesPages());
        // The page keeps its place in the list though its markup was not checked.
        QCOMPARE(source.pages().size(), size_t{1});
        QCOMPARE(source.pages()[0].part, std::string("Documents/1/Pages/1.fpage"));
    }

    // The check's verdict for every page, in page order, with its size from
    // the markup it read; the page nested past the bound is refused alone.
    void verdicts()
    {
        // Two documents of two pages, so that the order runs across documents. The page sizes all
        // differ, which would show up verdicts that were exchanged.
        xpstest::XpsWriter writer;
        // 1200 canvases inside the page element go past the bound of 1000.
        const QString deep =
            QString("<Canvas>").repeated(1200) + QString("</Canvas>").repeated(1200);
        writer.addDocument(
            {xpstest::Page{793.7, 1122.5, QString()}, xpstest::Page{96, 96.5, deep}});
        // Markup MuPDF cannot parse: the page fails there, its size is its start tag's.
        writer.addDocument({xpstest::Page{1122.52, 793.7, QString()},
                            xpstest::Page{600.5, 400.25, "<Path><Path.Fill></Path>"}});
        const QString path = fixture("verdicts.xps", writer.package());
        DocumentSource source(m_ctx.get(), path.toStdString());
        const std::vector<PageVerdict>& pages = source.pages();
        QCOMPARE(pages.size(), size_t{4});
        QCOMPARE(pages[0].part, std::string("Documents/1/Pages/1.fpage"));
        QCOMPARE(pages[1].part, std::string("Documents/1/Pages/2.fpage"));
        QCOMPARE(pages[2].part, std::string("Documents/2/Pages/1.fpage"));
        QCOMPARE(pages[0].width, 793.7);
        QCOMPARE(pages[0].height, 1122.5);
        // A refused page still has its size.
        QCOMPARE(pages[1].height, 96.5);
        QCOMPARE(pages[2].width, 1122.52);
        QCOMPARE(pages[0].refusal, std::string());
        QCOMPARE(pages[1].refusal,
                 std::string("its markup nests its elements more than 1000 deep"));
        QCOMPARE(pages[2].refusal, std::string());
        QCOMPARE(pages[3].width, 600.5);
        QCOMPARE(pages[3].height, 400.25);
        // Markup that cannot be parsed is not a refusal: the verdict stays empty and leaves the
        // failure to MuPDF.
        QCOMPARE(pages[3].refusal, std::string());
        // The refusal can be looked up by the part's name with its leading slash, though the
        // verdict above lists the name without one.
        QVERIFY(source.refusal("/Documents/1/Pages/2.fpage"));
        // Sizes are handed out only if the caller expects as many pages as the check found; for
        // another number the list is empty.
        QCOMPARE(source.pageSizes(4).size(), size_t{4});
        QVERIFY(source.pageSizes(3).empty()); // MuPDF counted otherwise: its sizes are used
    }

    // The pages that use a part, from what the check read of their markup:
    // directly, through a remote dictionary, by a relative name, in a colour.
    void pagesUsingAPart_data()
    {
        QTest::addColumn<QString>("part");
        QTest::addColumn<QStringList>("pages");
        // Page 2 never names the image. It names the dictionary, and the dictionary names the
        // image, so the search has to follow one part into the next.
        QTest::newRow("an image in a remote dictionary")
            << "/Resources/i.png" << QStringList({"Documents/1/Pages/2.fpage"});
        QTest::newRow("the dictionary itself")
            << "/Resources/d.dict" << QStringList({"Documents/1/Pages/2.fpage"});
        // Two pages use the profile, one in a path's fill and one in the fill of its glyphs; both
        // are listed, in page order.
        QTest::newRow("a colour's profile")
            << "/Resources/p.icc"
            << QStringList({"Documents/1/Pages/1.fpage", "Documents/1/Pages/3.fpage"});
        // The page lies in /Documents/1/Pages/, so three steps up reach the root and the name
        // becomes /Resources/f.ttf.
        QTest::newRow("a font by a relative name")
            << "/Resources/f.ttf" << QStringList({"Documents/1/Pages/3.fpage"});
        // A part that exists but is not referred to gives an empty list.
        QTest::newRow("a part no page names") << "/Resources/unused.png" << QStringList();
    }
    void pagesUsingAPart()
    {
        QFETCH(QString, part);
        QFETCH(QStringList, pages);
        xpstest::XpsWriter writer;
        writer.addDocument(
            {xpstest::Page{
                 96, 96,
                 "<Path Fill=\"ContextColor /Resources/p.icc 1,0,0,0\" Data=\"M0,0 L9,9\"/>"},
             xpstest::Page{96, 96,
                           "<Canvas><Canvas.Resources><ResourceDictionary "
                           "Source=\"/Resources/d.dict\"/></Canvas.Resources></Canvas>"},
             xpstest::Page{96, 96,
                           "<Glyphs FontUri=\"../../../Resources/f.ttf\" UnicodeString=\"A\" "
                           "Fill=\"ContextColor /Resources/p.icc 1,0,0,0\"/>"}});
        writer.addPart(
            "/Resources/d.dict",
            "<ResourceDictionary><ImageBrush x:Key=\"b\" ImageSource=\"/Resources/i.png\" "
            "Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\"/></ResourceDictionary>");
        // The content is a placeholder: only the names matter, so these need not be real images,
        // profiles or fonts.
        for (const char* name :
             {"/Resources/i.png", "/Resources/p.icc", "/Resources/f.ttf", "/Resources/unused.png"})
            writer.addPart(name, "bytes");
        const QString path = fixture("users.xps", writer.package());
        Package package(m_ctx.get(), path.toStdString());
        // The check has to run before pagesUsing, which answers from what it read. It returns one
        // verdict for each of the three pages.
        QCOMPARE(guardPackage(package).size(), size_t{3});
        QStringList found;
        for (const std::string& page : package.pagesUsing(part.toStdString()))
            found << QString::fromStdString(page);
        QCOMPARE(found, pages);
    }

private:
    // Holds the fixture files until the test object is destroyed. Rows of one test reuse a file
    // name, and fixture() then overwrites the earlier file.
    QTemporaryDir m_dir;

    // Writes the bytes and returns the path, or an empty string if the file cannot be opened or
    // written in full. The file closes as the function returns, so its content is on disk before
    // the caller opens it.
    QString fixture(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    // An entry's data as the zip stores it (compressed or not), by its local
    // header; empty when there is no such entry.
    static QByteArray storedBytes(const QByteArray& zip, const QByteArray& name)
    {
        // Zip numbers are little-endian. The cast to uchar matters: a byte such as 0x90 would
        // otherwise become negative where char is signed and spoil the sum.
        const auto le16 = [&zip](qsizetype at) {
            return int(uchar(zip[at])) | int(uchar(zip[at + 1])) << 8;
        };
        // The name also stands in the central directory and may be part of a longer name. A hit
        // counts only if a local header starts 30 bytes before it and gives this very length for
        // the name. The loop also ends when indexOf returns -1.
        for (qsizetype at = zip.indexOf(name); at >= 30; at = zip.indexOf(name, at + 1)) {
            const qsizetype header = at - 30;
            if (zip.mid(header, 4) != QByteArray("PK\x03\x04", 4) ||
                le16(header + 26) != name.size())
                continue;
            // The compressed size is four bytes at offset 18, read as two halves.
            const qsizetype size = le16(header + 18) | qsizetype(le16(header + 20)) << 16;
            // The data starts after the fixed 30 bytes, the name and the extra field, whose length
            // is at offset 28.
            return zip.mid(header + 30 + name.size() + le16(header + 28), size);
        }
        return {};
    }

    // A zip XpsWriter made, rewritten as a streaming writer writes it: each
    // local header with flag 3 and no checksum or sizes, which follow the data
    // in a descriptor; the central directory as before.
    static QByteArray withSizesAfterData(const QByteArray& zip)
    {
        const auto le16 = [&zip](qsizetype at) {
            return quint32(uchar(zip[at])) | quint32(uchar(zip[at + 1])) << 8;
        };
        const auto le32 = [&](qsizetype at) { return le16(at) | le16(at + 2) << 16; };
        // Appends a number with its lowest byte first, so 0x04034b50 comes out as the bytes PK, 3,
        // 4.
        const auto put = [](QByteArray& out, quint32 value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                out.append(char((value >> (8 * i)) & 0xFF));
        };
        // The end record is 22 bytes long when the archive has no comment, so this holds only for
        // a zip without one.
        const qsizetype end = zip.size() - 22;
        // The end record gives the number of entries at offset 10 and the place of the directory
        // at offset 16. The loop then reads sizes and checksums from the directory, which has them
        // for each entry.
        const quint32 count = le16(end + 10);
        qsizetype at = le32(end + 16);
        QByteArray out;
        QByteArray directory;
        for (quint32 i = 0; i < count; ++i) {
            const quint32 crc = le32(at + 16);
            const quint32 compressed = le32(at + 20);
            const quint32 inflated = le32(at + 24);
            const quint32 nameSize = le16(at + 28);
            const quint32 local = le32(at + 42);
            const QByteArray name = zip.mid(at + 46, nameSize);
            // Uses the length of the extra field from the local header, since the one in the
            // directory can differ.
            const qsizetype dataAt = local + 30 + nameSize + le16(local + 28);
            QByteArray central = zip.mid(at, 46 + nameSize);
            // Bit 3 says that the checksum and sizes follow the data. It lies in the low byte, so
            // patching that one byte of the directory entry is enough.
            const quint32 flags = le16(at + 8) | 0x0008;
            central[8] = char(flags & 0xFF);
            // The new place of the local header, taken before anything of this entry is written.
            // Descriptors make the earlier entries longer, so the old offset no longer fits.
            central[42] = char(out.size() & 0xFF);
            central[43] = char((out.size() >> 8) & 0xFF);
            central[44] = char((out.size() >> 16) & 0xFF);
            central[45] = char((out.size() >> 24) & 0xFF);
            directory.append(central);
            // From here to the length of the extra field the header must come to exactly 30 bytes;
            // the name and the data follow it directly.
            put(out, 0x04034b50, 4);
            put(out, 20, 2);
            put(out, flags, 2);
            put(out, le16(at + 10), 2); // method
            put(out, 0, 4);             // time and date
            for (int field = 0; field < 3; ++field)
                put(out, 0, 4); // checksum and sizes: after the data
            put(out, nameSize, 2);
            put(out, 0, 2);
            out.append(name);
            out.append(zip.mid(dataAt, compressed));
            // The descriptor: a signature, the checksum, then the compressed and the inflated
            // size, 16 bytes in all.
            put(out, 0x08074b50, 4);
            put(out, crc, 4);
            put(out, compressed, 4);
            put(out, inflated, 4);
            // Steps over the extra field and comment of the old entry too, though they were not
            // copied.
            at += 46 + nameSize + le16(at + 30) + le16(at + 32);
        }
        // Noted before the directory is appended, since the end record has to point to its first
        // byte.
        const quint32 directoryAt = quint32(out.size());
        out.append(directory);
        // The end record again comes to 22 bytes; its last field says that there is no comment.
        put(out, 0x06054b50, 4);
        put(out, 0, 4);
        put(out, count, 2);
        put(out, count, 2);
        put(out, quint32(directory.size()), 4);
        put(out, directoryAt, 4);
        put(out, 0, 2);
        return out;
    }

    // The entries of a zip XpsWriter made, through MuPDF's own reader.
    static QList<xpstest::ZipEntry> unzipped(const QByteArray& zip)
    {
        QList<xpstest::ZipEntry> entries;
        // The function is static and cannot reach m_ctx, so it makes a context of its own and
        // drops it last, after the objects that belong to it.
        fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        fz_buffer* buffer = fz_new_buffer_from_copied_data(
            ctx, reinterpret_cast<const unsigned char*>(zip.constData()), size_t(zip.size()));
        fz_stream* stream = fz_open_buffer(ctx, buffer);
        fz_archive* archive = fz_open_zip_archive_with_stream(ctx, stream);
        for (int i = 0; i < fz_count_archive_entries(ctx, archive); ++i) {
            const char* name = fz_list_archive_entry(ctx, archive, i);
            fz_buffer* data = fz_read_archive_entry(ctx, archive, name);
            unsigned char* bytes = nullptr;
            const size_t size = fz_buffer_storage(ctx, data, &bytes);
            // Both the name and the bytes are copied into Qt types here, because the buffer is
            // dropped in the next step.
            entries.append({QString::fromUtf8(name),
                            QByteArray(reinterpret_cast<const char*>(bytes), int(size))});
            fz_drop_buffer(ctx, data);
        }
        fz_drop_archive(ctx, archive);
        fz_drop_stream(ctx, stream);
        fz_drop_buffer(ctx, buffer);
        fz_drop_context(ctx);
        return entries;
    }

    // The angle expected for a rotation beyond float, computed and not written out. The largest
    // float is (2^24 - 1) * 2^104; the first factor divides by 45 and the second by 8, so the
    // remainder by 360 is zero and the text is "0".
    static QString reducedFltMax()
    {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.6g",
                      std::fmod(static_cast<double>(3.40282347e38f), 360.0));
        return buffer;
    }
};

// No window is needed, so a QCoreApplication is enough. The .moc file included below supplies the
// meta-object through which the slots are found.
QTEST_GUILESS_MAIN(TestXps2imgMend)
#include "tst_xps2img_mend.moc"
