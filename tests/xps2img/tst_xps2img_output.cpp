// What the converter writes and where: the pages a list selects, the names
// it gives, whatever the input is called, and an output folder that already
// holds files or links. Fixtures written by XpsWriter, run through the real
// xps2img.
#include "ConverterRun.h"
#include "TestFiles.h"
#include "XpsWriter.h"

#include <QFile>
#include <QImage>
#include <QtTest>

using namespace xpstest;

namespace {

const QString kRed = QStringLiteral("#FFFF0000");

} // namespace

class TestXps2imgOutput : public ConverterTest {
    Q_OBJECT

private slots:
    void init() { QVERIFY(startFresh()); }

    void pageSelection_data()
    {
        QTest::addColumn<QString>("pages");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("list and ranges")
            << "1-2,5" << QStringList({"p1.jpeg", "p2.jpeg", "p5.jpeg"});
        QTest::newRow("open range") << "4-" << QStringList({"p4.jpeg", "p5.jpeg", "p6.jpeg"});
        QTest::newRow("overlapping") << "2-3,3,2" << QStringList({"p2.jpeg", "p3.jpeg"});
        QTest::newRow("last page") << "6" << QStringList({"p6.jpeg"});
    }
    void pageSelection()
    {
        QFETCH(QString, pages);
        QFETCH(QStringList, files);
        XpsWriter writer;
        writer.addDocument(QList<Page>(4, Page{96, 96, filledRect(0, 0, 48, 48, kRed)}));
        writer.addDocument(QList<Page>(2, Page{96, 96, filledRect(0, 0, 48, 48, kRed)}));
        const QString input = fixture(QStringLiteral("six.xps"), writer.package());
        const RunResult run = runConverter({"-p", pages, "-d", "20", "-i", "p", input, m_out});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(entries(m_out), files);
    }

    // The file is opened as an XPS package whatever its name ends with.
    void anyFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("no extension") << "document";
        QTest::newRow(".pdf") << "document.pdf";
        QTest::newRow(".oxps") << "document.oxps";
        QTest::newRow("upper case") << "DOCUMENT.XPS";
    }
    void anyFileName()
    {
        QFETCH(QString, name);
        const QString input = fixture(name, singleRectPackage(960, 480, 96, 96, 192, kRed));
        const RunResult run = runConverter({input, m_out, "-d", "30", "-i", "p"});
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        QVERIFY(isRed(QImage(m_out + "/p1.jpeg").pixelColor(60, 60)));
    }

    // Only the converter's own names are touched: an earlier run's image is
    // replaced, everything else stays as it was, and no temporary file is left.
    void outputDirectoryContents()
    {
        const QByteArray other = "not an image";
        writeFile(m_out + "/p1.jpeg", "an earlier run");
        writeFile(m_out + "/p1.jpg", other);
        writeFile(m_out + "/p3.jpeg", other); // beyond the document: untouched
        writeFile(m_out + "/.p1.jpeg.abcdef.part", other);
        writeFile(m_out + "/q1.jpeg", other);
        XpsWriter writer;
        writer.addDocument(QList<Page>(2, Page{960, 480, filledRect(96, 96, 192, 192, kRed)}));
        const QString input = fixture(QStringLiteral("two.xps"), writer.package());
        const RunResult run = runConverter({input, m_out, "-d", "30", "-i", "p"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(entries(m_out), QStringList({".p1.jpeg.abcdef.part", "p1.jpeg", "p1.jpg",
                                              "p2.jpeg", "p3.jpeg", "q1.jpeg"}));
        QVERIFY(isRed(QImage(m_out + "/p1.jpeg").pixelColor(60, 60)));
        for (const char* name : {"/p1.jpg", "/p3.jpeg", "/.p1.jpeg.abcdef.part", "/q1.jpeg"})
            QCOMPARE(contentOf(m_out + name), other);
    }

    // A symbolic link with an output name is replaced, never written through.
    void symlinkNotFollowed()
    {
        const QString target = m_dir.filePath(QStringLiteral("outside.txt"));
        writeFile(target, "keep me");
        QVERIFY(QFile::link(target, m_out + "/p1.jpeg"));
        const QString input =
            fixture(QStringLiteral("square.xps"), singleRectPackage(960, 480, 96, 96, 192, kRed));
        QCOMPARE(runConverter({input, m_out, "-d", "30", "-i", "p"}).exitCode, 0);
        QCOMPARE(contentOf(target), QByteArray("keep me"));
        QVERIFY(!QFileInfo(m_out + "/p1.jpeg").isSymLink());
        QVERIFY(isRed(QImage(m_out + "/p1.jpeg").pixelColor(60, 60)));
    }

    void defaultPrefix()
    {
        const QString input =
            fixture(QStringLiteral("report.final.xps"), singleRectPackage(96, 96, 0, 0, 10, kRed));
        const RunResult run = runConverter({input, m_out, "-d", "10"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(entries(m_out), QStringList({"report.final-1.jpeg"}));
    }
};

QTEST_GUILESS_MAIN(TestXps2imgOutput)
#include "tst_xps2img_output.moc"
