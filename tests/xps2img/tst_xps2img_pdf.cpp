// xps2img -f pdf end to end: the PDF checked with its peers' tools, qpdf
// (structure, links, outline), pdfinfo (pages, sizes, metadata), pdftotext
// (text) and mutool (what MuPDF reads of the XPS page). Long because each of
// links, outline, metadata, failed pages and page sizes needs a fixture.
#include "CommandLine.h"
#include "ConverterRun.h"
#include "Corpus.h"
#include "FullDisk.h"
#include "TestFiles.h"
#include "XpsWriter.h"
#include "output/PdfMetadata.h"
#include "output/PdfText.h"
#include "render/PdfOutput.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <algorithm>

using namespace xpstest;

namespace {

// From Debian's fonts-dejavu-core.
const QString kFontPath = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
// The package part that the font is added under. glyphs() writes the same name as FontUri, so a
// test that draws text has to add the font with addPart(kFontPart, ...) first.
const QString kFontPart = QStringLiteral("/Resources/f.ttf");

// What a finished tool left behind. exitCode stays -1 when the tool could not start, ran out of
// time or crashed, so a comparison with 0 fails in each of those cases.
struct ToolRun {
    int exitCode = -1;
    QByteArray out;
};

ToolRun runTool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    ToolRun run;
    // A reader that is not there would look like a PDF with no text or no pages.
    if (!process.waitForStarted())
        qFatal("%s could not be started (%s): is it installed?", qPrintable(program),
               qPrintable(process.errorString()));
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    return run;
}

// One line of text at 24 units, with its baseline starting at x, y in XPS units of 1/96 inch. The
// text goes into the attribute as it is, so a caller must not pass a bare &, < or quotation mark.
// It is the last arg(), so a "%1" inside it is not taken for a placeholder.
QString glyphs(double x, double y, const QString& text)
{
    return QStringLiteral("<Glyphs Fill=\"#FF000000\" FontUri=\"%1\" FontRenderingEmSize=\"24\" "
                          "OriginX=\"%2\" OriginY=\"%3\" UnicodeString=\"%4\"/>")
        .arg(kFontPart)
        .arg(x)
        .arg(y)
        .arg(text);
}

// Each page's size in points, as pdfinfo reads it.
QList<QSizeF> pageSizes(const QString& pdf)
{
    // With -f and -l pdfinfo prints a numbered size line for each page instead of a single one for
    // the document. It stops at the last page, so 100000 simply means to the end.
    const ToolRun info = runTool("pdfinfo", {"-f", "1", "-l", "100000", pdf});
    QList<QSizeF> sizes;
    static const QRegularExpression line(
        QStringLiteral("^Page +\\d+ size: +([0-9.]+) x ([0-9.]+) pts"),
        QRegularExpression::MultilineOption);
    // Matches come in the order printed, so index 0 is page 1. If pdfinfo fails the list is empty,
    // and the callers' comparison of page counts catches it.
    auto match = line.globalMatch(QString::fromUtf8(info.out));
    while (match.hasNext()) {
        const auto found = match.next();
        sizes.append({found.captured(1).toDouble(), found.captured(2).toDouble()});
    }
    return sizes;
}

// pdfinfo prints sizes with six significant digits.
bool samePoints(double printed, double expected)
{
    // The relative part covers rounding in the sixth digit, the fixed part small values. A height
    // of 300.25 units is 225.1875 pt and is printed with three decimals, off by 0.0005; the
    // tolerance there is 5e-6 × 225.1875 + 0.0005, about 0.0016.
    return std::abs(printed - expected) <= 5e-6 * std::max(1.0, std::abs(expected)) + 5e-4;
}

QJsonObject qpdfJson(const QString& pdf)
{
    // Output that is not JSON gives an empty object. Lookups in it yield empty arrays and strings,
    // so a failed qpdf run appears as a wrong count or value in the test.
    return QJsonDocument::fromJson(runTool("qpdf", {"--json", pdf}).out).object();
}

// An object of qpdf's JSON ("12 0 R"), resolved.
QJsonObject objectOf(const QJsonObject& json, const QString& reference)
{
    // The "qpdf" array also has an element that describes the file, hence the search through its
    // elements for the key "obj:12 0 R". References inside the result stay strings; links()
    // resolves each annotation with another call.
    for (const QJsonValue& part : json.value("qpdf").toArray()) {
        const QJsonValue object = part.toObject().value("obj:" + reference);
        if (object.isObject())
            return object.toObject().value("value").toObject();
    }
    return {};
}

// The trailer dictionary of qpdf's JSON.
QJsonObject trailerOf(const QJsonObject& json)
{
    for (const QJsonValue& part : json.value("qpdf").toArray()) {
        const QJsonValue trailer = part.toObject().value("trailer");
        if (trailer.isObject())
            return trailer.toObject().value("value").toObject();
    }
    return {};
}

QStringList pageObjects(const QJsonObject& json)
{
    // The references are in page order, so objects[0] belongs to page 1. links() compares a link's
    // destination with them to tell which page it leads to.
    QStringList objects;
    for (const QJsonValue& page : json.value("pages").toArray())
        objects.append(page.toObject().value("object").toString());
    return objects;
}

