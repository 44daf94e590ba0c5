// MuPDF's lookups of a zip entry by name, as xps2img links them (indexed, and
// guarded against MuPDF's own handling of the name), in a context whose
// allocator notices a write past the end of any block it handed out: heap
// damage shows in a plain build too, not only under AddressSanitizer. The
// index answers as MuPDF's own search of the same archive does, and it is
// there: the wraps are reached from MuPDF's own reader too.
#include "ConverterRun.h"
#include "XpsWriter.h"
#include "base/MuPdf.h"
#include "package/ZipIndex.h"
#include "package/ZipWriter.h"

#include <QtTest>

#include <cstdlib>
#include <cstring>

using namespace xpstest;

namespace {

// Each block carries its size in front and one guard byte behind; a guard
// found changed when the block is resized or freed counts as damage.
constexpr size_t kHeader = 16;
constexpr unsigned char kGuard = 0xA5;

struct GuardedHeap {
    int damaged = 0;
};

unsigned char* guardedBlock(void* block, size_t size)
{
    auto* bytes = static_cast<unsigned char*>(block);
    std::memcpy(bytes, &size, sizeof size);
    bytes[kHeader + size] = kGuard;
    return bytes + kHeader;
}

unsigned char* headerOf(void* user, void* pointer)
{
    auto* bytes = static_cast<unsigned char*>(pointer) - kHeader;
    size_t size = 0;
    std::memcpy(&size, bytes, sizeof size);
    if (bytes[kHeader + size] != kGuard)
        ++static_cast<GuardedHeap*>(user)->damaged;
    return bytes;
}

void* guardedMalloc(void*, size_t size)
{
    void* block = std::malloc(kHeader + size + 1);
    return block ? guardedBlock(block, size) : nullptr;
}

void* guardedRealloc(void* user, void* old, size_t size)
{
    void* block = std::realloc(old ? headerOf(user, old) : nullptr, kHeader + size + 1);
    return block ? guardedBlock(block, size) : nullptr;
}

void guardedFree(void* user, void* pointer)
{
    if (pointer)
        std::free(headerOf(user, pointer));
}

using ZipOpener = fz_archive* (*)(fz_context*, fz_stream*);

// MuPDF calls, each in a frame with nothing to destroy (setjmp/longjmp).
// open: the wrapped opener (indexed) or MuPDF's own (__real_…, not indexed).
fz_archive* openZip(fz_context* ctx, const QByteArray& zip,
                    ZipOpener open = fz_open_zip_archive_with_stream)
{
    fz_stream* stream = nullptr;
    fz_archive* archive = nullptr;
    fz_var(stream);
    fz_var(archive);
    fz_try(ctx)
    {
        stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(zip.constData()),
                                size_t(zip.size()));
        archive = open(ctx, stream);
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        archive = nullptr;
    }
    return archive;
}

int hasEntry(fz_context* ctx, fz_archive* archive, const char* name)
{
    int has = -1;
    fz_var(has);
    fz_try(ctx)
    {
        has = fz_has_archive_entry(ctx, archive, name);
    }
    fz_catch(ctx)
    {
        has = -1;
    }
    return has;
}

fz_buffer* readEntry(fz_context* ctx, fz_archive* archive, const char* name)
{
    fz_buffer* bytes = nullptr;
    fz_var(bytes);
    fz_try(ctx)
    {
        bytes = fz_read_archive_entry(ctx, archive, name);
    }
    fz_catch(ctx)
    {
        bytes = nullptr;
    }
    return bytes;
}

// The entry's bytes through a stream, or an empty array when it cannot be opened.
fz_buffer* readOpenedEntry(fz_context* ctx, fz_archive* archive, const char* name)
{
    fz_stream* stream = nullptr;
    fz_buffer* bytes = nullptr;
    fz_var(stream);
    fz_var(bytes);
    fz_try(ctx)
    {
        stream = fz_open_archive_entry(ctx, archive, name);
        bytes = fz_read_all(ctx, stream, 0);
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        bytes = nullptr;
    }
    return bytes;
}

