// The package check on several threads: a document of many pages of every
// kind the check judges (healthy, mended, nested too deep, unparsable, with
// remote dictionaries shared, nested and left out, naming images) must come
// out of it exactly as on one thread: verdicts, notes, refusals, the pages
// that use each part, and the corrected package byte for byte.
#include "SharedContext.h"
#include "XpsWriter.h"
#include "base/MuPdf.h"
#include "package/DocumentSource.h"
#include "package/Package.h"
#include "package/PackageCheck.h"

#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <mutex>

using namespace xps2img;
using xpstest::SharedContext;

namespace {

constexpr int kPages = 48;
constexpr int kKinds = 6;

QString nested(int depth)
{
    return QString("<Canvas>").repeated(depth) + QString("</Canvas>").repeated(depth);
}

QString dictionaryReference(const QString& name)
{
    return "<Canvas><Canvas.Resources><ResourceDictionary Source=\"" + name +
           "\"/></Canvas.Resources></Canvas>";
}

// Page i is of kind i % kKinds; its width tells it apart.
xpstest::Page page(int i)
{
    const double width = 200 + i;
    switch (i % kKinds) {
    case 0:
        return {width, 300, xpstest::filledRect(0, 0, 50, 50, "#FF00FF00")};
    case 1: // a curve short of numbers: mended
        return {width, 300, "<Path Fill=\"#FF000000\" Data=\"M 0,0 C 1,2\"/>"};
    case 2: // too deep for MuPDF's stack: refused
        return {width, 300, nested(1200)};
    case 3: // MuPDF cannot parse it: its size from its start tag
        return {width, 300, "<Path><Path.Fill></Path>"};
    case 4: // the shared dictionary, and an image
        return {width, 300,
                dictionaryReference("/Resources/shared.dict") +
                    "<Path Data=\"M 0,0 L 9,9 Z\"><Path.Fill><ImageBrush "
                    "ImageSource=\"/Resources/picture.png\" Viewbox=\"0,0,1,1\" "
                    "Viewport=\"0,0,9,9\"/></Path.Fill></Path>"};
    default: // a dictionary of its own
        return {width, 300, dictionaryReference(QString("/Resources/page%1.dict").arg(i))};
    }
}

QByteArray dictionary(const QString& body)
{
    return ("<ResourceDictionary xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
            "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">" +
            body + "</ResourceDictionary>")
        .toUtf8();
}

QByteArray manyPages()
{
    xpstest::XpsWriter writer;
    QList<xpstest::Page> pages;
    for (int i = 0; i < kPages; ++i) {
        pages.append(page(i));
        if (pages.size() == kPages / 3) { // three FixedDocuments
            writer.addDocument(pages);
            pages.clear();
        }
    }
    // The shared dictionary names one more, which needs mending too.
    writer.addPart("/Resources/shared.dict",
                   dictionary("<PathGeometry x:Key=\"g\" Figures=\"M 0,0 C 1,2\"/>"
                              "<ResourceDictionary Source=\"/Resources/inner.dict\"/>"));
    writer.addPart("/Resources/inner.dict",
                   dictionary("<PathGeometry x:Key=\"h\" Figures=\"M 0,0 Q1\"/>"));
    writer.addPart("/Resources/picture.png", QByteArray("not an image"));
    for (int i = kKinds - 1; i < kPages; i += kKinds) {
        // Every other one nests too deep and is left out; the rest are mended.
        const QString body = (i / kKinds) % 2
                                 ? nested(1200)
                                 : "<PathGeometry x:Key=\"k\" Figures=\"M0,0 A5,5 0 0 1\"/>";
        writer.addPart(QString("/Resources/page%1.dict").arg(i), dictionary(body));
    }
    return writer.package();
}

// What the check and the corrections make of a document.
struct Outcome {
    std::vector<PageVerdict> verdicts;
    std::map<std::string, std::vector<std::string>> notes;
    std::map<std::string, std::pair<std::string, std::string>> refused;
    std::map<std::string, std::vector<std::string>> users; // parts that pages use
    std::vector<std::string> dictionaries;
    QByteArray corrected;
};

// What the check tells a listener of each page, by index: -1 for a page
// told more than once.
class Told final : public CheckListener {
public:
    std::vector<std::string> found;
    std::map<size_t, int> asIs; // 1 as is, 0 not, -1 told twice
    std::map<size_t, double> widths;

    int threads = 1;