QString pageText(const QString& pdf, int page)
{
    // Pages count from 1. The "-" sends the text to standard output, and simplified() turns line
    // ends into single spaces and drops the form feed after the page, so a page without text gives
    // an empty string.
    const QString number = QString::number(page);
    return QString::fromUtf8(runTool("pdftotext", {"-f", number, "-l", number, pdf, "-"}).out)
        .simplified();
}

// Text as a search finds it: without the white space and the invisible
// direction marks pdftotext puts around right-to-left runs.
QString searchable(const QString& text)
{
    // Other_Format also covers soft hyphens and zero-width joiners. Both sides of a comparison
    // therefore have to go through this function, as the words and the extracted text do in
    // corpus().
    QString out;
    for (const QChar c : text)
        if (!c.isSpace() && c.category() != QChar::Other_Format)
            out += c;
    return out;
}

// The words of text that are found in found, each occurrence used once,
// longer words first so that a short word does not take a long one's place.
int wordsFound(const QString& text, QString found)
{
    // A word made up of nothing but direction marks is empty after searchable() and is left out.
    // wordCount() applies the same rule, so the two numbers can be divided by each other.
    QStringList words;
    for (const QString& word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        if (const QString kept = searchable(word); !kept.isEmpty())
            words.append(kept);
    // With "cata" as the extracted text and the words "a" and "cat", taking "a" first would break
    // up "cat" and count 1. Longest first finds "cat", then the remaining "a", and counts 2.
    std::sort(words.begin(), words.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    int count = 0;
    for (const QString& word : words) {
        const qsizetype at = found.indexOf(word);
        if (at < 0)
            continue;
        // The match is overwritten with a null character and not just removed, because the text on
        // either side would join into words that were not there: taking "bc" out of "abcd" would
        // leave "ad". found is a copy, so the caller's text is unchanged.
        found.replace(at, word.size(), QChar(0));
        ++count;
    }
    return count;
}

int wordCount(const QString& text)
{
    // A repeated word counts each time it occurs, just as wordsFound() needs one occurrence in the
    // PDF for each.
    int count = 0;
    for (const QString& word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        if (!searchable(word).isEmpty())
            ++count;
    return count;
}

// A square of random colours as PNG, which deflate cannot make smaller.
QByteArray noisePng(int side)
{
    // The fixed seed gives the same picture in each run, so the size of the PNG does not vary
    // either. The top byte of a pixel is unused in Format_RGB32 and is set to FF.
    QImage noise(side, side, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            noise.setPixel(x, y, random.generate() | 0xFF000000u);
    // The buffer writes straight into png. An empty array tells the caller that the image could
    // not be made, which it has to check before using it.
    QByteArray png;
    QBuffer buffer(&png);
    return buffer.open(QIODevice::WriteOnly) && noise.save(&buffer, "PNG") ? png : QByteArray();
}

// The core properties as Office and the XPS printer write them.
QByteArray coreProperties(const QString& title, const QString& created)
{
    // The author, subject, keywords and modified date are fixed here and metadata() expects the
    // same values, so both must be changed together. Title and date are inserted without escaping.
    // The two-argument arg() fills both in one pass, so a "%2" in the title would stay as it is.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<cp:coreProperties "
                          "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
                          "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                          "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
                          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                          "<dc:title>%1</dc:title><dc:creator>Zoë Ångström</dc:creator>"
                          "<dc:subject>Quarterly &amp; yearly</dc:subject>"
                          "<cp:keywords>sales; Q3</cp:keywords>"
                          "<dcterms:created xsi:type=\"dcterms:W3CDTF\">%2</dcterms:created>"
                          "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2015-03-01T10:00:00+01:00"
                          "</dcterms:modified></cp:coreProperties>")
        .arg(title, created)
        .toUtf8();
}

// The text of an XMP property (the first rdf:li inside it, or its own text).
QString xmpValue(const QByteArray& xmp, const QString& name)
{
    // Names are compared with their prefix, so "dc:title" is found only if the XMP uses the prefix
    // dc. A property written as an attribute is not found. Missing properties and broken XML
    // before the property both give an empty string, since atEnd() is also true after a parse
    // error.
    QXmlStreamReader reader(xmp);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.qualifiedName() == name) {
            QString text;
            // The loop starts on the start tag itself and runs to the end tag of the same name,
            // passing through containers such as rdf:Alt and rdf:li on the way.
            while (!reader.atEnd() && !(reader.tokenType() == QXmlStreamReader::EndElement &&
                                        reader.qualifiedName() == name)) {
                // Text from every nested level is joined, including the indentation between tags,
                // which trimmed() then cuts off at both ends. The reader has already resolved
                // entities, so "&amp;" arrives as "&".
                if (reader.readNext() == QXmlStreamReader::Characters)
                    text += reader.text();
            }
            return text.trimmed();
        }
    }
    return {};
}

} // namespace

class TestXps2imgPdf : public ConverterTest {
    Q_OBJECT

    QByteArray font()
    {
        // An empty result stands for a font that is not installed. The tests that need text then
        // skip instead of failing.
        if (!QFile::exists(kFontPath))
            return {};
        return contentOf(kFontPath);
    }