// The package as MuPDF's own XPS reader opens it (reading it in place: it must
// outlive the document), or nullptr.
fz_document* openDocument(fz_context* ctx, const QByteArray& package)
{
    fz_stream* stream = nullptr;
    fz_document* document = nullptr;
    fz_var(stream);
    fz_var(document);
    fz_try(ctx)
    {
        stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(package.constData()),
                                size_t(package.size()));
        document = fz_open_document_with_stream(ctx, "xps", stream);
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        document = nullptr;
    }
    return document;
}

// Whether the document's first page loads.
bool loadFirstPage(fz_context* ctx, fz_document* document)
{
    fz_page* page = nullptr;
    fz_var(page);
    fz_try(ctx)
    {
        page = fz_load_page(ctx, document, 0);
    }
    fz_catch(ctx)
    {
        page = nullptr;
    }
    fz_drop_page(ctx, page);
    return page != nullptr;
}

QByteArray bytesOf(fz_context* ctx, fz_buffer* buffer)
{
    if (!buffer)
        return {};
    unsigned char* data = nullptr;
    const size_t length = fz_buffer_storage(ctx, buffer, &data);
    QByteArray copy(reinterpret_cast<const char*>(data), qsizetype(length));
    fz_drop_buffer(ctx, buffer);
    return copy;
}

// What the three lookups answer for a name: whether it is there, its bytes read
// whole and through a stream (null: none found).
struct Answers {
    int has = -1;
    QByteArray read;
    QByteArray opened;
    bool operator==(const Answers&) const = default;
};

Answers answersFor(fz_context* ctx, fz_archive* archive, const QByteArray& name)
{
    Answers answers;
    answers.has = hasEntry(ctx, archive, name.constData());
    answers.read = bytesOf(ctx, readEntry(ctx, archive, name.constData()));
    answers.opened = bytesOf(ctx, readOpenedEntry(ctx, archive, name.constData()));
    return answers;
}

// The letters of name in the other case where the bits of pattern say so.
QString mixedCase(const QString& name, unsigned pattern)
{
    QString mixed = name;
    for (qsizetype i = 0; i < mixed.size(); ++i)
        if (pattern >> (i % 16) & 1u)
            mixed[i] = mixed[i].isUpper() ? mixed[i].toLower() : mixed[i].toUpper();
    return mixed;
}

// A few hundred entries with names in mixed cases, as packages spell them;
// every seventh has a twin further on that differs only in case (MuPDF finds
// the first), and some names have letters beyond ASCII, which neither MuPDF
// nor the index folds.
QList<ZipEntry> mixedCaseEntries()
{
    const QStringList folders = {"Documents/1/Pages",   "Resources/Fonts", "resources/images",
                                 "Documents/1/_rels",   "Metadata",        "DOCUMENTS/2/Pages",
                                 "Ressourcen/Übersicht"};
    const QStringList extensions = {"fpage", "ODTTF", "Png", "fpage.rels", "xml", "JPG"};
    QList<ZipEntry> entries;
    QList<ZipEntry> twins;
    for (int i = 0; i < 300; ++i) {
        const QString name = mixedCase(QStringLiteral("%1/Part%2.%3")
                                           .arg(folders[i % folders.size()])
                                           .arg(i)
                                           .arg(extensions[i % extensions.size()]),
                                       unsigned(i) * 2654435761u >> 8);
        entries.append({name, "entry " + QByteArray::number(i)});
        if (i % 7 == 0)
            twins.append({mixedCase(name, 0x5555), "twin " + QByteArray::number(i)});
    }
    return entries + twins;
}