    int pagesFound(Package&, const std::vector<std::string>& pages) override
    {
        [&] { QVERIFY(asIs.empty()); }(); // before any page
        found = pages;
        return threads;
    }
    void pageChecked(size_t index, const PageVerdict& verdict, bool pageAsIs) noexcept override
    {
        const std::lock_guard guard(m_lock);
        const auto [at, fresh] = asIs.try_emplace(index, int(pageAsIs));
        if (!fresh)
            at->second = -1;
        widths[index] = verdict.width;
    }

private:
    std::mutex m_lock;
};

Outcome outcome(fz_context* ctx, const std::string& path, PackageLimits limits, int threads,
                bool stream = false)
{
    Outcome result;
    {
        Package package(ctx, path, limits);
        result.verdicts = guardPackage(package, threads);
        for (const std::string& name : package.partNames()) {
            if (!package.pagesUsing(name).empty())
                result.users[name] = package.pagesUsing(name);
            if (package.isDictionaryPart(name))
                result.dictionaries.push_back(name);
        }
    }
    const DocumentSource source(ctx, path, limits, threads, stream);
    if (stream != source.streaming())
        return {}; // the mended pages do not keep a package from streaming
    source.finish();
    for (const auto& [key, notes] : source.allNotes())
        result.notes[notes.name] = notes.lines;
    for (const PageVerdict& verdict : source.pages())
        if (const std::string* refusal = source.refusal(verdict.part))
            result.refused[verdict.part] = {verdict.part, *refusal};
    if (source.mended()) {
        unsigned char* data = nullptr;
        const size_t size = fz_buffer_storage(ctx, source.mended(), &data);
        result.corrected = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    }
    return result;
}

std::string pagePart(int i)
{
    const int perDocument = kPages / 3;
    return "Documents/" + std::to_string(i / perDocument + 1) + "/Pages/" +
           std::to_string(i % perDocument + 1) + ".fpage";
}

} // namespace

class TestXps2imgCheckThreads : public QObject {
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

    void sameOnEveryThreadCount_data()
    {
        QTest::addColumn<int>("threads");
        // Markup read at once is bounded by how much there is, not only by
        // how many threads: with 30,000 bytes, a page nested too deep (20 kB)
        // is more than a helper's share, and is checked in its turn.
        QTest::addColumn<int>("markupBytes");
        // Streamed, beside the rendering, in page order.
        QTest::addColumn<bool>("stream");
        const int whole = int(PackageLimits{}.markupBytes);
        QTest::newRow("2 threads") << 2 << whole << false;
        QTest::newRow("4 threads") << 4 << whole << false;
        QTest::newRow("15 threads") << 15 << whole << false;
        QTest::newRow("more threads than pages") << kPages * 2 << whole << false;
        QTest::newRow("4 threads, small shares") << 4 << 30000 << false;
        QTest::newRow("15 threads, small shares") << 15 << 30000 << false;
        QTest::newRow("2 threads, streamed") << 2 << whole << true;
        QTest::newRow("15 threads, streamed") << 15 << whole << true;
        QTest::newRow("4 threads, small shares, streamed") << 4 << 30000 << true;
    }
    void sameOnEveryThreadCount()
    {
        QFETCH(int, threads);
        QFETCH(int, markupBytes);
        QFETCH(bool, stream);
        PackageLimits limits;
        limits.markupBytes = size_t(markupBytes);
        const QString path = m_dir.filePath("many.xps");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(manyPages()) > 0);
        file.close();
        fz_context* ctx = m_ctx.get();

        // The one-thread run is the check as it always ran, which the rest of
        // the suite tests against MuPDF and the markup; here it is the expected
        // outcome. What the document was made of is checked on it first.
        const Outcome one = outcome(ctx, path.toStdString(), limits, 1);
        QCOMPARE(one.verdicts.size(), size_t{kPages});
        for (int i = 0; i < kPages; ++i) {
            QCOMPARE(one.verdicts[size_t(i)].part, pagePart(i));
            QCOMPARE(one.verdicts[size_t(i)].width, 200.0 + i);
            QCOMPARE(one.verdicts[size_t(i)].refusal.empty(), i % kKinds != 2);
            QCOMPARE(one.notes.count(pagePart(i)), size_t(i % kKinds == 1));
        }
        QCOMPARE(one.refused.size(), size_t{kPages / kKinds});
        QCOMPARE(one.notes.at("Resources/shared.dict").size(), size_t{1});
        QCOMPARE(one.notes.at("Resources/inner.dict").size(), size_t{1});
        QCOMPARE(one.users.at("Resources/picture.png").size(), size_t{kPages / kKinds});
        QCOMPARE(one.users.at("Resources/inner.dict"), one.users.at("Resources/shared.dict"));
        QCOMPARE(one.dictionaries.size(), size_t{2 + kPages / kKinds});
        QVERIFY(!one.corrected.isEmpty());

