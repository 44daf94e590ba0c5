// The markup repairs and the nesting check, in-process: each row is markup
// Debian's MuPDF 1.21 loops on, exhausts memory with or crashes on, and the
// text it is given instead; the healthy rows must come through untouched.
#include "Mend.h"
#include "MuPdf.h"
#include "Package.h"
#include "XpsWriter.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace xps2img;

class TestXps2imgMend : public QObject {
    Q_OBJECT

private slots:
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
        QTest::newRow("a repeated line short of a number") << "M0,0 L1,1 2,2 3"
                                                           << "M0,0 L1,1 2,2 ";
        QTest::newRow("non-ASCII letter splits a number") << "M 0,0 L 10,1é0"
                                                          << "M 0,0 L 10,1é";
        QTest::newRow("a number after close") << "M 0,0 L 10,10 Z 5"
                                              << "M 0,0 L 10,10 Z ";
        QTest::newRow("rotation 1e10") << "M 0,0 A 8,8 1e10 0 1 10,10"
                                       << "M 0,0 A 8,8 280 0 1 10,10";
        QTest::newRow("rotation -1e10") << "M 0,0 A 8,8 -1e10 0 1 10,10"
                                        << "M 0,0 A 8,8 -280 0 1 10,10";
        QTest::newRow("rotation beyond float, relative arc")
            << "M 0,0 a 8,8 1e39 0 1 10,10"
            << "M 0,0 a 8,8 " + reducedFltMax() + " 0 1 10,10";
        QTest::newRow("healthy polyline") << "M 0,0 L 10,10 10,20 Z"
                                          << "M 0,0 L 10,10 10,20 Z";
        QTest::newRow("fill rule and curves")
            << "F1 M0,0 C1,1 2,2 3,3 S4,4 5,5 Q6,6 7,7 H8 V9 A1,1 30 1 0 4,4 z"
            << "F1 M0,0 C1,1 2,2 3,3 S4,4 5,5 Q6,6 7,7 H8 V9 A1,1 30 1 0 4,4 z";
        QTest::newRow("unknown command skips its numbers") << "M0,0 X 1 2 3 L 3,4"
                                                           << "M0,0 X 1 2 3 L 3,4";
        QTest::newRow("command at the end") << "M0,0 C"
                                            << "M0,0 C";
        QTest::newRow("ordinary rotation") << "M0,0 A 5,5 359999 0 1 9,9"
                                           << "M0,0 A 5,5 359999 0 1 9,9";
        QTest::newRow("empty") << ""
                               << "";
    }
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

    void points_data()
    {
        QTest::addColumn<QString>("points");
        QTest::addColumn<QString>("mended");
        QTest::newRow("a letter") << "1,2 x"
                                  << "1,2 ";
        QTest::newRow("a letter after a comma") << "1,2, x 3,4"
                                                << "1,2,";
        QTest::newRow("only a space: a null pointer in MuPDF") << " "
                                                               << "";
        QTest::newRow("a space after the last comma") << "1,2, "
                                                      << "1,2,";
        QTest::newRow("half a point then garbage") << "1,2 3,y"
                                                   << "1,2 3,";
        QTest::newRow("healthy") << "1,2 3,4 5.5,-6e1"
                                 << "1,2 3,4 5.5,-6e1";
        QTest::newRow("an empty number") << "1,,2"
                                         << "1,,2";
    }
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

    void markup_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("contains"); // in the mended markup; empty: nothing to mend
        QTest::addColumn<QString>("gone");
        const QString page =
            QStringLiteral("<FixedPage xmlns=\"http://schemas.microsoft.com/xps/"
                           "2005/06\" Width=\"200\" Height=\"100\">%1</FixedPage>");
        const QString gradient =
            QStringLiteral("<Path Data=\"M0,0 L200,0 200,100 0,100Z\"><Path.Fill>"
                           "<LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"0,0\" "
                           "EndPoint=\"%1,0\" SpreadMethod=\"%2\"><LinearGradientBrush."
                           "GradientStops><GradientStop Color=\"#FF0000\" Offset=\"0\"/>"
                           "<GradientStop Color=\"#0000FF\" Offset=\"1\"/></LinearGradientBrush."
                           "GradientStops></LinearGradientBrush></Path.Fill></Path>");
        QTest::newRow("reflect, 0.0001 long") << page.arg(gradient.arg("0.0001", "Reflect"))
                                              << "<SolidColorBrush Color=\"#FF800080\"/>"
                                              << "LinearGradientBrush";
        QTest::newRow("repeat, 0.0001 long")
            << page.arg(gradient.arg("0.0001", "Repeat")) << "SolidColorBrush"
            << "LinearGradientBrush";
        QTest::newRow("repeat, 10 long") << page.arg(gradient.arg("10", "Repeat")) << ""
                                         << "";
        QTest::newRow("pad, 0.0001 long") << page.arg(gradient.arg("0.0001", "Pad")) << ""
                                          << "";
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
        QTest::newRow("gradients inside a gradient")
            << page.arg(QString(gradient.arg("0.0001", "Reflect"))
                            .replace("<LinearGradientBrush.GradientStops>",
                                     "<FixedPage>" + gradient.arg("0.0001", "Repeat") +
                                         radial.arg("Repeat") + gradient.arg("0.0001", "Reflect") +
                                         "</FixedPage><LinearGradientBrush.GradientStops>"))
            << "SolidColorBrush"
            << "GradientBrush";
        QTest::newRow("clip and figures")
            << page.arg("<Canvas Clip=\"M0,0 C1,2\"><Path Fill=\"#000\"><Path.Data>"
                        "<PathGeometry Figures=\"M 0,0 L 5\"/></Path.Data></Path></Canvas>")
            << "Clip=\"M0,0 C\""
            << "L 5";
        QTest::newRow("a resource reference is not path data")
            << page.arg("<Canvas Clip=\"{StaticResource c}\"/>") << ""
            << "";
        QTest::newRow("arc segment angle")
            << page.arg("<Path Fill=\"#000\"><Path.Data><PathGeometry><PathFigure "
                        "StartPoint=\"0,0\"><ArcSegment Point=\"10,10\" Size=\"5,5\" "
                        "RotationAngle=\"inf\" IsLargeArc=\"false\" SweepDirection=\"Clockwise\"/>"
                        "</PathFigure></PathGeometry></Path.Data></Path>")
            << "RotationAngle=\""
            << "\"inf\"";
        QTest::newRow("glyph indices in a deep canvas")
            << page.arg("<Canvas><Canvas><Glyphs FontUri=\"/f.ttf\" UnicodeString=\"AB\" "
                        "Indices=\"x;36\"/></Canvas></Canvas>")
            << "Indices=\";36\""
            << "x;";
        QTest::newRow("healthy page")
            << page.arg("<Path Fill=\"#f00\" Data=\"M0,0 L1,1 Z\"/>") << ""
            << "";
        QTest::newRow("not XML") << "<FixedPage><Path Data=\"M0,0 C1\""
                                 << ""
                                 << "";
    }
    void markup()
    {
        QFETCH(QString, xml);
        QFETCH(QString, contains);
        QFETCH(QString, gone);
        std::string text = xml.toStdString();
        std::vector<std::string> notes;
        QCOMPARE(mendMarkup(text, notes), !contains.isEmpty());
        QCOMPARE(notes.empty(), contains.isEmpty());
        if (contains.isEmpty()) {
            QCOMPARE(QString::fromStdString(text), xml); // byte for byte
            return;
        }
        QVERIFY2(QString::fromStdString(text).contains(contains), text.c_str());
        QVERIFY2(!QString::fromStdString(text).contains(gone), text.c_str());
        notes.clear();
        QVERIFY(!mendMarkup(text, notes));
    }

    void nesting_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("refused");
        const auto nested = [](int depth, const QByteArray& tag) {
            return QByteArray("<") + tag + ">" + QByteArray("<a>").repeated(depth - 1) +
                   QByteArray("</a>").repeated(depth - 1) + "</" + tag + ">";
        };
        QTest::newRow("1000 deep") << nested(1000, "FixedDocument") << false;
        QTest::newRow("1001 deep") << nested(1001, "FixedDocument") << true;
        QTest::newRow("100000 deep") << nested(100000, "Relationships") << true;
        QTest::newRow("unclosed, 7500 deep") << QByteArray("<a>").repeated(7500) << true;
        QTest::newRow("siblings and empty elements")
            << QByteArray("<r>") + QByteArray("<a/><b x='>'/><c></c>").repeated(5000) + "</r>"
            << false;
        QTest::newRow("tags inside comments and CDATA do not count")
            << QByteArray("<r><!--") + QByteArray("<a>").repeated(2000) + "--><![CDATA[" +
                   QByteArray("<a>").repeated(2000) + "]]><?pi <a>?></r>"
            << false;
        QByteArray utf16("\xFF\xFE", 2);
        for (char c : QByteArray("<a>").repeated(1500)) {
            utf16.append(c);
            utf16.append('\0');
        }
        QTest::newRow("UTF-16") << utf16 << true;
    }
    void nesting()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, refused);
        bool threw = false;
        try {
            checkNesting(xml.toStdString(), 1000, "p.fdoc");
        } catch (const PackageError& error) {
            threw = true;
            QVERIFY(
                QString(error.what()).contains("p.fdoc nests its elements more than 1000 deep"));
        }
        QCOMPARE(threw, refused);
    }

    // The package reader: pieces joined, content types, and a mended copy
    // only when something needed mending.
    void package_data()
    {
        QTest::addColumn<bool>("pieced");
        QTest::addColumn<QString>("data");
        QTest::addColumn<bool>("mended");
        QTest::newRow("whole, healthy") << false << "M 0,0 L 5,5 Z" << false;
        QTest::newRow("whole, short of numbers") << false << "M 0,0 C 1,2" << true;
        QTest::newRow("pieced, healthy") << true << "M 0,0 L 5,5 Z" << false;
        QTest::newRow("pieced, short of numbers") << true << "M 0,0 C 1,2" << true;
    }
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
                const QByteArray page = entries[i].second;
                const int third = int(page.size() / 3);
                entries.removeAt(i);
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
        file.close();

        fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        QVERIFY(ctx);
        {
            Package package(ctx, path.toStdString());
            QVERIFY(package.has(("/" + pageName).toStdString()));
            QCOMPARE(package.contentType(pageName.toStdString()),
                     std::string("application/vnd.ms-package.xps-fixedpage+xml"));
            const std::string page = package.read(pageName.toStdString());
            QVERIFY(QString::fromStdString(page).startsWith("<FixedPage"));
            QVERIFY(QString::fromStdString(page).endsWith("</FixedPage>"));
            const auto names = package.partNames();
            QCOMPARE(std::count(names.begin(), names.end(), pageName.toStdString()), 1);

            DocumentSource source(ctx, path.toStdString());
            QCOMPARE(source.mended() != nullptr, mended);
            QCOMPARE(source.notes(pageName.toStdString()).size(), size_t(mended ? 1 : 0));
            if (mended) {
                // MuPDF reads the mended copy as a package of its own.
                fz_stream* stream = fz_open_buffer(ctx, source.mended());
                fz_archive* archive = fz_open_zip_archive_with_stream(ctx, stream);
                QVERIFY(fz_has_archive_entry(ctx, archive, pageName.toUtf8().constData()));
                fz_buffer* mendedPage =
                    fz_read_archive_entry(ctx, archive, pageName.toUtf8().constData());
                unsigned char* text = nullptr;
                const size_t size = fz_buffer_storage(ctx, mendedPage, &text);
                QVERIFY(QByteArray(reinterpret_cast<const char*>(text), int(size))
                            .contains("Data=\"M 0,0 C \""));
                fz_drop_buffer(ctx, mendedPage);
                fz_drop_archive(ctx, archive);
                fz_drop_stream(ctx, stream);
            }
        }
        fz_drop_context(ctx);
    }

private:
    // The entries of a zip XpsWriter made, through MuPDF's own reader.
    static QList<xpstest::ZipEntry> unzipped(const QByteArray& zip)
    {
        QList<xpstest::ZipEntry> entries;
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

    static QString reducedFltMax()
    {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.6g",
                      std::fmod(static_cast<double>(3.40282347e38f), 360.0));
        return buffer;
    }
};

QTEST_GUILESS_MAIN(TestXps2imgMend)
#include "tst_xps2img_mend.moc"
