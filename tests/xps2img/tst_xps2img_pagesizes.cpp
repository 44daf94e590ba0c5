// The exact page sizes read from the package, in-process: a page's size from
// the start of its markup, and the walk over the package's XML, which holds up
// against any nesting, on a small stack.
#include "XpsWriter.h"
#include "base/MuPdf.h"
#include "package/DocumentSource.h"
#include "package/Markup.h"
#include "package/PageHead.h"

#include <QTemporaryDir>
#include <QtTest>

#include <pthread.h>

using namespace xpstest;

namespace {

// text in UTF-16 with its byte order mark, as Word writes pages.
QByteArray utf16(const QString& text, bool bigEndian)
{
    QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (QChar c : text) {
        const char low = char(c.unicode() & 0xFF);
        const char high = char(c.unicode() >> 8);
        bytes.append(bigEndian ? high : low);
        bytes.append(bigEndian ? low : high);
    }
    return bytes;
}

struct Walk {
    QByteArray path;
    int pageCount = 0;
    std::vector<xps2img::PageSize> sizes;
};

void* readSizes(void* arg)
{
    auto* walk = static_cast<Walk*>(arg);
    const xps2img::ContextPtr ctx(nullptr, fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT));
    if (!ctx)
        return nullptr;
    try {
        const xps2img::DocumentSource source(ctx.get(), walk->path.toStdString());
        walk->sizes = source.pageSizes(walk->pageCount);
    } catch (const xps2img::PackageError&) { // refused: no sizes
    }
    return nullptr;
}

// The sizes the document reader takes from its check, on a thread whose
// stack is small enough that a walk that recursed once per XML level would
// overflow it many times over.
std::vector<xps2img::PageSize> readOnSmallStack(const QString& path, int pageCount)
{
    Walk walk{QFile::encodeName(path), pageCount, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, readSizes, &walk) == 0)
        pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    return walk.sizes;
}

} // namespace

class TestXps2imgPageSizes : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    xps2img::ContextPtr m_ctx{nullptr, fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT)};

