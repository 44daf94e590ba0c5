// MuPDF's lookups of a zip entry by name, as xps2img links them (indexed, and
// guarded against MuPDF's own handling of the name), in a context whose
// allocator notices a write past the end of any block it handed out: heap
// damage shows in a plain build too, not only under AddressSanitizer.
#include "MuPdf.h"
#include "XpsWriter.h"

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

// MuPDF calls, each in a frame with nothing to destroy (setjmp/longjmp).
fz_archive* openZip(fz_context* ctx, const QByteArray& zip)
{
    fz_stream* stream = nullptr;
    fz_archive* archive = nullptr;
    fz_var(stream);
    fz_var(archive);
    fz_try(ctx)
    {
        stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(zip.constData()),
                                size_t(zip.size()));
        archive = fz_open_zip_archive_with_stream(ctx, stream);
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

// Whether the package opens and its first page loads.
bool loadFirstPage(fz_context* ctx, const QByteArray& package)
{
    fz_stream* stream = nullptr;
    fz_document* document = nullptr;
    fz_page* page = nullptr;
    bool loaded = false;
    fz_var(stream);
    fz_var(document);
    fz_var(page);
    fz_var(loaded);
    fz_try(ctx)
    {
        stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(package.constData()),
                                size_t(package.size()));
        document = fz_open_document_with_stream(ctx, "xps", stream);
        page = fz_load_page(ctx, document, 0);
        loaded = true;
    }
    fz_always(ctx)
    {
        fz_drop_page(ctx, page);
        fz_drop_document(ctx, document);
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        loaded = false;
    }
    return loaded;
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

} // namespace

class TestXps2imgZipIndex : public QObject {
    Q_OBJECT

private slots:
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

        const int has = hasEntry(ctx.get(), archive, name.constData());
        const QByteArray read = bytesOf(ctx.get(), readEntry(ctx.get(), archive, name.constData()));
        const QByteArray opened =
            bytesOf(ctx.get(), readOpenedEntry(ctx.get(), archive, name.constData()));
        fz_drop_archive(ctx.get(), archive);

        QCOMPARE(heap.damaged, 0);
        QCOMPARE(has, expected.isNull() ? 0 : 1);
        QCOMPARE(read, expected);
        QCOMPARE(opened, expected);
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
        QVERIFY(!loadFirstPage(ctx.get(), writer.package()));
        QCOMPARE(heap.damaged, 0);
    }
};

QTEST_GUILESS_MAIN(TestXps2imgZipIndex)
#include "tst_xps2img_zipindex.moc"
