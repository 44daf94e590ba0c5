// Damaged and hostile packages that Debian's MuPDF 1.21 loops on forever,
// exhausts memory with or crashes on: each row runs the real xps2img with a
// time limit and checks the exit code, the messages, the files left in OUTDIR
// (a page is written whole or not at all) and pixels where the page is drawn.
// Long because every known fault keeps a row and a small fixture of its own, so
// that a MuPDF upgrade shows which guards can go.
#include "ConverterRun.h"
#include "XpsWriter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

using namespace xpstest;

namespace {

const QString kRed = QStringLiteral("#FFFF0000");
const QString kFont = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
// A square from (10,10) to (80,80) on a 96 × 96 page.
const QString kSquare = QStringLiteral("M 10,10 L 80,10 80,80 10,80 Z");

QByteArray onePage(const QString& body, const QList<ZipEntry>& parts = {})
{
    XpsWriter writer;
    writer.addDocument({Page{96, 96, body}});
    for (const ZipEntry& part : parts)
        writer.addPart(part.first, part.second);
    return writer.package();
}

// Three pages, the second with this body, the others a red square.
QByteArray threePagesSecond(const QString& body)
{
    XpsWriter writer;
    const Page square{96, 96, filledRect(10, 10, 70, 70, kRed)};
    writer.addDocument({square, Page{96, 96, body}, square});
    return writer.package();
}

// Three pages whose second page's compressed bytes are damaged in the middle.
QByteArray damagedSecondPage()
{
    QByteArray package = threePagesSecond(filledRect(0, 0, 96, 96, kRed).repeated(40));
    const QByteArray name = "Documents/1/Pages/2.fpage";
    const int header = package.indexOf(name) - 30; // the first, local header
    const int size = int(uchar(package[header + 18])) | int(uchar(package[header + 19])) << 8;
    const int data = header + 30 + int(name.size());
    for (int i = data + size / 3; i < data + size / 3 + 8; ++i)
        package[i] = char(package[i] ^ 0x5A);
    return package;
}

QString path(const QString& data)
{
    return QStringLiteral("<Path Fill=\"%1\" Data=\"%2\"/>").arg(kRed, data);
}

QString geometry(const QString& inside)
{
    return QStringLiteral("<Path Fill=\"%1\"><Path.Data><PathGeometry>%2</PathGeometry>"
                          "</Path.Data></Path>")
        .arg(kRed, inside);
}

QString figure(const QString& segments)
{
    return geometry(QStringLiteral("<PathFigure StartPoint=\"10,10\" IsClosed=\"true\">%1"
                                   "</PathFigure>")
                        .arg(segments));
}

QString glyphs(const QString& indices)
{
    return QStringLiteral("<Glyphs Fill=\"#FF000000\" FontUri=\"/Resources/f.ttf\" "
                          "FontRenderingEmSize=\"60\" OriginX=\"10\" OriginY=\"80\" "
                          "UnicodeString=\"HH\" Indices=\"%1\"/>")
        .arg(indices);
}

QString gradient(const QString& kind, const QString& geometryAttributes, const QString& spread)
{
    return QStringLiteral("<Path Data=\"M0,0 L96,0 96,96 0,96Z\"><Path.Fill><%1 "
                          "MappingMode=\"Absolute\" %2 SpreadMethod=\"%3\"><%1.GradientStops>"
                          "<GradientStop Color=\"#FFFF0000\" Offset=\"0\"/>"
                          "<GradientStop Color=\"#FF0000FF\" Offset=\"1\"/></%1.GradientStops>"
                          "</%1></Path.Fill></Path>")
        .arg(kind, geometryAttributes, spread);
}

QByteArray nested(const QByteArray& open, const QByteArray& close, int depth,
                  const QByteArray& inside)
{
    return open.repeated(depth) + inside + close.repeated(depth);
}

// A one-page package whose FixedDocument and page go by the names given,
// whatever they are: MuPDF finds them by reference, not by name.
QByteArray renamed(const QString& documentName, const QByteArray& document, const QString& pageName,
                   const QByteArray& page)
{
    const QByteArray ns = XpsWriter::pageNamespace(Flavor::Microsoft).toUtf8();
    return XpsWriter::zip(
        {{"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                         "relationships\"><Relationship Id=\"R0\" Type=\"http://"
                         "schemas.microsoft.com/xps/2005/06/fixedrepresentation\" "
                         "Target=\"/s.fdseq\"/></Relationships>"},
         {"s.fdseq", "<FixedDocumentSequence xmlns=\"" + ns + "\"><DocumentReference Source=\"/" +
                         documentName.toUtf8() + "\"/></FixedDocumentSequence>"},
         {documentName, document},
         {pageName, page}},
        Compression::Deflated);
}

QByteArray pageMarkup(const QString& body)
{
    return "<FixedPage xmlns=\"" + XpsWriter::pageNamespace(Flavor::Microsoft).toUtf8() +
           "\" Width=\"96\" Height=\"96\">" + body.toUtf8() + "</FixedPage>";
}

QByteArray documentOf(const QString& pageName, int depth = 0)
{
    return "<FixedDocument xmlns=\"" + XpsWriter::pageNamespace(Flavor::Microsoft).toUtf8() +
           "\">" +
           nested("<a>", "</a>", depth, "<PageContent Source=\"/" + pageName.toUtf8() + "\"/>") +
           "</FixedDocument>";
}

// A page whose square comes from a remote resource dictionary, the part
// named (without its leading '/'), with figures short of numbers.
QByteArray remoteDictionaryPage(const QString& name)
{
    return onePage(
        "<Canvas><Canvas.Resources><ResourceDictionary Source=\"/" + name +
            "\"/></Canvas.Resources><Path Fill=\"#FFFF0000\" "
            "Data=\"{StaticResource g}\"/></Canvas>",
        {{"/" + name, QStringLiteral("<ResourceDictionary "
                                     "xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
                                     "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/"
                                     "resourcedictionary-key\"><PathGeometry x:Key=\"g\" "
                                     "Figures=\"%1 L 5\"/></ResourceDictionary>")
                          .arg(kSquare)
                          .toUtf8()}});
}

// A path with nothing to draw, painted with a Reflect gradient: MuPDF repeats
// it over an unbounded area.
QString emptyPathGradient(const QString& data)
{
    return QStringLiteral("<Path Data=\"%1\"><Path.Fill><LinearGradientBrush "
                          "MappingMode=\"Absolute\" StartPoint=\"0,0\" EndPoint=\"10,0\" "
                          "SpreadMethod=\"Reflect\"><LinearGradientBrush.GradientStops>"
                          "<GradientStop Color=\"#FF0000FF\" Offset=\"0\"/></LinearGradientBrush."
                          "GradientStops></LinearGradientBrush></Path.Fill></Path>")
        .arg(data);
}

// A package whose FixedDocument or _rels/.rels holds its content under depth levels.
// A sequence that names the package's root as a document before the real one:
// MuPDF 1.21 then looks up the empty name, one byte past its copy of it.
QByteArray rootAsDocument()
{
    XpsWriter writer;
    writer.addDocument({Page{96, 96, filledRect(10, 10, 70, 70, kRed)}});
    writer.overridePart("FixedDocumentSequence.fdseq",
                        "<FixedDocumentSequence xmlns=\"" +
                            XpsWriter::pageNamespace(Flavor::Microsoft).toUtf8() +
                            "\"><DocumentReference Source=\"/\"/><DocumentReference "
                            "Source=\"/Documents/1/FixedDocument.fdoc\"/></FixedDocumentSequence>");
    return writer.package();
}

QByteArray deepFrame(const QString& part, int depth)
{
    XpsWriter writer;
    writer.addDocument({Page{96, 96, filledRect(10, 10, 70, 70, kRed)}});
    if (part == "_rels/.rels")
        writer.overridePart(
            part, "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                  "relationships\">" +
                      nested("<a>", "</a>", depth,
                             "<Relationship Id=\"R0\" Type=\"http://schemas.microsoft.com/xps/"
                             "2005/06/fixedrepresentation\" Target=\"/FixedDocumentSequence."
                             "fdseq\"/>") +
                      "</Relationships>");
    else
        writer.overridePart(part,
                            "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">" +
                                nested("<a>", "</a>", depth,
                                       "<PageContent Source=\"/Documents/1/Pages/1.fpage\"/>") +
                                "</FixedDocument>");
    return writer.package();
}

// A page that is quick to read and slow to draw: hundreds of gradient
// repetitions, each a shading over the whole page.
QString slowToDraw()
{
    return gradient("LinearGradientBrush", "StartPoint=\"0,0\" EndPoint=\"0.2,0\"", "Repeat");
}

bool matches(QColor c, const QString& name)
{
    if (name == "red")
        return isRed(c);
    if (name == "white")
        return isWhite(c);
    if (name == "purple") // the average of red and blue
        return qAbs(c.red() - 128) < 20 && c.green() < 40 && qAbs(c.blue() - 128) < 20;
    return false;
}

} // namespace