    // The package converted to OUTDIR/doc.pdf: the run, and the PDF's path.
    RunResult convert(const XpsWriter& writer, const QStringList& options = {})
    {
        // The input is named doc.xps each time, which is what makes the result doc.pdf.
        const QString input = fixture(QStringLiteral("doc.xps"), writer.package());
        return runConverter(QStringList{"-f", "pdf", "--no-progress"} + options +
                            QStringList{input, m_out});
    }
    // Holds for a run of convert() without -i, which would change the name.
    QString pdf() const { return m_out + "/doc.pdf"; }

    // Over the corpus: the words MuPDF reads from the pages, and those of
    // them pdftotext finds in the PDF.
    int m_corpusWords = 0;
    // One test object serves all data rows, so the sums grow from row to row; init() must not
    // reset them.
    int m_corpusFound = 0;

private slots:
    // Qt Test calls this before each data row, not just once for each function, and does not run
    // the row if the check fails.
    void init() { QVERIFY(startFresh()); }

    void corpus_data()
    {
        // The folder is part of the row's name, which keeps files of the same name in "real" and
        // "generated" apart in the log.
        QTest::addColumn<QString>("path");
        for (const QString& folder : {QStringLiteral("real"), QStringLiteral("generated")})
            for (const QString& path : corpusDocuments(folder))
                QTest::newRow(qPrintable(folder + "/" + QFileInfo(path).fileName())) << path;
    }

    // Every document of the corpus: a PDF qpdf finds no error in, the
    // package's pages at MuPDF's sizes, and the words of its text.
    void corpus()
    {
        QFETCH(QString, path);
        const RunResult run = runConverter({"-f", "pdf", "--no-progress", "-o", m_out, path});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        // completeBaseName() cuts off the last extension alone: "report.final.xps" becomes
        // "report.final.pdf".
        const QString output = m_out + "/" + QFileInfo(path).completeBaseName() + ".pdf";
        // qpdf exits with a code other than 0 for warnings as well as for errors, so this also
        // refuses a file that qpdf could read after repairing it.
        const ToolRun check = runTool("qpdf", {"--check", output});
        QVERIFY2(check.exitCode == 0, check.out.constData());

        // MuPDF's own page sizes are in whole XPS units: within one unit.
        const ToolRun pages = runTool("mutool", {"draw", "-q", "-F", "stext", path});
        static const QRegularExpression box(
            QStringLiteral("<page id=\"[^\"]*\" width=\"([0-9.]+)\" height=\"([0-9.]+)\""));
        QList<QSizeF> expected;
        auto match = box.globalMatch(QString::fromUtf8(pages.out));
        while (match.hasNext()) {
            const auto found = match.next();
            expected.append({found.captured(1).toDouble(), found.captured(2).toDouble()});
        }
        const QList<QSizeF> sizes = pageSizes(output);
        // Has to come before the loop, which uses the index of one list for the other. A failed
        // QCOMPARE leaves the function.
        QCOMPARE(sizes.size(), expected.size());
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            // One XPS unit is 72 / 96 = 0.75 pt. A width of 793.7 units is 595.275 pt; cut to 793
            // units it is 594.75 pt, which differs by 0.525 and still passes.
            QVERIFY2(std::abs(sizes[i].width() - expected[i].width()) < 0.75 &&
                         std::abs(sizes[i].height() - expected[i].height()) < 0.75,
                     qPrintable(QStringLiteral("page %1").arg(i + 1)));
        }