// What each name is asked as: itself, in other cases, with a leading slash,
// and names the archive lacks that come close.
QList<QByteArray> queriesFor(const QString& name)
{
    return {name.toUtf8(),           name.toLower().toUtf8(),
            name.toUpper().toUtf8(), mixedCase(name, 0xAAAA).toUtf8(),
            ("/" + name).toUtf8(),   ("/" + name.toUpper()).toUtf8(),
            (name + "x").toUtf8(),   name.chopped(1).toUtf8(),
            ("x/" + name).toUtf8()};
}

} // namespace

class TestXps2imgZipIndex : public QObject {
    Q_OBJECT

private slots:
    // The end records as another zip reader reads them (Python's zipfile,
    // which reads them from the end of a file, as every reader does): where
    // the central directory starts, how long it is and how many entries it
    // has, whether a value fits the classic record or only the 64-bit one.
    void endRecords_data()
    {
        QTest::addColumn<quint64>("directory");
        QTest::addColumn<quint64>("size");
        QTest::addColumn<quint64>("count");
        QTest::newRow("small") << quint64(1234) << quint64(560) << quint64(7);
        QTest::newRow("65,535 entries") << quint64(1234) << quint64(4'000'000) << quint64(65535);
        QTest::newRow("the directory past 4 GB, few entries")
            << quint64(5'000'000'000) << quint64(560) << quint64(7);
        QTest::newRow("the directory just below 4 GB")
            << quint64(0xFFFFFFFE) << quint64(560) << quint64(7);
    }
    void endRecords()
    {
        QFETCH(quint64, directory);
        QFETCH(quint64, size);
        QFETCH(quint64, count);
        const std::string end = xps2img::zipEndRecords(directory, size, count);
        const QByteArray read = xpstest::python3Output(
            QStringLiteral("import io, sys, zipfile\n"
                           "r = zipfile._EndRecData(io.BytesIO(sys.stdin.buffer.read()))\n"
                           "print(r[zipfile._ECD_OFFSET], r[zipfile._ECD_SIZE], "
                           "r[zipfile._ECD_ENTRIES_TOTAL])"),
            QByteArray(end.data(), qsizetype(end.size())));
        QCOMPARE(read.trimmed(),
                 QStringLiteral("%1 %2 %3").arg(directory).arg(size).arg(count).toUtf8());
    }

    void lookup_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("expected"); // the entry's bytes; null: none found
        QTest::newRow("an entry's name") << QByteArray("Pages/1.fpage") << QByteArray("page");
        QTest::newRow("with a leading slash") << QByteArray("/Pages/1.fpage") << QByteArray("page");
        QTest::newRow("in another case") << QByteArray("pages/1.FPAGE") << QByteArray("page");
        QTest::newRow("a name the zip lacks") << QByteArray("Pages/2.fpage") << QByteArray();
        // The empty name finds nothing, even beside an entry named "" (MuPDF
        // would clean it into "." one byte past its copy); "/" loses its
        // slash only in the lookup itself and finds the entry named "".
        QTest::newRow("the empty name") << QByteArray("") << QByteArray();
        QTest::newRow("a lone slash") << QByteArray("/") << QByteArray("nameless");
    }
    void lookup()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, expected);
        GuardedHeap heap;
        fz_alloc_context allocator{&heap, guardedMalloc, guardedRealloc, guardedFree};
        const xps2img::ContextPtr ctx(nullptr,
                                      fz_new_context(&allocator, nullptr, FZ_STORE_DEFAULT));
        QVERIFY(ctx);
        const QByteArray zip = XpsWriter::zip(
            {{QString(), QByteArray("nameless")}, {QStringLiteral("Pages/1.fpage"), "page"}},
            Compression::Stored);
        fz_archive* archive = openZip(ctx.get(), zip);
        QVERIFY(archive);

        const Answers answers = answersFor(ctx.get(), archive, name);
        fz_drop_archive(ctx.get(), archive);

        QCOMPARE(heap.damaged, 0);
        QCOMPARE(answers.has, expected.isNull() ? 0 : 1);
        QCOMPARE(answers.read, expected);
        QCOMPARE(answers.opened, expected);
    }

    // The index against MuPDF's own search, over the same archive opened twice:
    // once through the wrap (indexed) and once by MuPDF's own opener (not).
    void againstMupdfsSearch()
    {
        const xps2img::ContextPtr ctx(nullptr, fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT));
        QVERIFY(ctx);
        // Thousands of names not found: MuPDF's message for each goes nowhere.
        fz_set_error_callback(
            ctx.get(), [](void*, const char*) {}, nullptr);
        const QList<ZipEntry> entries = mixedCaseEntries();
        const QByteArray zip = XpsWriter::zip(entries, Compression::Deflated);
        const size_t before = xps2img::indexedZipArchives();
        const xps2img::ArchivePtr plain(
            ctx.get(), openZip(ctx.get(), zip, __real_fz_open_zip_archive_with_stream));
        QVERIFY(plain);
        QCOMPARE(xps2img::indexedZipArchives(), before);
        const xps2img::ArchivePtr indexed(ctx.get(), openZip(ctx.get(), zip));
        QVERIFY(indexed);
        QCOMPARE(xps2img::indexedZipArchives(), before + 1);

        QStringList differ;
        int found = 0;
        int queries = 0;
        for (const ZipEntry& entry : entries) {
            for (const QByteArray& name : queriesFor(entry.first)) {
                const Answers theirs = answersFor(ctx.get(), plain.get(), name);
                if (answersFor(ctx.get(), indexed.get(), name) != theirs)
                    differ.append(QString::fromUtf8(name));
                found += theirs.has == 1;
                ++queries;
            }
        }
        QCOMPARE(differ, QStringList());
        // Both kinds of answer were asked for: entries found and names missed.
        QVERIFY2(found >= entries.size() && found < queries,
                 qPrintable(QStringLiteral("%1 of %2 found").arg(found).arg(queries)));
    }

    // MuPDF's own XPS reader opens its zip archive from its own object file:
    // the wrap must be reached from there too (it is not with a shared
    // libmupdf or LTO), and the index goes with the document.
    void reachedFromMupdfsReader()
    {
        const xps2img::ContextPtr ctx(nullptr, fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT));
        QVERIFY(ctx);
        fz_register_document_handlers(ctx.get());
        XpsWriter writer;
        writer.addDocument({Page{}});
        const QByteArray package = writer.package(); // MuPDF reads it in place
        const size_t before = xps2img::indexedZipArchives();
        {
            const xps2img::DocumentPtr document(ctx.get(), openDocument(ctx.get(), package));
            QVERIFY(document);
            QCOMPARE(xps2img::indexedZipArchives(), before + 1);
            QVERIFY(loadFirstPage(ctx.get(), document.get()));
        }
        QCOMPARE(xps2img::indexedZipArchives(), before);
    }

    // MuPDF's XPS reader asks for a page "/" as "": the guard holds for the
    // reader's own lookups too.
    void pageNamedSlash()
    {
        GuardedHeap heap;
        fz_alloc_context allocator{&heap, guardedMalloc, guardedRealloc, guardedFree};
        const xps2img::ContextPtr ctx(nullptr,
                                      fz_new_context(&allocator, nullptr, FZ_STORE_DEFAULT));
        QVERIFY(ctx);
        fz_register_document_handlers(ctx.get());
        XpsWriter writer;
        writer.addDocument({Page{}});
        writer.overridePart(QStringLiteral("Documents/1/FixedDocument.fdoc"),
                            "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">"
                            "<PageContent Source=\"/\"/></FixedDocument>");
        const QByteArray package = writer.package(); // MuPDF reads it in place
        const xps2img::DocumentPtr document(ctx.get(), openDocument(ctx.get(), package));
        QVERIFY(!document || !loadFirstPage(ctx.get(), document.get()));
        QCOMPARE(heap.damaged, 0);
    }
};

QTEST_GUILESS_MAIN(TestXps2imgZipIndex)
#include "tst_xps2img_zipindex.moc"
