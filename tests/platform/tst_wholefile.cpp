// The whole-file write behind config.ini and debug.txt, with its sync failing the
// way a full disk or a failing device makes it fail. fsync is wrapped at link time
// for this test alone (--wrap=fsync): it notes what it was asked to sync and, when
// armed, fails with the errno the row gives.
#include "TestFiles.h"
#include "WholeFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <unistd.h>

namespace {

// What the wrapped fsync saw; error 0 lets the real one run.
struct SyncRecord {
    int error = 0;
    int calls = 0;
    QByteArray path;   // the synced file's name, from /proc/self/fd
    QByteArray synced; // its bytes at that moment
};
SyncRecord g_sync;

QByteArray pathOf(int fd)
{
    char name[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), name, sizeof name);
    return length > 0 ? QByteArray(name, static_cast<qsizetype>(length)) : QByteArray();
}

} // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd)
{
    ++g_sync.calls;
    g_sync.path = pathOf(fd);
    g_sync.synced = contentOf(QFile::decodeName(g_sync.path));
    if (g_sync.error == 0)
        return __real_fsync(fd);
    errno = g_sync.error;
    return -1;
}

class TestWholeFile : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_target;

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.path()));
        m_target = m_dir.filePath("config.ini");
        g_sync = {};
    }

    // The new bytes are synced in the file beside the target, while the target
    // still holds the old ones, and only then take its place.
    void syncsBeforeTheRename()
    {
        writeFile(m_target, "[old]\n");
        QCOMPARE(lumenfold::fs::replaceWholeFile(m_target, "[new]\n"), 0);
        QCOMPARE(g_sync.calls, 1);
        QVERIFY2(g_sync.path.startsWith(QFile::encodeName(m_target) + ".tmp"),
                 g_sync.path.constData());
        QCOMPARE(g_sync.synced, QByteArray("[new]\n"));
        QCOMPARE(contentOf(m_target), QByteArray("[new]\n"));
        QCOMPARE(entries(m_dir.path()), QStringList({"config.ini"}));
    }

    // A failed sync fails the write with its errno: the old file stays as it was
    // (or no file appears) and nothing is left beside it.
    void syncFails_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QByteArray>("old"); // null: no file before
        QTest::newRow("I/O error, over a file") << EIO << QByteArray("[old]\nkey=1\n");
        QTest::newRow("I/O error, a new file") << EIO << QByteArray();
        QTest::newRow("disk full at the sync") << ENOSPC << QByteArray("[old]\nkey=1\n");
        QTest::newRow("quota at the sync, a new file") << EDQUOT << QByteArray();
    }
    void syncFails()
    {
        QFETCH(int, error);
        QFETCH(QByteArray, old);
        if (!old.isNull())
            writeFile(m_target, old);
        g_sync.error = error;
        QCOMPARE(lumenfold::fs::replaceWholeFile(m_target, "[new]\nkey=2\n"), error);
        QCOMPARE(g_sync.calls, 1);
        QCOMPARE(g_sync.synced, QByteArray("[new]\nkey=2\n"));
        if (old.isNull()) {
            QCOMPARE(entries(m_dir.path()), QStringList());
        } else {
            QCOMPARE(contentOf(m_target), old);
            QCOMPARE(entries(m_dir.path()), QStringList({"config.ini"}));
        }
    }
};

QTEST_GUILESS_MAIN(TestWholeFile)
#include "tst_wholefile.moc"