private slots:
    void initTestCase()
    {
        QVERIFY(m_ctx);
        fz_set_error_callback(m_ctx.get(), nullptr, nullptr); // the unparsed starts are meant
    }

    // A page's size from the start of its markup alone, as for a page too
    // large to hold as a tree or one cut short: the sizes are those the
    // FixedPage start tag writes.
    void startTag_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        const QString page = QStringLiteral(
            "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"793.7\" "
            "Height=\"1122.5\"><Path Data=\"M 0,0 L 10,10\" Fill=\"#FF000000\"/><Canvas>");
        QTest::newRow("UTF-8, cut short") << page.toUtf8() << 793.7 << 1122.5;
        QTest::newRow("UTF-16 little-endian") << utf16(page, false) << 793.7 << 1122.5;
        QTest::newRow("UTF-16 big-endian") << utf16(page, true) << 793.7 << 1122.5;
        QTest::newRow("'>' in an attribute value")
            << QByteArray("<FixedPage Name=\"a>b\" Width=\"816\" Height=\"1056\"><Canvas>") << 816.0
            << 1056.0;
        QTest::newRow("UTF-16, '>' in an attribute value")
            << utf16(QStringLiteral("<FixedPage Name=\"a>b\" Width=\"816\" Height=\"1056\">"),
                     false)
            << 816.0 << 1056.0;
        QTest::newRow("attributes over lines, exponent")
            << QByteArray("<FixedPage\n\tHeight = '1122.5'\r\n Width='7.937e2'><Glyphs") << 793.7
            << 1122.5;
        QTest::newRow("no Height") << QByteArray("<FixedPage Width=\"816\"><Canvas>") << 0.0 << 0.0;
        QTest::newRow("no FixedPage")
            << QByteArray("<Canvas Width=\"816\" Height=\"1056\">") << 0.0 << 0.0;
        QTest::newRow("no start tag") << QByteArray("Width=\"816\" Height=\"1056\"") << 0.0 << 0.0;
        QTest::newRow("declaration")
            << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><FixedPage Width=\"96\" "
                          "Height=\"48\"><Canvas>")
            << 96.0 << 48.0;
        QTest::newRow("empty") << QByteArray() << 0.0 << 0.0;
    }
    void startTag()
    {
        QFETCH(QByteArray, data);
        QFETCH(double, width);
        QFETCH(double, height);
        const xps2img::PageUnits size = xps2img::startTagSize(m_ctx.get(), data.toStdString());
        QCOMPARE(size.width, width);
        QCOMPARE(size.height, height);
    }

    // A start tag that ends past the first 64 KB is not looked for: such a
    // page keeps the size MuPDF reads.
    void startTagPastTheBound()
    {
        const std::string page = "<FixedPage Width=\"816\" Height=\"1056\">";
        const std::string early = std::string(63 * 1024, ' ') + page;
        QCOMPARE(xps2img::startTagSize(m_ctx.get(), early).width, 816.0);
        const std::string late = std::string(64 * 1024, ' ') + page;
        QCOMPARE(xps2img::startTagSize(m_ctx.get(), late).width, 0.0);
    }

    // The same sizes from a page's markup parsed whole.
    void fixedPage_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::newRow("page") << QByteArray("<FixedPage Width=\"793.7\" Height=\"1122.5\">"
                                            "<Canvas/></FixedPage>")
                              << 793.7 << 1122.5;
        QTest::newRow("no Width") << QByteArray("<FixedPage Height=\"1122.5\"/>") << 0.0 << 0.0;
        QTest::newRow("Width not a number")
            << QByteArray("<FixedPage Width=\"wide\" Height=\"1122.5\"/>") << 0.0 << 0.0;
        QTest::newRow("a Canvas at the root")
            << QByteArray("<Canvas Width=\"793.7\" Height=\"1122.5\"/>") << 0.0 << 0.0;
    }
    void fixedPage()
    {
        QFETCH(QByteArray, data);
        QFETCH(double, width);
        QFETCH(double, height);
        xps2img::Markup markup;
        QVERIFY(markup.parse(m_ctx.get(), data.toStdString()));
        const xps2img::PageUnits size = xps2img::fixedPageSize(markup);
        QCOMPARE(size.width, width);
        QCOMPARE(size.height, height);
    }

    // Sizes come from the pass that checks the markup: a sequence nested
    // deeper than MuPDF's recursion goes refuses the document (no sizes),
    // and the walk itself never recurses, however deep.
    void nesting_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("sized");
        QTest::newRow("flat") << 0 << true;
        QTest::newRow("nested, within the bound") << 900 << true;
        QTest::newRow("deeper than a stack of recursion") << 200000 << false;
    }
    void nesting()
    {
        QFETCH(int, depth);
        QFETCH(bool, sized);
        XpsWriter writer;
        writer.addDocument({Page{793.7, 1122.5, QString()}, Page{816, 1056, QString()}});
        writer.nestSequence(depth);
        const QString path = m_dir.filePath(QStringLiteral("nested.xps"));
        QVERIFY(writer.save(path));
        const std::vector<xps2img::PageSize> sizes = readOnSmallStack(path, 2);
        if (!sized) {
            QCOMPARE(sizes.size(), size_t{0});
            return;
        }
        QCOMPARE(sizes.size(), size_t{2});
        QCOMPARE(sizes[0].width, 793.7);
        QCOMPARE(sizes[0].height, 1122.5);
        QCOMPARE(sizes[1].width, 816.0);
        QCOMPARE(sizes[1].height, 1056.0);
    }

    // A page or document named by the package's root alone: MuPDF 1.21 writes
    // past its copy of an empty part name, which the sanitizer build catches.
    void partNamedByTheRoot_data()
    {
        QTest::addColumn<QByteArray>("documentSource");
        QTest::addColumn<QByteArray>("pageSource");
        QTest::addColumn<int>("pageCount");
        QTest::newRow("page \"/\"") << QByteArray("/d.fdoc") << QByteArray("/") << 2;
        QTest::newRow("page \"..\"") << QByteArray("/d.fdoc") << QByteArray("..") << 2;
        QTest::newRow("document \"/\"") << QByteArray("/") << QByteArray("/p.fpage") << 0;
    }
    void partNamedByTheRoot()
    {
        QFETCH(QByteArray, documentSource);
        QFETCH(QByteArray, pageSource);
        QFETCH(int, pageCount);
        const QByteArray package = XpsWriter::zip(
            {{QStringLiteral("_rels/.rels"),
              "<Relationships><Relationship Target=\"/s.fdseq\" Type=\"http://"
              "schemas.microsoft.com/xps/2005/06/fixedrepresentation\"/></Relationships>"},
             {QStringLiteral("s.fdseq"), "<FixedDocumentSequence><DocumentReference Source=\"" +
                                             documentSource + "\"/></FixedDocumentSequence>"},
             {QStringLiteral("d.fdoc"), "<FixedDocument><PageContent Source=\"/p.fpage\"/>"
                                        "<PageContent Source=\"" +
                                            pageSource + "\"/></FixedDocument>"},
             {QStringLiteral("p.fpage"), "<FixedPage Width=\"793.7\" Height=\"1122.5\"/>"}},
            Compression::Stored);
        QFile file(m_dir.filePath(QStringLiteral("root.xps")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(package) == package.size());
        file.close();
        const std::vector<xps2img::PageSize> sizes = readOnSmallStack(file.fileName(), pageCount);
        QCOMPARE(sizes.size(), size_t(pageCount));
        if (pageCount == 2) {
            QCOMPARE(sizes[0].width, 793.7);
            QCOMPARE(sizes[1].width, 0.0); // unknown: MuPDF's size is used
        }
    }
};

QTEST_GUILESS_MAIN(TestXps2imgPageSizes)
#include "tst_xps2img_pagesizes.moc"
