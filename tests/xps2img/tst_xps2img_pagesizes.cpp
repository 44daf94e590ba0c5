// The exact page sizes read from the package, in-process: the walk over the
// package's XML holds up against any nesting, on a small stack.
#include "XpsWriter.h"
#include "base/MuPdf.h"
#include "package/DocumentSource.h"

#include <QTemporaryDir>
#include <QtTest>

#include <pthread.h>

using namespace xpstest;

namespace {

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

private slots:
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