        const Outcome many = outcome(ctx, path.toStdString(), limits, threads, stream);
        QCOMPARE(many.verdicts.size(), one.verdicts.size());
        for (size_t i = 0; i < one.verdicts.size(); ++i) {
            QCOMPARE(many.verdicts[i].part, one.verdicts[i].part);
            QCOMPARE(many.verdicts[i].width, one.verdicts[i].width);
            QCOMPARE(many.verdicts[i].height, one.verdicts[i].height);
            QCOMPARE(many.verdicts[i].refusal, one.verdicts[i].refusal);
        }
        QCOMPARE(many.notes, one.notes);
        QCOMPARE(many.refused, one.refused);
        QCOMPARE(many.users, one.users);
        QCOMPARE(many.dictionaries, one.dictionaries);
        QCOMPARE(many.corrected, one.corrected);
    }

    // Each page is told once as it is checked, with its size; as it is only
    // when nothing checked or corrected later can change how it is drawn: of
    // the six kinds, the healthy page and the one MuPDF cannot parse (which it
    // fails alike from the file and from a copy).
    void pagesToldOnceAsChecked_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("1 thread") << 1;
        QTest::newRow("4 threads") << 4;
        QTest::newRow("15 threads") << 15;
    }
    void pagesToldOnceAsChecked()
    {
        QFETCH(int, threads);
        const QString path = m_dir.filePath("told.xps");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(manyPages()) > 0);
        file.close();
        Package package(m_ctx.get(), path.toStdString());
        Told told;
        told.threads = threads;
        const std::vector<PageVerdict> verdicts = guardPackage(package, threads, &told);
        QCOMPARE(told.found.size(), size_t{kPages});
        QCOMPARE(told.asIs.size(), size_t{kPages});
        for (int i = 0; i < kPages; ++i) {
            const int kind = i % kKinds;
            QCOMPARE(told.asIs.at(size_t(i)), int(kind == 0 || kind == 3));
            QCOMPARE(told.widths.at(size_t(i)), 200.0 + i);
            QCOMPARE(verdicts[size_t(i)].width, 200.0 + i);
        }
    }

    // A page listed twice, under names that differ in case: its second check
    // reads the markup its first one mended, on any number of threads.
    void pageListedTwice()
    {
        xpstest::XpsWriter writer;
        writer.addDocument({page(0), page(1), page(0), page(1)});
        const QString ns = xpstest::XpsWriter::pageNamespace(xpstest::Flavor::Microsoft);
        writer.overridePart("Documents/1/FixedDocument.fdoc",
                            ("<FixedDocument xmlns=\"" + ns +
                             "\"><PageContent Source=\"/Documents/1/Pages/2.fpage\"/>"
                             "<PageContent Source=\"/Documents/1/Pages/1.fpage\"/>"
                             "<PageContent Source=\"/documents/1/pages/2.FPAGE\"/>"
                             "<PageContent Source=\"/Documents/1/Pages/4.fpage\"/>"
                             "</FixedDocument>")
                                .toUtf8());
        const QString path = m_dir.filePath("twice.xps");
        QVERIFY(writer.save(path));
        const Outcome one = outcome(m_ctx.get(), path.toStdString(), PackageLimits{}, 1);
        QCOMPARE(one.verdicts.size(), size_t{4});
        QCOMPARE(one.notes.size(), size_t{2}); // pages 2 and 4, each mended once
        const Outcome many = outcome(m_ctx.get(), path.toStdString(), PackageLimits{}, 4);
        QCOMPARE(many.verdicts.size(), one.verdicts.size());
        for (size_t i = 0; i < one.verdicts.size(); ++i) {
            QCOMPARE(many.verdicts[i].part, one.verdicts[i].part);
            QCOMPARE(many.verdicts[i].width, one.verdicts[i].width);
        }
        QCOMPARE(many.notes, one.notes);
        QCOMPARE(many.corrected, one.corrected);
        const Outcome streamed = outcome(m_ctx.get(), path.toStdString(), PackageLimits{}, 4, true);
        QCOMPARE(streamed.notes, one.notes);
        QCOMPARE(streamed.corrected, one.corrected);

        // The second look at the mended page finds nothing to mend, but the
        // file still holds the markup that needed it: not as it is.
        Package package(m_ctx.get(), path.toStdString());
        Told told;
        guardPackage(package, 1, &told);
        const std::map<size_t, int> expected{{0, 0}, {1, 1}, {2, 0}, {3, 0}};
        QCOMPARE(told.asIs, expected);
    }
};

QTEST_GUILESS_MAIN(TestXps2imgCheckThreads)
#include "tst_xps2img_checkthreads.moc"
