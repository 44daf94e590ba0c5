// Thumbnails of the listed documents: made by the real converter in the background,
// found again in the cache, made anew for a changed file, never for a failing one.
#include "FakeConverter.h"
#include "Processes.h"
#include "TestFiles.h"
#include "ThumbnailCache.h"
#include "XpsWriter.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

using lumenfold::ThumbnailCache;

namespace {

// Only an upper limit for a slow machine: wait returns as soon as the signal comes.
constexpr int kConverterWaitMs = 60000;

// A page of 96 × 96 units whose top left quarter is red.
bool writeRedCornerDocument(const QString& path)
{
    xpstest::XpsWriter writer;
    // The second page is blank, so a thumbnail made from it instead of the first would have no red
    // corner.
    writer.addDocument({{96, 96, xpstest::filledRect(0, 0, 48, 48, "#FFFF0000")}, {96, 96, {}}});
    return writer.save(path);
}

// Each argument ends with a zero byte, so the split leaves an empty part at the end: "-p\0" and
// "1\0" give "-p", "1" and "". The last part is dropped, and with it an argument that is still
// being written. An empty record gives no arguments.
QStringList recordedArguments(const QString& path)
{
    QList<QByteArray> parts = contentOf(path).split('\0');
    parts.removeLast();
    QStringList arguments;
    for (const QByteArray& part : parts)
        arguments.append(QString::fromUtf8(part));
    return arguments;
}

} // namespace

class TestThumbnailCache : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp;
    const QString m_realConverterDir = QStringLiteral(LUMENFOLD_PROGRAM_DIR);

    // No test creates this folder, so making it is left to the cache.
    QString cacheDir() const { return m_temp.filePath(QStringLiteral("cache/lumenfold")); }

    // Asks the fake converter for another document's thumbnail, with a record
    // of its own, and waits for that run to start. The cache runs one maker at
    // a time, so a run that asking earlier had started, wrongly, has started
    // (and written its record) by then.
    void runAnotherOne(ThumbnailCache& cache, const QString& name)
    {
        const QString document = m_temp.filePath(name);
        writeFile(document, "PK");
        const QString record = m_temp.filePath(QStringLiteral("arguments of ") + name);
        const QByteArray before = qgetenv("FAKE_XPS2IMG_ARGS");
        qputenv("FAKE_XPS2IMG_ARGS", QFile::encodeName(record));
        QVERIFY(cache.thumbnailOf(document).isEmpty());
        QTRY_VERIFY(recordedArguments(record).contains(document));
        qputenv("FAKE_XPS2IMG_ARGS", before);
    }

