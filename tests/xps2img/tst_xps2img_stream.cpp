// The package check streamed beside the rendering: which packages stream,
// which pages may be drawn from the file before the whole check has ended,
// and a document rendered so comes out as it does checked whole first.
#include "ConverterRun.h"
#include "ProfileColors.h"
#include "SharedContext.h"
#include "XpsWriter.h"
#include "base/MuPdf.h"
#include "package/DocumentSource.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace xps2img;
using namespace xpstest;

namespace {

const QString kMendedCurve = QStringLiteral("<Path Fill=\"#FF000000\" Data=\"M 0,0 C 1,2\"/>");

QString nested(int depth)
{
    return QString("<Canvas>").repeated(depth) + QString("</Canvas>").repeated(depth);
}

QString rect(int k)
{
    return filledRect(10.0 * k, 20, 40, 40, k % 2 ? "#FFFF0000" : "#FF0000FF");
}

} // namespace

class TestXps2imgStream : public QObject {
    Q_OBJECT

private:
    SharedContext m_ctx;
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_ctx);
        QVERIFY(m_dir.isValid());
    }

    // Three pages, the second mended. Mended pages do not keep a package from
    // streaming; images that are corrected for drawing do, since a page drawn
    // from the file would miss the correction; one thread checks first.
    void whatStreams_data()
    {
        QTest::addColumn<QString>("image"); // what the package holds beside the pages
        QTest::addColumn<int>("threads");
        QTest::addColumn<bool>("streams");
        QTest::newRow("pages only") << "" << 4 << true;
        QTest::newRow("one thread") << "" << 1 << false;
        // Decoded as the pages draw it: the package is drawn as the file has it.
        QTest::newRow("a JPEG XR image") << "jxr" << 4 << true;
        QTest::newRow("a CMYK JPEG with a profile") << "cmyk+icc" << 4 << false;
        QTest::newRow("a CMYK JPEG without one") << "cmyk" << 4 << true;
    }
    void whatStreams()
    {
        QFETCH(QString, image);
        QFETCH(int, threads);
        QFETCH(bool, streams);
        XpsWriter writer;
        writer.addDocument(
            {Page{200, 300, rect(1)}, Page{201, 300, kMendedCurve}, Page{202, 300, rect(3)}});
        if (image == "jxr") {
            writer.addPart("/Resources/photo.wdp", QByteArray("II\xBC\x01", 4) + "not decodable");
        } else if (!image.isEmpty()) {
            const QByteArray profile = image == "cmyk+icc" ? cmykProfile() : QByteArray();
            if (image == "cmyk+icc" && profile.isEmpty())
                QSKIP("the Ghostscript CMYK profile is not installed");
            const QByteArray jpeg = cmykJpeg({{0, 255, 255, 0}}, profile);
            QVERIFY(!jpeg.isEmpty());
            writer.addPart("/Resources/press.jpg", jpeg);
        }
        const QString path = m_dir.filePath("streams.xps");
        QVERIFY(writer.save(path));

        const DocumentSource source(m_ctx.get(), path.toStdString(), PackageLimits{}, threads,
                                    true);
        QCOMPARE(source.streaming(), streams);
        QCOMPARE(source.pageCount(), size_t{3});
        QCOMPARE(source.openedFirst() == nullptr, streams);
        if (streams) {
            const bool asIs[] = {true, false, true};
            for (size_t i = 0; i < 3; ++i) {
                QCOMPARE(source.asIs(i), asIs[i]);
                if (asIs[i])
                    QCOMPARE(source.sizeOf(i).width, 200.0 + double(i));
            }
        }
        source.finish();
        QVERIFY(source.mended()); // the curve
        QCOMPARE(source.notes("Documents/1/Pages/2.fpage").size(), size_t{1});
        for (size_t i = 0; i < 3; ++i) {
            QCOMPARE(source.sizeOf(i).width, 200.0 + double(i));
            QCOMPARE(source.sizeOf(i).part,
                     "Documents/1/Pages/" + std::to_string(i + 1) + ".fpage");
        }
    }

    // A streamed package checked whole after all (MuPDF counts its pages
    // otherwise): no page is drawn from the file any more, and every document
    // thread opens the mended copy, as if it had been checked whole first.
    void checkedWholeAfterAll()
    {
        XpsWriter writer;
        writer.addDocument({Page{200, 300, rect(1)}, Page{201, 300, kMendedCurve}});
        const QString path = m_dir.filePath("whole.xps");
        QVERIFY(writer.save(path));
        DocumentSource source(m_ctx.get(), path.toStdString(), PackageLimits{}, 4, true);
        QVERIFY(source.streaming());
        QCOMPARE(source.openedFirst(), nullptr);

        source.checkWhole();
        QVERIFY(!source.streaming());
        QVERIFY(source.mended()); // the curve
        QCOMPARE(source.openedFirst(), source.mended());
        QVERIFY(!source.asIs(0));
        QVERIFY(!source.asIs(1));
    }

    // Pages of every kind among healthy ones: mended, refused (nested too
    // deep), naming a remote dictionary that is mended, and healthy pages
    // after them, drawn from the file while the mended ones come from the
    // copy. Streamed on four threads, the files, the lines and the exit code
    // are those of one thread, which checks the whole package first.
    void rendersAsCheckedWhole()
    {
        QList<Page> pages;
        for (int k = 1; k <= 10; ++k)
            pages.append(Page{480, 240, rect(k)});
        pages[3].body += kMendedCurve;
        pages[5].body = nested(1200);
        pages[6].body =
            "<Canvas><Canvas.Resources><ResourceDictionary Source=\"/Resources/shared.dict\"/>"
            "</Canvas.Resources><Path Fill=\"#FF00FF00\" Data=\"{StaticResource g}\"/></Canvas>" +
            rect(7);
        XpsWriter writer;
        writer.addDocument(pages);
        writer.addPart(
            "/Resources/shared.dict",
            "<ResourceDictionary xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
            "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">"
            "<PathGeometry x:Key=\"g\" Figures=\"M 0,0 L 90,90 10,90 C 1,2\"/>"
            "</ResourceDictionary>");
        const QString input = m_dir.filePath("mixed.xps");
        QVERIFY(writer.save(input));
        const QString out = m_dir.filePath("out");
        QVERIFY(QDir().mkpath(out));

        const RunResult whole = runConverter({input, out, "-d", "30", "-i", "a-", "-j", "1"});
        const RunResult streamed = runConverter({input, out, "-d", "30", "-i", "b-", "-j", "4"});
        QVERIFY(whole.finished && streamed.finished);
        QCOMPARE(whole.exitCode, 1); // a page failed: the refused one
        QCOMPARE(streamed.exitCode, whole.exitCode);
        QStringList lines = whole.errLines;
        QStringList streamedLines = streamed.errLines;
        std::sort(lines.begin(), lines.end());
        std::sort(streamedLines.begin(), streamedLines.end());
        QCOMPARE(streamedLines, lines);
        const QString prefix = QStringLiteral("xps2img: %1: ").arg(input);
        QVERIFY2(lines.filter(prefix + "page 4: warning: mended: ").size() == 1,
                 qPrintable(lines.join('\n')));
        QVERIFY2(lines.filter(prefix + "page 6: cannot read the page: ").size() == 1,
                 qPrintable(lines.join('\n')));
        // A dictionary's repair is told of the dictionary.
        QVERIFY2(lines.filter(prefix + "warning: Resources/shared.dict: mended: ").size() == 1,
                 qPrintable(lines.join('\n')));
        for (int k = 1; k <= 10; ++k) {
            const QString name = QStringLiteral("-%1.jpeg").arg(k);
            if (k == 6) {
                QVERIFY(!QFile::exists(out + "/a" + name));
                QVERIFY(!QFile::exists(out + "/b" + name));
                continue;
            }
            const QByteArray one = contentOf(out + "/a" + name);
            QVERIFY2(!QImage::fromData(one).isNull(), qPrintable(name));
            QCOMPARE(contentOf(out + "/b" + name), one);
        }
    }
};

QTEST_GUILESS_MAIN(TestXps2imgStream)
#include "tst_xps2img_stream.moc"