class TestXps2imgHostile : public QObject {
    Q_OBJECT

private:
    // The package written into the test's folder under name; empty when it
    // cannot be.
    QString saved(const QString& name, const QByteArray& package)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                       file.write(package) == package.size()
                   ? path
                   : QString();
    }

    QTemporaryDir m_dir;
    QString m_out;

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_out = freshOutputFolder(m_dir);
    }

    // The time budget: the page that runs past it fails, the others are
    // written, and the run ends soon after, even when a thread is still stuck
    // inside MuPDF.
    void timeBudget_data()
    {
        QTest::addColumn<QString>("slowPage");
        QTest::addColumn<QString>("threads");
        QTest::addColumn<QString>("dpi");
        QTest::newRow("reading, one thread") << slowToRead(4000) << "1"
                                             << "30";
        QTest::newRow("reading, three threads") << slowToRead(4000) << "3"
                                                << "30";
        QTest::newRow("drawing, one thread") << slowToDraw() << "1"
                                             << "1200";
        QTest::newRow("drawing, three threads") << slowToDraw() << "3"
                                                << "1200";
        // A process for each page, the second one's stopped.
        QTest::newRow("reading, spread over processes") << slowToRead(4000) << "15"
                                                        << "30";
        QTest::newRow("drawing, spread over processes") << slowToDraw() << "15"
                                                        << "1200";
    }
    void timeBudget()
    {
        QFETCH(QString, slowPage);
        QFETCH(QString, threads);
        QFETCH(QString, dpi);
        const QString input = saved("slow.xps", threePagesSecond(slowPage));
        QVERIFY(!input.isEmpty());
        QElapsedTimer timer;
        timer.start();
        const RunResult run = runConverter(
            {input, m_out, "-d", dpi, "-i", "p", "-j", threads, "--page-timeout", "1"}, 60000);
        QVERIFY2(run.finished, "xps2img did not end");
        QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        const QString stopped = QStringLiteral("xps2img: %1: page 2: stopped after 1 s").arg(input);
        QVERIFY2(run.errLines.contains(stopped), qPrintable(run.errLines.join('\n')));
        for (const QString& line : run.errLines)
            QVERIFY2(line.contains(": page 2: "), qPrintable(line));
        QCOMPARE(entries(m_out), QStringList({"p1.jpeg", "p3.jpeg"}));
    }

    // A page still stuck inside MuPDF when its time is up is killed with its
    // render process: the pages and documents after it are converted by a
    // fresh one, and the stuck work burns no CPU once its time is up.
    void stuckPageIsKilled()
    {
        const QString slow = m_dir.filePath("slow.xps");
        const QString after = m_dir.filePath("after.xps");
        QFile file(slow);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(threePagesSecond(slowToRead(40000)));
        file.close();
        QFile good(after);
        QVERIFY(good.open(QIODevice::WriteOnly | QIODevice::Truncate));
        good.write(onePage(filledRect(10, 10, 70, 70, kRed)));
        good.close();
        struct rusage before {};
        ::getrusage(RUSAGE_CHILDREN, &before);
        const RunResult run = runConverter(
            {"-o", m_out, "-d", "30", "-j", "1", "--page-timeout", "1", slow, after}, 60000);
        struct rusage used {};
        ::getrusage(RUSAGE_CHILDREN, &used);
        QVERIFY2(run.finished, "xps2img did not end");
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errLines.contains(
                     QStringLiteral("xps2img: %1: page 2: stopped after 1 s").arg(slow)),
                 qPrintable(run.errLines.join('\n')));
        QCOMPARE(entries(m_out), QStringList({"after-1.jpeg", "slow-1.jpeg", "slow-3.jpeg"}));
        // The stuck page had its second and the grace of SIGTERM at most; the
        // other pages take a fraction of one.
        const double cpu = double(used.ru_utime.tv_sec - before.ru_utime.tv_sec) +
                           double(used.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6;
        QVERIFY2(cpu < 6.0, qPrintable(QString::number(cpu)));
    }

    // Nesting MuPDF does not recurse on is not refused: each page is drawn,
    // pixel for pixel, as mutool draws it.
    void drawnAsMutoolDraws_data()
    {
        QTest::addColumn<QString>("body");
        const QString link = QStringLiteral(
            "<Canvas.OpacityMask><VisualBrush Viewbox=\"0,0,96,96\" Viewport=\"0,0,96,96\" "
            "ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"><VisualBrush.Visual>");
        const QString end =
            QStringLiteral("</VisualBrush.Visual></VisualBrush></Canvas.OpacityMask>");
        QTest::newRow("an opacity mask chain 2102 deep")
            << path(kSquare) + "<Canvas>" + link.repeated(700) + path(kSquare) + end.repeated(700) +
                   path(kSquare) + "</Canvas>";
        QTest::newRow("a Fallback's canvases 1500 deep")
            << path(kSquare) + "<AlternateContent><Choice Requires=\"v9\">" +
                   QString("<Canvas>").repeated(1500) + QString("</Canvas>").repeated(1500) +
                   "</Choice><Fallback>" + filledRect(50, 50, 20, 20, "#FF0000FF") +
                   "</Fallback></AlternateContent>";
    }
    void drawnAsMutoolDraws()
    {
        QFETCH(QString, body);
        const QString input = saved("nested.xps", onePage(body));
        QVERIFY(!input.isEmpty());
        const QString reference = m_dir.filePath("mutool.png");
        QProcess mutool;
        mutool.start("mutool", {"draw", "-q", "-r", "96", "-o", reference, input});
        QVERIFY2(mutool.waitForFinished(60000) && mutool.exitCode() == 0,
                 "mutool draw failed (scripts/install-deps.sh installs mupdf-tools)");
        const RunResult run = runConverter({input, m_out, "-f", "png", "-d", "96", "-i", "p"});
        QVERIFY2(run.errLines.isEmpty(), qPrintable(run.errLines.join('\n')));
        QCOMPARE(run.exitCode, 0);
        const QImage expected = QImage(reference).convertToFormat(QImage::Format_RGB32);
        const QImage got = QImage(m_out + "/p1.png").convertToFormat(QImage::Format_RGB32);
        QCOMPARE(got.size(), expected.size());
        QVERIFY(isRed(got.pixelColor(45, 45)));
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x)
                QVERIFY2(got.pixel(x, y) == expected.pixel(x, y),
                         qPrintable(QString("%1,%2").arg(x).arg(y)));
    }

    void faults_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message"); // in some line of stderr; empty: no line at all
        QTest::addColumn<QString>("probes");  // "x,y=colour;…" on page 1, when it is written
        QFile font(kFont);
        const QByteArray fontData = font.open(QIODevice::ReadOnly) ? font.readAll() : QByteArray();
        const QList<ZipEntry> withFont = {{"/Resources/f.ttf", fontData}};
        const QString drawn = "45,45=red;90,90=white";
        const QString mended = "page 1: warning: mended: ";

        // Path data whose last command is short of numbers: drawn as far as it goes.
        QTest::newRow("Data: curve short of numbers")
            << onePage(path(kSquare + " M0,0 C1,2")) << 0 << mended << drawn;
        QTest::newRow("Data: quadratic short of numbers")
            << onePage(path(kSquare + " M0,0 Q1")) << 0 << mended << drawn;
        QTest::newRow("Data: arc short of numbers")
            << onePage(path(kSquare + " M0,0 A5,5 0 0 1")) << 0 << mended << drawn;
        QTest::newRow("Data: a number after Z")
            << onePage(path(kSquare + " 5")) << 0 << mended << drawn;
        QTest::newRow("Data: non-ASCII letter in a number")
            << onePage(path(kSquare + " L 10,1é0")) << 0 << mended << drawn;
        QTest::newRow("Clip short of numbers")
            << onePage("<Canvas Clip=\"M 0,0 L 96,0 96,48 0,48 Z M0,0 C1,2\">" +
                       filledRect(0, 0, 96, 96, kRed) + "</Canvas>")
            << 0 << mended << "48,20=red;48,80=white";
        QTest::newRow("Figures short of numbers")
            << onePage(geometry("").replace("<PathGeometry>",
                                            "<PathGeometry Figures=\"" + kSquare + " L 5\">"))
            << 0 << mended << drawn;
        // A part that is no page is named as it is spelt in the package.
        QTest::newRow("remote dictionary: figures short of numbers")
            << remoteDictionaryPage("Resources/Shapes.Dict") << 0
            << ": warning: Resources/Shapes.Dict: mended: " << drawn;
        // Rotation angles MuPDF cannot reduce.
        QTest::newRow("Data: arc rotated 1e10")
            << onePage(path("M 10,10 L 80,10 80,80 A 8,8 1e10 0 1 10,80 Z")) << 0 << mended
            << drawn;
        QTest::newRow("ArcSegment rotated inf")
            << onePage(figure("<PolyLineSegment Points=\"80,10 80,80\"/><ArcSegment "
                              "Point=\"10,80\" Size=\"8,8\" RotationAngle=\"inf\" "
                              "IsLargeArc=\"false\" SweepDirection=\"Clockwise\"/>"))
            << 0 << mended << drawn;
        // Segment points MuPDF loops on or dereferences a null pointer for.
        QTest::newRow("Points: a letter")
            << onePage(figure("<PolyLineSegment Points=\"80,10 80,80 10,80 x\"/>")) << 0 << mended
            << drawn;
        QTest::newRow("Points: a comma and a space at the end (SIGSEGV)")
            << onePage(figure("<PolyLineSegment Points=\"80,10 80,80 10,80, \"/>")) << 0 << mended
            << drawn;
        QTest::newRow("Points: a space alone (SIGSEGV)")
            << onePage(filledRect(10, 10, 70, 70, kRed) + figure("<PolyLineSegment Points=\" \"/>"))
            << 0 << mended << drawn;
        // Glyph indices MuPDF's parser stands still on while it adds glyphs.
        for (const char* indices : {"x", "-5", "inf"})
            QTest::newRow(qPrintable(QString("Indices=\"%1\"").arg(indices)))
                << onePage(glyphs(indices), withFont) << 0 << mended << "18,60=dark";
        // A line of running text as long as a book's page is many: nothing to
        // mend, read once.
        QTest::newRow("Indices of 100000 clusters")
            << onePage(glyphs(QString("(1:1)36;").repeated(100000)), withFont) << 0 << ""
            << "18,60=dark";
        // Gradients of millions of repetitions: drawn as their average.
        QTest::newRow("LinearGradientBrush Reflect 0.0001 long")
            << onePage(gradient("LinearGradientBrush", "StartPoint=\"0,0\" EndPoint=\"0.0001,0\"",
                                "Reflect"))
            << 0 << mended << "48,48=purple;5,90=purple";
        QTest::newRow("LinearGradientBrush Repeat 0.0001 long")
            << onePage(gradient("LinearGradientBrush", "StartPoint=\"0,0\" EndPoint=\"0,0.0001\"",
                                "Repeat"))
            << 0 << mended << "48,48=purple";
        QTest::newRow("RadialGradientBrush Repeat, radius 0.0001")
            << onePage(gradient("RadialGradientBrush",
                                "Center=\"48,48\" GradientOrigin=\"48,48\" RadiusX=\"0.0001\" "
                                "RadiusY=\"0.0001\"",
                                "Repeat"))
            << 0 << mended << "48,48=purple";
        // Nesting MuPDF's recursive walks overflow the stack on.
        const QString deep = "cannot open the document: %1 nests its elements more than 1000 deep";
        for (int depth : {7500, 100000}) {
            QTest::newRow(qPrintable(QString("FixedDocument %1 deep").arg(depth)))
                << deepFrame("Documents/1/FixedDocument.fdoc", depth) << 3
                << deep.arg("Documents/1/FixedDocument.fdoc") << "";
            QTest::newRow(qPrintable(QString("_rels/.rels %1 deep").arg(depth)))
                << deepFrame("_rels/.rels", depth) << 3 << deep.arg("_rels/.rels") << "";
        }
        // Parts MuPDF does not walk are not read: nothing to say, the page is drawn.
        {
            XpsWriter writer;
            writer.addDocument({Page{96, 96, path(kSquare)}});
            writer.overridePart("[Content_Types].xml",
                                nested("<Types>", "</Types>", 7500, QByteArray()));
            QTest::newRow("[Content_Types].xml 7500 deep") << writer.package() << 0 << "" << drawn;
        }
        QTest::newRow("a page's _rels 7500 deep")
            << onePage(path(kSquare),
                       {{"/Documents/1/Pages/_rels/1.fpage.rels",
                         "<Relationships>" + nested("<a>", "</a>", 7500, "") + "</Relationships>"}})
            << 0 << "" << drawn;
        // Nesting where MuPDF does not recurse: it skips an element it does
        // not know with all it holds, and draws the page.
        QTest::newRow("5000 canvases inside an element MuPDF skips")
            << onePage(path(kSquare) + "<Unknown>" +
                       QString::fromUtf8(nested("<Canvas>", "</Canvas>", 5000, "")) + "</Unknown>")
            << 0 << "" << drawn;
        // Parts found by reference, as MuPDF finds them, whatever their names.
        QTest::newRow("a FixedDocument named doc.bin, 8000 deep (SIGSEGV)")
            << renamed("doc.bin", documentOf("p.fpage", 8000), "p.fpage", pageMarkup(path(kSquare)))
            << 3 << deep.arg("doc.bin") << "";
        QTest::newRow("a page named p.bin: curve short of numbers")
            << renamed("d.fdoc", documentOf("p.bin"), "p.bin",
                       pageMarkup(path(kSquare + " M0,0 C1,2")))
            << 0 << mended << drawn;
        QTest::newRow("a resource dictionary named r.bin: figures short of numbers")
            << remoteDictionaryPage("Resources/r.bin") << 0
            << ": warning: Resources/r.bin: mended: " << drawn;
        // Markup as MuPDF reads it: a page left unclosed is still its page.
        QTest::newRow("a page missing its closing tags: curve short of numbers")
            << renamed("d.fdoc", documentOf("p.fpage"), "p.fpage",
                       pageMarkup("<Canvas>" + path(kSquare + " M0,0 C1,2").remove("/>") + ">")
                           .replace("</FixedPage>", ""))
            << 0 << mended << drawn;
        // Every rule on its own attribute.
        QTest::newRow("bad Data and bad Clip on one path")
            << onePage(QStringLiteral("<Path Fill=\"%1\" Clip=\"M 0,0 L 96,0 96,96 0,96 Z M0,0 "
                                      "C1,2\" Data=\"%2 M0,0 C1,2\"/>")
                           .arg(kRed, kSquare))
            << 0 << mended << drawn;
        // An empty path bounds nothing; MuPDF's gradient fills it without end.
        for (const char* data : {"", "M 5,5", "-1"})
            QTest::newRow(
                qPrintable(QString("Reflect gradient on the empty path \"%1\"").arg(data)))
                << onePage(path(kSquare) + emptyPathGradient(data)) << 0 << mended << drawn;
        // A page nested that deep fails alone; the other pages are written.
        for (int depth : {7500, 100000})
            QTest::newRow(qPrintable(QString("page 2 of 3, %1 deep").arg(depth)))
                << threePagesSecond(QString::fromUtf8(nested(
                       "<Canvas>", "</Canvas>", depth, filledRect(10, 10, 70, 70, kRed).toUtf8())))
                << 1
                << "page 2: cannot read the page: its markup nests its elements more than 1000 deep"
                << "";
        // A damaged entry fails its own page, as it did before the package was
        // read here.
        QTest::newRow("page 2 of 3 cannot be inflated")
            << damagedSecondPage() << 1 << "page 2: cannot load the page"
            << "";
        QTest::newRow("a document named by the root alone") << rootAsDocument() << 0 << "" << drawn;
        // A healthy page has nothing to mend and nothing to say.
        QTest::newRow("healthy") << onePage(path(kSquare)) << 0 << "" << drawn;
    }
    void faults()
    {
        QFETCH(QByteArray, package);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QFETCH(QString, probes);
        if (QTest::currentDataTag() && QString(QTest::currentDataTag()).startsWith("Indices") &&
            !QFile::exists(kFont))
            QSKIP("fonts-dejavu-core is not installed");
        const QString input = saved("in.xps", package);
        QVERIFY(!input.isEmpty());

        const RunResult run = runConverter({input, m_out, "-d", "96", "-i", "p"}, 60000);
        QVERIFY2(run.finished, "xps2img did not end");
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, exitCode);
        if (message.isEmpty()) {
            QVERIFY2(run.errLines.isEmpty(), qPrintable(run.errLines.join('\n')));
        } else {
            bool found = false;
            for (const QString& line : run.errLines)
                found = found || line.contains(message);
            QVERIFY2(found, qPrintable(run.errLines.join('\n')));
        }
        if (exitCode == 3) {
            QCOMPARE(run.errLines.size(), 1);
            QCOMPARE(entries(m_out), QStringList());
            return;
        }
        if (exitCode == 1) { // page 2 failed alone
            QVERIFY2(run.errLines.size() == 1, qPrintable(run.errLines.join('\n')));
            QCOMPARE(entries(m_out), QStringList({"p1.jpeg", "p3.jpeg"}));
            return;
        }
        QCOMPARE(entries(m_out), QStringList({"p1.jpeg"}));
        const QImage image(m_out + "/p1.jpeg");
        QCOMPARE(image.size(), QSize(96, 96));
        for (const QString& probe : probes.split(';', Qt::SkipEmptyParts)) {
            const QStringList parts = probe.split('=');
            const QStringList xy = parts[0].split(',');
            const QColor c = image.pixelColor(xy[0].toInt(), xy[1].toInt());
            if (parts[1] == "dark") { // some ink of the glyphs
                bool ink = false;
                for (int y = 0; y < image.height() && !ink; ++y)
                    for (int x = 0; x < image.width() && !ink; ++x)
                        ink = image.pixelColor(x, y).lightness() < 80;
                QVERIFY(ink);
                continue;
            }
            QVERIFY2(matches(c, parts[1]), qPrintable(probe + " is " + c.name()));
        }
    }
};

QTEST_GUILESS_MAIN(TestXps2imgHostile)
#include "tst_xps2img_hostile.moc"