private slots:
    void cleanup()
    {
        for (const char* name : {"FAKE_XPS2IMG_ARGS", "FAKE_XPS2IMG_MODE", "FAKE_XPS2IMG_PIDFILE",
                                 "FAKE_XPS2IMG_CHILD"})
            qunsetenv(name);
    }

    void madeInTheBackgroundThenReused()
    {
        const QString document = m_temp.filePath(QStringLiteral("报告 一.xps"));
        QVERIFY(writeRedCornerDocument(document));

        QString image;
        {
            // The block ends this cache object before the second one is made, so what the second
            // finds can come only from the disk.
            ThumbnailCache cache(m_realConverterDir, cacheDir());
            QSignalSpy made(&cache, &ThumbnailCache::thumbnailMade);
            // Asking does not wait for the converter.
            QVERIFY(cache.thumbnailOf(document).isEmpty());
            QVERIFY(made.wait(kConverterWaitMs));
            QCOMPARE(made.first().first().toString(), document);
            image = cache.thumbnailOf(document);
        }
        QVERIFY(!image.isEmpty());
        QCOMPARE(QFileInfo(image).path(), cacheDir());
        const QImage thumbnail(image);
        // The page of 96 units is scaled to 256 pixels, so the red quarter covers pixels 0 to 127
        // each way: (20, 20) lies inside it and (200, 200) well outside.
        QCOMPARE(thumbnail.size(), QSize(256, 256));
        QCOMPARE(QColor(thumbnail.pixel(20, 20)), QColor(Qt::red));
        QCOMPARE(QColor(thumbnail.pixel(200, 200)), QColor(Qt::white));
        // The thumbnails show what is in the user's documents, so group and others must have no
        // read permission on the folder.
        QCOMPARE(QFileInfo(cacheDir()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());

        // A later start finds it in the cache, with no converter to make it.
        ThumbnailCache later(m_temp.filePath(QStringLiteral("no converter here")), cacheDir());
        QCOMPARE(later.thumbnailOf(document), image);
    }

    void changedFileGetsANewThumbnail()
    {
        const QString document = m_temp.filePath(QStringLiteral("changing.xps"));
        QVERIFY(writeRedCornerDocument(document));
        ThumbnailCache cache(m_realConverterDir, cacheDir());
        QSignalSpy made(&cache, &ThumbnailCache::thumbnailMade);
        cache.thumbnailOf(document);
        QVERIFY(made.wait(kConverterWaitMs));
        const QString first = cache.thumbnailOf(document);
        QVERIFY(!first.isEmpty());

        QFile file(document);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Only the modification time changes, not the content, and it moves an hour back. So a
        // different time is enough to make the old thumbnail stale; it need not be a newer one.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                 QFileDevice::FileModificationTime));
        file.close();
        QVERIFY(cache.thumbnailOf(document).isEmpty());
        QVERIFY(made.wait(kConverterWaitMs));
        const QString second = cache.thumbnailOf(document);
        QVERIFY(!second.isEmpty());
        // The new thumbnail has a path of its own, so whoever holds images by path will not
        // mistake the old one for it.
        QVERIFY(second != first);
    }

    void failingDocumentHasNoneAndIsNotTriedAgain()
    {
        const QString document = m_temp.filePath(QStringLiteral("not a package.xps"));
        writeFile(document, "plain text");
        ThumbnailCache cache(m_realConverterDir, cacheDir());
        QSignalSpy made(&cache, &ThumbnailCache::thumbnailMade);
        QVERIFY(cache.thumbnailOf(document).isEmpty());
        // The cache makes one thumbnail at a time: once a good document's is
        // made, the failing one's run is over.
        const QString good = m_temp.filePath(QStringLiteral("good.xps"));
        QVERIFY(writeRedCornerDocument(good));
        QVERIFY(cache.thumbnailOf(good).isEmpty());
        QVERIFY(made.wait(kConverterWaitMs));
        QCOMPARE(made.size(), 1);
        QCOMPARE(made.first().first().toString(), good);
        QVERIFY(cache.thumbnailOf(document).isEmpty());
    }

    void converterIsAskedForTheFirstPageOnly()
    {
        QTemporaryDir programDir;
        installFakeConverter(programDir.path());
        const QString record = m_temp.filePath(QStringLiteral("arguments"));
        qputenv("FAKE_XPS2IMG_ARGS", QFile::encodeName(record));
        const QString document = m_temp.filePath(QStringLiteral("fake.xps"));
        writeFile(document, "PK");

        // The stand-in writes no image: the document counts as failed.
        ThumbnailCache cache(programDir.path(), cacheDir());
        QVERIFY(cache.thumbnailOf(document).isEmpty());
        // The stand-in makes the file first and then appends each argument.
        QTRY_COMPARE(recordedArguments(record).size(), 10);
        const QStringList arguments = recordedArguments(record);
        QCOMPARE(arguments.first(9),
                 QStringList({"-p", "1", "-W", "256", document, cacheDir(), "-f", "png", "-i"}));
        QVERIFY(arguments.last().endsWith('-'));
        QVERIFY(!arguments.last().contains('/'));

        // Asked again once that run is over, the cache starts no other.
        runAnotherOne(cache, QStringLiteral("first other.xps"));
        QVERIFY(QFile::remove(record));
        QVERIFY(cache.thumbnailOf(document).isEmpty());
        runAnotherOne(cache, QStringLiteral("second other.xps"));
        QVERIFY(!QFile::exists(record));
    }

    // The maker runs as a converter of the batch does, in a process group of its own,
    // and goes with all it started when the cache goes (with the window), even when
    // it and its child ignore SIGTERM.
    void makerEndsWithEverythingItStarted()
    {
        QTemporaryDir programDir;
        installFakeConverter(programDir.path());
        const HangingFamily hangs(m_temp.path());
        const QString document = m_temp.filePath(QStringLiteral("slow.xps"));
        writeFile(document, "PK");

        {
            ThumbnailCache cache(programDir.path(), cacheDir());
            QVERIFY(cache.thumbnailOf(document).isEmpty());
            QTRY_VERIFY(hangs.running());
            QCOMPARE(getpgid(hangs.converter()), hangs.converter());
            QCOMPARE(getpgid(hangs.child()), hangs.converter());
        }
        QVERIFY2(!processExists(hangs.converter()), "the thumbnail maker outlived the cache");
        QTRY_VERIFY2(!processRuns(hangs.child()), "the thumbnail maker's child outlived the cache");
    }

    void noRegularFileNoConverter_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << "missing.xps";
        QTest::newRow("folder") << "folder.xps";
    }

    void noRegularFileNoConverter()
    {
        QFETCH(QString, name);
        QTemporaryDir programDir;
        installFakeConverter(programDir.path());
        const QString record = m_temp.filePath(QStringLiteral("arguments ") + name);
        qputenv("FAKE_XPS2IMG_ARGS", QFile::encodeName(record));
        QVERIFY(QDir(m_temp.path()).mkpath(QStringLiteral("folder.xps")));
        ThumbnailCache cache(programDir.path(), cacheDir());
        QVERIFY(cache.thumbnailOf(m_temp.filePath(name)).isEmpty());
        runAnotherOne(cache, QStringLiteral("other ") + name);
        QVERIFY(!QFile::exists(record));
    }
};

QTEST_GUILESS_MAIN(TestThumbnailCache)
#include "tst_thumbnailcache.moc"
