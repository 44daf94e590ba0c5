// Every document of the shared corpus renders every page (MuPDF's warnings
// allowed), and the broken ones fail the way they should.
#include "ConverterRun.h"
#include "Corpus.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace xpstest;

namespace {

// fz_try is setjmp/longjmp: nothing with a destructor in this frame.
int countPages(fz_context* ctx, const char* path)
{
    // Stays -1 unless the count is read, so a caller can tell a document that fails to open from
    // one with 0 pages. renders() turns both away with its pages > 0 check.
    int count = -1;
    fz_stream* stream = nullptr;
    fz_document* doc = nullptr;
    // These three are assigned inside fz_try and read after a possible longjmp. Without fz_var the
    // compiler may keep them in registers, and the clean-up could then see the old null pointers
    // and leak.
    fz_var(count);
    fz_var(stream);
    fz_var(doc);
    fz_try(ctx)
    {
        stream = fz_open_file(ctx, path);
        // A stream carries no file name to recognise the format by, so the type is given outright.
        doc = fz_open_document_with_stream(ctx, "application/oxps", stream);
        count = fz_count_pages(ctx, doc);
    }
    // Runs on success and on failure alike. If the open throws, the pointers not yet set are still
    // null, which MuPDF's drop functions accept.
    fz_always(ctx)
    {
        fz_drop_document(ctx, doc);
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        // The error ends here instead of being rethrown: the caller has no fz_try of its own to
        // catch it.
        count = -1;
    }
    return count;
}

// The page count by MuPDF's own reading, independent of the converter.
int pageCount(const QString& path)
{
    fz_context* ctx = quietContext();
    // The temporary byte array lives until the call returns, which keeps the pointer valid. It
    // belongs to this frame, not to the one a longjmp may leave.
    const int count = countPages(ctx, path.toUtf8().constData());
    fz_drop_context(ctx);
    return count;
}

} // namespace

// Runs the real converter over the corpus, one table row a document. Sound documents are held to
// MuPDF's own page count, broken ones to an exact exit code, message and number of files written.
class TestXps2imgCorpus : public QObject {
    Q_OBJECT

private slots:
    // A corpus that is there but empty would leave the tables below without
    // rows, and nothing run would look like a pass.
    void holdsDocuments_data()
    {
        QTest::addColumn<QString>("folder");
        for (const char* folder : {"real", "generated"})
            QTest::newRow(folder) << folder;
    }
    void holdsDocuments()
    {
        QFETCH(QString, folder);
        QVERIFY2(!corpusDocuments(folder).isEmpty(), qPrintable(kCorpus + "/" + folder));
    }

    void renders_data()
    {
        QTest::addColumn<QString>("path");
        for (const char* folder : {"real", "generated"}) {
            // The folder in the row's name keeps files of the same name in both folders apart.
            for (const QString& path : corpusDocuments(folder))
                QTest::newRow(qPrintable(QString(folder) + "/" + QFileInfo(path).fileName()))
                    << path;
        }
    }
    void renders()
    {
        QFETCH(QString, path);
        const int pages = pageCount(path);
        QVERIFY(pages > 0);
        QTemporaryDir out;
        const RunResult run =
            runConverter({path, out.path(), "-f", "jpeg", "-d", "50", "-i", "p", "-j", "2"});
        QVERIFY(run.finished);
        // Checked before the exit code, so that a failing run shows its error line and not just a
        // number.
        for (const QString& line : run.errLines)
            QVERIFY2(line.startsWith(QStringLiteral("xps2img: %1: ").arg(path)) &&
                         line.contains(": warning: "),
                     qPrintable(line));
        QCOMPARE(run.exitCode, 0);
        QStringList expected;
        for (int n = 1; n <= pages; ++n)
            expected.append(QStringLiteral("p%1.jpeg").arg(n));
        // Text order, not page order: with 10 pages, p10.jpeg comes between p1.jpeg and p2.jpeg.
        expected.sort();
        QCOMPARE(entries(out.path()), expected);
        // A file of the right name may still be empty or cut short; a null QImage shows that it
        // cannot be decoded.
        for (const QString& name : expected)
            QVERIFY2(!QImage(out.path() + "/" + name).isNull(), qPrintable(name));
    }

    void broken_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("reason"); // the end of the one line, "" for none
        QTest::addColumn<int>("written");
        // In these rows exit code 3 goes with a document that cannot be opened, 1 with a page that
        // fails after opening.
        QTest::newRow("zero bytes")
            << "broken-zero-bytes.xps" << 3 << "cannot open the document: the file is empty" << 0;
        QTest::newRow("a pdf renamed")
            << "broken-pdf-renamed.xps" << 3
            << "cannot open the document as an XPS package: cannot recognize zip archive" << 0;
        QTest::newRow("truncated zip")
            << "broken-truncated-zip.xps" << 3
            << "cannot open the document as an XPS package: cannot find end of central directory"
            << 0;
        QTest::newRow("no FixedDocumentSequence")
            << "broken-no-fdseq.xps" << 3
            << "cannot open the document: it has no pages (no FixedDocumentSequence, or one that "
               "lists no pages)"
            << 0;
        QTest::newRow("malformed page XML")
            << "broken-malformed-page-xml.xps" << 1
            << "page 1: cannot load the page: syntax error after attribute name" << 0;
        // The size in the message follows from 96 units to the inch: 1000000 / 96 × 50 = 520833.3,
        // cut to 520833.
        QTest::newRow("huge page")
            << "broken-huge-page-1000000.xps" << 1
            << "page 1: the page is too big: at 50 dpi it would be 520833 × 520833 pixels, and "
               "an image can be at most 65500 pixels a side"
            << 0;
        // Valid but heavy: 120 MB of page markup behind a small deflated entry.
        QTest::newRow("deflate bomb") << "broken-deflate-bomb-120MB-page.xps" << 0 << "" << 1;
        QTest::newRow("CJK and spaces in the name")
            << "测试 文档 テスト 한국어 copy (1).xps" << 0 << "" << 1;
    }
    void broken()
    {
        QFETCH(QString, name);
        QFETCH(int, exitCode);
        QFETCH(QString, reason);
        QFETCH(int, written);
        const QString path = kCorpus + "/broken/" + name;
        QTemporaryDir out;
        const RunResult run =
            runConverter({path, out.path(), "-f", "jpeg", "-d", "50", "-i", "p"}, 300000);
        QVERIFY(run.finished);
        // After a crash QProcess's exit code means nothing, so the way the process ended is
        // compared first.
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, exitCode);
        // The whole error output is compared, so an extra line, even a warning, fails the row.
        if (reason.isEmpty())
            QCOMPARE(run.errLines, QStringList());
        else
            QCOMPARE(run.errLines,
                     QStringList({QStringLiteral("xps2img: %1: %2").arg(path, reason)}));
        // For the failing rows this is 0: no partly written image may be left behind.
        QCOMPARE(entries(out.path()).size(), written);
    }
};

LUMENFOLD_CORPUS_TEST_MAIN(TestXps2imgCorpus)
#include "tst_xps2img_corpus.moc"