        // The text MuPDF reads from the XPS pages (their UnicodeStrings, as
        // drawn), against what pdftotext finds in the PDF.
        const QString reference =
            QString::fromUtf8(runTool("mutool", {"draw", "-q", "-F", "txt", path}).out);
        // The PDF's text loses its white space here, while the reference keeps it, because
        // wordsFound() and wordCount() split the reference into words at the white space.
        const QString found =
            searchable(QString::fromUtf8(runTool("pdftotext", {output, "-"}).out));
        // This document draws one glyph for different characters in
        // different places; a PDF font has one text per glyph.
        if (QFileInfo(path).fileName() == QLatin1String("pdfsharp-ClusterMap.xps"))
            return;
        // Reached only by rows that passed the checks above. A document that failed adds nothing
        // to either sum, so it does not lower the share as well.
        m_corpusWords += wordCount(reference);
        m_corpusFound += wordsFound(reference, found);
    }

    // After the corpus rows: at least 97 % of the words over all of it.
    void corpusWords()
    {
        // Also keeps the division below from dividing by zero. Run alone, without corpus() before
        // it, this function fails here because both sums are still 0.
        QVERIFY2(m_corpusWords > 0, "the corpus has no text");
        // The cast comes before the division; with two integers any share below 1 would become 0.
        const double share = double(m_corpusFound) / m_corpusWords;
        qInfo("pdftotext finds %d of the %d words MuPDF reads (%.1f %%)", m_corpusFound,
              m_corpusWords, 100 * share);
        QVERIFY2(
            share >= 0.97,
            qPrintable(QStringLiteral("%1 of %2 words").arg(m_corpusFound).arg(m_corpusWords)));
    }

    // Each page at the FixedPage's size, exactly: points = units × 72 / 96.
    void mixedPageSizes()
    {
        // The sizes have fractions so that rounding to whole units would be noticed: 793.7 units
        // are 595.275 pt, while 793 would give 594.75 and 794 would give 595.5, both far outside
        // what samePoints() allows.
        const QList<QSizeF> units = {{793.7, 1122.52}, {1056.3, 816.1}, {400.5, 300.25}};
        QList<Page> pages;
        for (const QSizeF& size : units)
            pages.append(
                Page{size.width(), size.height(), filledRect(10, 10, 50, 50, "#FF0000FF")});
        XpsWriter writer;
        writer.addDocument(pages.mid(0, 2));
        writer.addDocument(pages.mid(2)); // a second FixedDocument's page follows
        const RunResult run = convert(writer);
        // Compared before the exit code, so a failing run shows its messages and not just a
        // number.
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        const QList<QSizeF> sizes = pageSizes(pdf());
        QCOMPARE(sizes.size(), units.size());
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            QVERIFY2(samePoints(sizes[i].width(), units[i].width() * 72 / 96),
                     qPrintable(QString::number(sizes[i].width())));
            QVERIFY2(samePoints(sizes[i].height(), units[i].height() * 72 / 96),
                     qPrintable(QString::number(sizes[i].height())));
        }
    }

    // Text stays text: pdftotext reads the words, in reading order, from the
    // page they are on.
    void textIsText()
    {
        const QByteArray data = font();
        if (data.isEmpty())
            QSKIP("fonts-dejavu-core is not installed");
        XpsWriter writer;
        // Added under the name that glyphs() refers to; without this part the pages would have no
        // font to draw with.
        writer.addPart(kFontPart, data);
        writer.addDocument(
            {Page{816, 1056,
                  glyphs(96, 96, "First page, first line") + glyphs(96, 144, "second line")},
             Page{816, 1056, glyphs(96, 96, "Zweite Seite: Größe ✓")}});
        const RunResult run = convert(writer);
        QCOMPARE(run.exitCode, 0);
        // The two lines are 48 units apart on the page. pageText() has turned the line end between
        // them into a space.
        QCOMPARE(pageText(pdf(), 1), QStringLiteral("First page, first line second line"));
        QCOMPARE(pageText(pdf(), 2), QStringLiteral("Zweite Seite: Größe ✓"));
        // Embedded, a subset ("ABCDEF+" in front of its name), with ToUnicode.
        const ToolRun fonts = runTool("pdffonts", {pdf()});
        // The three "yes" are pdffonts' columns for embedded, subset and ToUnicode, in that order.
        static const QRegularExpression subset(QStringLiteral(
            "\\n[A-Z]{6}\\+DejaVu Sans Book +CID TrueType +Identity-H +yes yes yes"));
        QVERIFY2(subset.match(QString::fromUtf8(fonts.out)).hasMatch(), fonts.out);
        // The subset draws as the whole font: poppler draws the pages as it
        // draws mutool's PDF of the same package, whose font is whole.
        const QString whole = m_out + "/whole.pdf";
        // doc.xps is the file convert() has just written, so both PDFs come from the same package
        // and can be compared pixel by pixel.
        QCOMPARE(runTool("mutool", {"convert", "-o", whole, m_dir.filePath("doc.xps")}).exitCode,
                 0);
        // The PDF's path also serves as the start of the image names, giving "doc.pdf-1.png".
        // pdftoppm pads page numbers to the width of the last one, so the names below hold for
        // fewer than ten pages. At 50 dpi a page of 816 × 1056 units is 425 × 550 pixels.
        for (const QString& name : {pdf(), whole})
            QCOMPARE(runTool("pdftoppm", {"-r", "50", "-png", name, name}).exitCode, 0);
        for (const char* page : {"-1.png", "-2.png"}) {
            // Two images that both failed to load are equal, so the comparison alone would pass
            // with no picture at all.
            const QImage drawn(pdf() + page);
            QVERIFY(!drawn.isNull());
            QCOMPARE(drawn, QImage(whole + page));
        }
    }

    void links_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("internal"); // the link to page 2 is there
        // The flag says whether a second link is expected beside the web address, which both rows
        // keep.
        QTest::newRow("every page") << QStringList() << true;
        // Page 2 is not in the PDF: the link to it goes, the address stays.
        QTest::newRow("-p 1") << QStringList{"-p", "1"} << false;
    }

    // FixedPage.NavigateUri: an address, or a page of the document.
    void links()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, internal);
        XpsWriter writer;
        const QString page1 =
            QStringLiteral("<Path Fill=\"#FF0000FF\" Data=\"M 96,96 L 288,96 288,192 96,192 Z\" "
                           "FixedPage.NavigateUri=\"https://example.org/a?b=1\"/>"
                           "<Path Fill=\"#FF00FF00\" Data=\"M 96,480 L 192,480 192,576 96,576 Z\" "
                           "FixedPage.NavigateUri=\"../FixedDocument.fdoc#Second\"/>");
        writer.addDocument(
            {Page{816, 1056, page1}, Page{816, 1056, filledRect(10, 10, 10, 10, "#FF000000")}});
        // Document and page count from 0 here: the first document, its second page. The name has
        // to match the "#Second" in page1, as it is what ties the link to the page.
        writer.setLinkTarget(0, 1, QStringLiteral("Second"));
        const RunResult run = convert(writer, options);
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);

        const QJsonObject json = qpdfJson(pdf());
        const QStringList pages = pageObjects(json);
        // Reads /Annots as an array written directly in the page's dictionary. Its elements are
        // references, which the loop resolves one by one.
        const QJsonArray annotations = objectOf(json, pages.value(0)).value("/Annots").toArray();
        QCOMPARE(annotations.size(), internal ? 2 : 1);
        bool sawAddress = false, sawPage = false;
        for (const QJsonValue& reference : annotations) {
            const QJsonObject link = objectOf(json, reference.toString());
            QCOMPARE(link.value("/Subtype").toString(), QStringLiteral("/Link"));
            QList<double> rect;
            for (const QJsonValue& v : link.value("/Rect").toArray())
                rect.append(v.toDouble());
            // Makes sure there are four numbers before they are read by index below.
            QCOMPARE(rect.size(), 4);
            if (link.contains("/A")) {
                const QJsonObject action = link.value("/A").toObject();
                QCOMPARE(action.value("/S").toString(), QStringLiteral("/URI"));
                // The "u:" is not part of the address: qpdf's JSON puts it in front of text
                // strings to tell them from binary ones and from names.
                QCOMPARE(action.value("/URI").toString(),
                         QStringLiteral("u:https://example.org/a?b=1"));
                // 96..288 × 96..192 units, from the top of a 792 pt page.
                const QList<double> expected = {72, 792 - 144, 216, 792 - 72};
                // PDF counts upwards from the bottom of the page, so the path's top edge at 96
                // units is 792 - 72 = 720 pt and its bottom edge 648 pt. The rectangle is lower
                // left, then upper right: 72, 648, 216, 720.
                for (int i = 0; i < 4; ++i)
                    QVERIFY2(std::abs(rect[i] - expected[i]) < 0.01,
                             qPrintable(QString::number(rect[i])));
                sawAddress = true;
            } else {
                // A destination starts with the page it leads to, as a reference, and the rest
                // says where on the page. pages[1] is the second page of the PDF.
                const QJsonArray destination = link.value("/Dest").toArray();
                QCOMPARE(destination.at(0).toString(), pages.value(1));
                sawPage = true;
            }
        }
        // The number of links alone would not show two of the same kind, so each kind is recorded
        // when it is seen.
        QVERIFY(sawAddress);
        QCOMPARE(sawPage, internal);
    }

    // The DocumentStructure's outline, its levels and its pages.
    void outline()
    {
        XpsWriter writer;
        const Page page{816, 1056, filledRect(10, 10, 10, 10, "#FF000000")};
        writer.addDocument({page, page, page});
        for (int i = 0; i < 3; ++i)
            writer.setLinkTarget(0, i, QStringLiteral("P%1").arg(i + 1));
        writer.setDocumentStructure(
            0, "<DocumentStructure "
               "xmlns=\"http://schemas.microsoft.com/xps/2005/06/documentstructure\">"
               "<DocumentStructure.Outline><DocumentOutline xml:lang=\"en-US\">"
               "<OutlineEntry OutlineLevel=\"1\" OutlineTarget=\"../FixedDocument.fdoc#P1\" "
               "Description=\"Einführung\"/>"
               "<OutlineEntry OutlineLevel=\"2\" OutlineTarget=\"../FixedDocument.fdoc#P2\" "
               "Description=\"Details\"/>"
               "<OutlineEntry OutlineLevel=\"1\" OutlineTarget=\"../FixedDocument.fdoc#P3\" "
               "Description=\"Summary\"/>"
               "</DocumentOutline></DocumentStructure.Outline></DocumentStructure>");
        const RunResult run = convert(writer);
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        const QJsonObject json = qpdfJson(pdf());
        const QJsonArray outlines = json.value("outlines").toArray();
        QCOMPARE(outlines.size(), 2);
        // Entries with children are closed: /Count is minus their children,
        // and the outline's own counts only the entries it shows, the two at
        // the top (the PDF reference's rule; qpdf reads "open" from it).
        QCOMPARE(outlines.at(0).toObject().value("open").toBool(true), false);
        const QJsonObject catalog = objectOf(json, trailerOf(json).value("/Root").toString());
        const QJsonObject root = objectOf(json, catalog.value("/Outlines").toString());
        QCOMPARE(root.value("/Count").toInt(), 2);
        const QJsonObject firstItem = objectOf(json, root.value("/First").toString());
        QCOMPARE(firstItem.value("/Count").toInt(), -1);
        const QJsonObject first = outlines.at(0).toObject();
        QCOMPARE(first.value("title").toString(), QStringLiteral("Einführung"));
        QCOMPARE(first.value("destpageposfrom1").toInt(), 1);
        const QJsonArray kids = first.value("kids").toArray();
        QCOMPARE(kids.size(), 1);
        QCOMPARE(kids.at(0).toObject().value("title").toString(), QStringLiteral("Details"));
        QCOMPARE(kids.at(0).toObject().value("destpageposfrom1").toInt(), 2);
        const QJsonObject last = outlines.at(1).toObject();
        QCOMPARE(last.value("title").toString(), QStringLiteral("Summary"));
        QCOMPARE(last.value("destpageposfrom1").toInt(), 3);
        QCOMPARE(last.value("kids").toArray().size(), 0);
    }

    // The core properties in the Info dictionary and in the XMP metadata.
    void metadata()
    {
        XpsWriter writer;
        writer.addDocument({Page{816, 1056, filledRect(10, 10, 10, 10, "#FF000000")}});
        // Title and created date come from here, the other expected values from coreProperties().
        // The umlauts check that text outside ASCII survives in both places.
        writer.setCoreProperties(coreProperties("Bericht über Äpfel", "2014-02-18T09:30:05Z"));
        const RunResult run = convert(writer);
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        const QString info = QString::fromUtf8(runTool("pdfinfo", {"-isodates", pdf()}).out);
        // Finds the line for one field and returns what follows the colon, without the padding. A
        // missing field gives an empty string, so the comparison fails. The name goes into the
        // pattern unescaped and must hold no special characters.
        auto field = [&info](const QString& name) {
            const QRegularExpression line("^" + name + ": +(.*)$",
                                          QRegularExpression::MultilineOption);
            return line.match(info).captured(1).trimmed();
        };
        QCOMPARE(field("Title"), QStringLiteral("Bericht über Äpfel"));
        QCOMPARE(field("Author"), QStringLiteral("Zoë Ångström"));
        QCOMPARE(field("Subject"), QStringLiteral("Quarterly & yearly"));
        QCOMPARE(field("Keywords"), QStringLiteral("sales; Q3"));
        QCOMPARE(field("CreationDate"), QStringLiteral("2014-02-18T09:30:05Z"));
        // pdfinfo leaves out the minutes of the time zone when they are zero; the XMP value below
        // has them.
        QCOMPARE(field("ModDate"), QStringLiteral("2015-03-01T10:00:00+01"));
        const QByteArray xmp = runTool("pdfinfo", {"-meta", pdf()}).out;
        QCOMPARE(xmpValue(xmp, "dc:title"), QStringLiteral("Bericht über Äpfel"));
        QCOMPARE(xmpValue(xmp, "dc:creator"), QStringLiteral("Zoë Ångström"));
        // The package's subject belongs in dc:description, because dc:subject in XMP is a list of
        // keywords. The keywords are therefore looked up as pdf:Keywords.
        QCOMPARE(xmpValue(xmp, "dc:description"), QStringLiteral("Quarterly & yearly"));
        QCOMPARE(xmpValue(xmp, "pdf:Keywords"), QStringLiteral("sales; Q3"));
        QCOMPARE(xmpValue(xmp, "xmp:CreateDate"), QStringLiteral("2014-02-18T09:30:05Z"));
        QCOMPARE(xmpValue(xmp, "xmp:ModifyDate"), QStringLiteral("2015-03-01T10:00:00+01:00"));
    }

    // W3CDTF dates as PDF and XMP write them; what is no date is left out.
    void dates_data()
    {
        QTest::addColumn<QString>("w3cdtf");
        QTest::addColumn<QString>("pdfDate"); // empty: no date
        QTest::addColumn<QString>("xmpDate");
        // The precision is kept: no month or day is made up for a year alone.
        QTest::newRow("year") << "2014"
                              << "D:2014"
                              << "2014";
        QTest::newRow("day") << "2014-02-18"
                             << "D:20140218"
                             << "2014-02-18";
        QTest::newRow("utc") << "2014-02-18T09:30:05Z"
                             << "D:20140218093005Z"
                             << "2014-02-18T09:30:05Z";
        // Neither output keeps the fraction of a second, so .25 is dropped.
        QTest::newRow("fraction") << "2014-02-18T09:30:05.25Z"
                                  << "D:20140218093005Z"
                                  << "2014-02-18T09:30:05Z";
        // Missing seconds become 00 in both forms. The time zone is written differently: -05'00'
        // in PDF, -05:00 in XMP.
        QTest::newRow("minutes only") << "2014-02-18T09:30-05:00"
                                      << "D:20140218093000-05'00'"
                                      << "2014-02-18T09:30:00-05:00";
        QTest::newRow("leap day") << "2016-02-29"
                                  << "D:20160229"
                                  << "2016-02-29";
        // The day is checked against its month and year: 29 February exists in 2016, but not in
        // 2015.
        QTest::newRow("no leap day") << "2015-02-29"
                                     << ""
                                     << "";
        QTest::newRow("month 13") << "2014-13-01"
                                  << ""
                                  << "";
        // Hours end at 23, so 24:00, which some date formats allow for midnight, is no date here.
        QTest::newRow("hour 24") << "2014-02-18T24:00Z"
                                 << ""
                                 << "";
        QTest::newRow("text") << "yesterday"
                              << ""
                              << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        // The whole string has to be a date; a valid beginning is not enough.
        QTest::newRow("trailing text") << "2014-02-18T09:30:05Zx"
                                       << ""
                                       << "";
    }

    void dates()
    {
        QFETCH(QString, w3cdtf);
        QFETCH(QString, pdfDate);
        QFETCH(QString, xmpDate);
        const std::optional<xps2img::MetadataDate> date =
            xps2img::convertDate(w3cdtf.toStdString());
        // An empty pdfDate column stands for no result at all. The function returns after this
        // check for such rows, as there is nothing to dereference.
        QCOMPARE(date.has_value(), !pdfDate.isEmpty());
        if (!date)
            return;
        QCOMPARE(QString::fromStdString(date->pdf), pdfDate);
        QCOMPARE(QString::fromStdString(date->xmp), xmpDate);
    }

    // The ToUnicode maps written: UTF-16 with surrogate pairs, a glyph for
    // several characters, at most 100 entries a block; and read back.
    void toUnicodeMaps()
    {
        // The three cases are a character beyond 16 bits, a ligature and a glyph number above 255.
        // U+1D44E less 0x10000 is 0xD44E; its upper bits give D835 and its lower ten bits DC4E.
        // Glyph 300 is written as 012C.
        xps2img::PdfFonts::Glyphs glyphs{{5, U"\U0001D44E"}, {7, U"ffi"}, {300, U"\u00E9"}};
        // Adds 150 glyphs to the three above. 153 entries do not fit in one block of 100, so a
        // block of 100 and one of 53 are expected.
        for (int glyph = 1000; glyph < 1150; ++glyph)
            glyphs[glyph] = std::u32string(1, char32_t(glyph));
        const QString cmap = QString::fromStdString(xps2img::toUnicodeCMap(glyphs));
        QVERIFY(cmap.contains("<0005> <D835DC4E>\n"));
        QVERIFY(cmap.contains("<0007> <006600660069>\n"));
        QVERIFY(cmap.contains("<012C> <00E9>\n"));
        QCOMPARE(cmap.count("100 beginbfchar\n"), 1);
        QCOMPARE(cmap.count("53 beginbfchar\n"), 1);
        // Reading the map back must give the same glyphs and texts, which also covers the 150
        // entries not looked at one by one.
        QVERIFY(xps2img::parseToUnicode(cmap.toStdString()) == glyphs);
        // Only the bfchar entries count, not the code space.
        QVERIFY(xps2img::parseToUnicode("1 begincodespacerange\n<0000> <FFFF>\n"
                                        "endcodespacerange\n")
                    .empty());
    }

    void failedPage_data()
    {
        QTest::addColumn<QString>("secondBody");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("error");
        // This page could be drawn without trouble and is left blank only because the option asks
        // for it.
        QTest::newRow("--blank-pages")
            << filledRect(10, 10, 100, 100, "#FF000000") << QStringList{"--blank-pages", "2"}
            << QStringLiteral("not rendered, as --blank-pages asks");
        // Path.Fill is not closed before </Path>, so the markup is not well formed. The expected
        // text ends after the colon because the reason that follows is not fixed here.
        QTest::newRow("markup MuPDF cannot read")
            << QStringLiteral("<Path Data=\"M 0,0 L 10,10\"><Path.Fill></Path>") << QStringList()
            << QStringLiteral("cannot load the page: ");
    }

    // A page that fails is a blank page of its size in its place, named on
    // stderr and in --json; the pages around it are written.
    void failedPage()
    {
        QFETCH(QString, secondBody);
        QFETCH(QStringList, options);
        QFETCH(QString, error);
        const QByteArray data = font();
        if (data.isEmpty())
            QSKIP("fonts-dejavu-core is not installed");
        XpsWriter writer;
        writer.addPart(kFontPart, data);
        // The middle page has a size of its own, so a blank page that copied its neighbours' size
        // would fail. Its text "two" shows whether anything of the failed page got into the PDF.
        writer.addDocument({Page{816, 1056, glyphs(96, 96, "one")},
                            Page{600.5, 400.25, glyphs(96, 96, "two") + secondBody},
                            Page{816, 1056, glyphs(96, 96, "three")}});
        const RunResult run = convert(writer, options + QStringList{"--json"});
        // Exit code 1 goes with a PDF that was written but has a page missing; one that cannot be
        // written at all gives 4 in nothingWhenTheDiskIsFull().
        QCOMPARE(run.exitCode, 1);
        const QString input = m_dir.filePath("doc.xps");
        const QString named = "xps2img: " + input + ": page 2: " + error;
        // Both ends of the line are checked and the middle left open, since the reason may stand
        // there. Other lines on stderr are allowed.
        QVERIFY2(std::any_of(run.errLines.begin(), run.errLines.end(),
                             [&](const QString& line) {
                                 return line.startsWith(named) &&
                                        line.endsWith("; the PDF has a blank page in its place");
                             }),
                 qPrintable(run.errLines.join('\n')));
        const ToolRun check = runTool("qpdf", {"--check", pdf()});
        QCOMPARE(check.exitCode, 0);
        const QList<QSizeF> sizes = pageSizes(pdf());
        QCOMPARE(sizes.size(), 3);
        QVERIFY(samePoints(sizes[1].width(), 600.5 * 72 / 96));
        QVERIFY(samePoints(sizes[1].height(), 400.25 * 72 / 96));
        QCOMPARE(pageText(pdf(), 1), QStringLiteral("one"));
        // Empty although the page's markup holds "two": the page is blank as a whole, not drawn up
        // to the point where it failed.
        QCOMPARE(pageText(pdf(), 2), QString());
        QCOMPARE(pageText(pdf(), 3), QStringLiteral("three"));
        // The --json lines: pages 1 and 3 in the PDF, page 2 failed.
        QMap<int, bool> ok;
        // Lines that are not JSON, such as the empty one after the last line end, give an empty
        // object and are passed over, as are objects of another type. The map is keyed by page, so
        // the order of the lines does not matter.
        for (const QByteArray& line : run.out.split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.value("type") == QLatin1String("page")) {
                ok.insert(object.value("page").toInt(), object.value("ok").toBool());
                if (object.value("ok").toBool())
                    QCOMPARE(object.value("output").toString(), pdf());
            }
        }
        QCOMPARE(ok, (QMap<int, bool>{{1, true}, {2, false}, {3, true}}));
    }

    // The PDF has its name only when complete: on a disk that fills up while
    // it is written (an image of noise does not fit), nothing is left.
    void nothingWhenTheDiskIsFull()
    {
        const FullDisk disk(m_dir.filePath("small"));
        if (!disk.mounted())
            QSKIP("mounting a small file system needs root");
        // 512 × 512 pixels of three bytes each are 786432 bytes of noise, which compression in the
        // PDF cannot reduce to fit either.
        const QByteArray png = noisePng(512);
        QVERIFY(!png.isEmpty());
        XpsWriter writer;
        writer.addPart(QStringLiteral("/Resources/noise.png"), png);
        // The page paints the noise through an ImageBrush, so its bytes have to go into the PDF.
        writer.addDocument(
            {Page{816, 1056,
                  QStringLiteral("<Path Data=\"M 0,0 L 512,0 512,512 0,512 Z\">"
                                 "<Path.Fill><ImageBrush "
                                 "ImageSource=\"/Resources/noise.png\" "
                                 "Viewbox=\"0,0,512,512\" ViewboxUnits=\"Absolute\" "
                                 "Viewport=\"0,0,512,512\" "
                                 "ViewportUnits=\"Absolute\"/></Path.Fill></Path>")}});
        const QString input = fixture(QStringLiteral("doc.xps"), writer.package());
        const QString small = m_dir.filePath("small");
        // convert() writes to m_out, so the converter is called directly here with the small file
        // system as its output folder.
        const RunResult run = runConverter({"-f", "pdf", "--no-progress", input, small});
        QCOMPARE(run.exitCode, 4);
        const QStringList expected{"xps2img: " + input + ": " + small +
                                   "/doc.pdf: cannot write: No space left on device"};
        // The whole list is compared: one message that names input, output and reason, with
        // nothing before or after it.
        QVERIFY2(run.errLines == expected, qPrintable(run.errLines.join('\n')));
        // Hidden files are listed too, because a temporary file left behind with a leading dot
        // would otherwise go unnoticed.
        QCOMPARE(QDir(small).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    }

    void pdfOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QList<int>>("blank");
        // The rows vary where the options stand, before or after the file names, and how a value
        // is attached: apart, after "=" or directly as in "-fpdf".
        QTest::newRow("-f pdf") << QStringList{"a.xps", "out", "-f", "pdf"} << QList<int>();
        // The pages are expected in the order given, 3 before 1, so the parser must not sort them.
        QTest::newRow("--blank-pages LIST")
            << QStringList{"-f", "pdf", "--blank-pages", "3,1", "a.xps", "out"} << QList<int>{3, 1};
        QTest::newRow("--blank-pages=N")
            << QStringList{"a.xps", "out", "--blank-pages=12", "-fpdf"} << QList<int>{12};
    }

    // -f pdf, and the pages to write blank, as the command line gives them.
    void pdfOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QList<int>, blank);
        std::vector<std::string> list;
        for (const QString& arg : args)
            list.push_back(arg.toStdString());
        // The list holds the arguments alone, without the program's name in front. a.xps and out
        // are mere names here; the test creates neither.
        const xps2img::Options options = xps2img::parseCommandLine(list);
        QVERIFY(options.format == xps2img::Format::Pdf);
        QCOMPARE(QList<int>(options.blankPages.begin(), options.blankPages.end()), blank);
        QCOMPARE(QString::fromStdString(xps2img::pdfName(options)), QStringLiteral("a.pdf"));
    }

    void names_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("name");
        QTest::newRow("FILE's name") << QStringList() << QStringLiteral("doc.pdf");
        // The prefix is used unchanged, hyphen included, and no page number follows it as it does
        // for images.
        QTest::newRow("-i") << QStringList{"-i", "report-"} << QStringLiteral("report-.pdf");
    }

    // OUTDIR/PREFIX.pdf with -i, else the input's name without its extension.
    void names()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, name);
        XpsWriter writer;
        writer.addDocument({Page{816, 1056, filledRect(10, 10, 10, 10, "#FF000000")}});
        const RunResult run = convert(writer, options);
        QCOMPARE(run.exitCode, 0);
        // Comparing the whole listing shows that the PDF has the right name and that no second
        // file was written beside it.
        QCOMPARE(QDir(m_out).entryList(QDir::Files), QStringList{name});
    }
};

LUMENFOLD_CORPUS_TEST_MAIN(TestXps2imgPdf)
#include "tst_xps2img_pdf.moc"
