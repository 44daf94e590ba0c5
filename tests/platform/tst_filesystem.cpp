// The file-system rules, one table per service; the tables of special entries (links,
// pipes, refused access) make it run past 400 lines.
#include "FileSystem.h"
#include "LumenfoldError.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstring>
#include <future>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace lumenfold;

namespace {

// lstat() looks at the entry itself, where stat() would follow the link and report its target. For
// a missing entry the call fails and the result is false, without a look at the mode.
bool isSymlink(const QString& path)
{
    struct stat entry {};
    return ::lstat(QFile::encodeName(path).constData(), &entry) == 0 && S_ISLNK(entry.st_mode);
}

// True for a dangling link too, as lstat() does not follow it. QFile::exists() would call such a
// link missing, and the rename and remove tests could not tell whether it is still there.
bool entryExists(const QString& path)
{
    struct stat entry {};
    return ::lstat(QFile::encodeName(path).constData(), &entry) == 0;
}

// On failure QVERIFY2 leaves the function with a plain return, so helpers that use it must return
// void.
void setMode(const QString& path, mode_t mode)
{
    QVERIFY2(::chmod(QFile::encodeName(path).constData(), mode) == 0, qPrintable(path));
}

} // namespace

// Runs the file services against real entries in a temporary folder that init() makes afresh for
// each test and each data row. Tests may change the current directory and the permissions of
// folders; cleanup() undoes both, so a test that takes permissions from a folder has to list it in
// m_restoreModes.
class TestFileSystem : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void existence_data();
    void existence();
    void existenceWhenAccessIsRefused();

    void renameNoReplace_data();
    void renameNoReplace();

    void removeNonDirectory_data();
    void removeNonDirectory();

    void entryNames();
    void entryNamesOfNothingListable_data();
    void entryNamesOfNothingListable();

    void fileSizeForReading_data();
    void fileSizeForReading();
    void fileSizeForReadingRefused();
    void fileSizeForReadingNeverWaits_data();
    void fileSizeForReadingNeverWaits();

private:
    // Usable only between init() and cleanup(), while m_dir is set.
    QString at(const QString& name) const { return m_dir->path() + u'/' + name; }
    void makeKind(const QString& kind, const QString& path, const QByteArray& content);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousCurrent;
    // Folders whose permissions a test has cut down. cleanup() needs them to delete the fixture.
    QStringList m_restoreModes;
};

void TestFileSystem::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_previousCurrent = QDir::currentPath();
}

// The order matters. The process first leaves the fixture folder, then the listed folders get back
// the read, write and search permission that deleting their contents takes, and only then does
// reset() remove the tree.
void TestFileSystem::cleanup()
{
    QDir::setCurrent(m_previousCurrent);
    for (const QString& path : std::as_const(m_restoreModes))
        ::chmod(QFile::encodeName(path).constData(), 0700);
    m_restoreModes.clear();
    m_dir.reset();
}

// Creates one entry of the given kind: none, file, dir (holding "inside"), emptyDir,
// linkToFile, linkToDir, dangling.
void TestFileSystem::makeKind(const QString& kind, const QString& path, const QByteArray& content)
{
    if (kind == u"none")
        return;
    if (kind == u"file") {
        writeFile(path, content);
    } else if (kind == u"dir") {
        QVERIFY(QDir().mkdir(path));
        writeFile(path + QStringLiteral("/inside"), content);
    } else if (kind == u"emptyDir") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == u"linkToFile") {
        // The target lies beside the link under a name derived from it, so a test can still find
        // it once the link has been moved or removed.
        writeFile(path + QStringLiteral(".target"), content);
        makeSymlink(path + QStringLiteral(".target"), path);
    } else if (kind == u"linkToDir") {
        QVERIFY(QDir().mkdir(path + QStringLiteral(".target")));
        writeFile(path + QStringLiteral(".target/inside"), content);
        makeSymlink(path + QStringLiteral(".target"), path);
    } else if (kind == u"dangling") {
        makeSymlink(path + QStringLiteral(".nowhere"), path);
    } else {
        // Catches a misspelt kind in a data table, which would otherwise create nothing and be
        // tested as a missing entry.
        QFAIL(qPrintable(QStringLiteral("unknown kind ") + kind));
    }
}

void TestFileSystem::existence_data()
{
    QTest::addColumn<QString>("path"); // relative to the fixture folder
    QTest::addColumn<bool>("viaCurrentDirectory");
    QTest::addColumn<bool>("isDirectory");
    QTest::addColumn<bool>("isFile");

    QTest::newRow("missing") << "missing" << false << false << false;
    QTest::newRow("file") << "file" << false << false << true;
    QTest::newRow("directory") << "dir" << false << true << false;
    QTest::newRow("directory with trailing slash") << "dir/" << false << true << false;
    QTest::newRow("symlink to directory") << "linkToDir" << false << true << false;
    QTest::newRow("symlink to file") << "linkToFile" << false << false << true;
    QTest::newRow("dangling symlink") << "dangling" << false << false << false;
    // loopA and loopB point at each other, so following either one never arrives at an entry.
    QTest::newRow("symlink loop (ELOOP)") << "loopA" << false << false << false;
    QTest::newRow("path through a file (ENOTDIR)") << "file/child" << false << false << false;
    // A trailing slash asks for a directory, so the path does not name the file, although file
    // itself exists.
    QTest::newRow("file with trailing slash") << "file/" << false << false << false;
    // 300 characters exceed the 255 bytes that common Linux file systems allow for one name.
    QTest::newRow("name too long (ENAMETOOLONG)") << QString(300, u'x') << false << false << false;
    // C functions stop reading at the NUL and would see just dir, which exists as a directory.
    QTest::newRow("embedded NUL names nothing, not its prefix")
        << QStringLiteral("dir") + QChar(u'\0') + QStringLiteral("junk") << false << false << false;
    QTest::newRow("relative directory") << "dir" << true << true << false;
    QTest::newRow("relative file") << "file" << true << false << true;
    // Tested as a relative path so that the blank is the very first character. Behind the fixture
    // folder's path, trimming the text would not touch it and the row would prove nothing.
    QTest::newRow("leading blank is part of the name") << " dir" << true << false << false;
    QTest::newRow("current directory as dot") << "." << true << true << false;
}

void TestFileSystem::existence()
{
    QFETCH(QString, path);
    QFETCH(bool, viaCurrentDirectory);
    QFETCH(bool, isDirectory);
    QFETCH(bool, isFile);

    // Every row gets the full set of entries, including the link loop; nowhere is left out so that
    // dangling has no target.
    makeKind(QStringLiteral("file"), at("file"), "x");
    makeKind(QStringLiteral("dir"), at("dir"), "x");
    makeSymlink(at("dir"), at("linkToDir"));
    makeSymlink(at("file"), at("linkToFile"));
    makeSymlink(at("nowhere"), at("dangling"));
    makeSymlink(at("loopB"), at("loopA"));
    makeSymlink(at("loopA"), at("loopB"));

    // A relative row passes its path unchanged and moves the process into the fixture folder. The
    // other rows get the absolute path.
    QString tested = path;
    if (viaCurrentDirectory)
        QVERIFY(QDir::setCurrent(m_dir->path()));
    else
        tested = at(path);

    QCOMPARE(fs::isExistingDirectory(tested), isDirectory);
    QCOMPARE(fs::isExistingFile(tested), isFile);
}

void TestFileSystem::existenceWhenAccessIsRefused()
{
    // A null path names nothing. This is checked ahead of the root test because it does not depend
    // on permissions.
    QCOMPARE(fs::isExistingDirectory(QString()), false);
    QCOMPARE(fs::isExistingFile(QString()), false);
    // Root is not held back by permission bits, so the refusals expected below would not occur.
    SKIP_WHEN_ROOT();

    // A folder without search permission: whatever lies inside cannot be examined
    // (EACCES), and that counts as existing, like a drive that is not ready.
    QVERIFY(QDir().mkpath(at("locked/child")));
    setMode(at("locked"), 0600);
    m_restoreModes << at("locked");
    QCOMPARE(fs::isExistingDirectory(at("locked/child")), true);
    // Even a name that was never created counts as a directory here: the system refuses access
    // before it tells whether the name exists.
    QCOMPARE(fs::isExistingDirectory(at("locked/missing")), true);
    // The file check goes the other way: what cannot be examined is not reported as a file.
    QCOMPARE(fs::isExistingFile(at("locked/child")), false);

    // A directory that can be searched but not listed: itself it counts, through a
    // link it does not, as the link cannot be opened.
    QVERIFY(QDir().mkdir(at("unlistable")));
    // 0300 grants write and search but not read. Examining the folder itself takes search
    // permission on its parent only, so it is still recognised.
    setMode(at("unlistable"), 0300);
    m_restoreModes << at("unlistable");
    makeSymlink(at("unlistable"), at("linkToUnlistable"));
    QCOMPARE(fs::isExistingDirectory(at("unlistable")), true);
    QCOMPARE(fs::isExistingDirectory(at("linkToUnlistable")), false);
}

// Every row with something at the target name expects a refusal, and so does a missing source. A
// dangling link counts as something: following it leads nowhere, but the name is taken.
void TestFileSystem::renameNoReplace_data()
{
    QTest::addColumn<QString>("sourceKind");
    QTest::addColumn<QString>("targetKind");
    QTest::addColumn<bool>("renamed");

    QTest::newRow("file to a free name") << "file"
                                         << "none" << true;
    QTest::newRow("directory to a free name") << "dir"
                                              << "none" << true;
    QTest::newRow("symlink to a free name moves the link") << "linkToFile"
                                                           << "none" << true;
    QTest::newRow("file onto an existing file") << "file"
                                                << "file" << false;
    QTest::newRow("file onto an existing directory") << "file"
                                                     << "dir" << false;
    QTest::newRow("file onto a dangling link") << "file"
                                               << "dangling" << false;
    // A plain rename() would replace an empty directory.
    QTest::newRow("directory onto an empty directory") << "dir"
                                                       << "emptyDir" << false;
    QTest::newRow("missing source") << "none"
                                    << "none" << false;
    QTest::newRow("missing source, existing target") << "none"
                                                     << "file" << false;
}

void TestFileSystem::renameNoReplace()
{
    QFETCH(QString, sourceKind);
    QFETCH(QString, targetKind);
    QFETCH(bool, renamed);

    const QString from = at("from");
    const QString to = at("to");
    makeKind(sourceKind, from, "source");
    makeKind(targetKind, to, "target");
    const auto contentAt = [](const QString& path) {
        return QFileInfo(path).isDir() ? contentOf(path + QStringLiteral("/inside"))
                                       : contentOf(path);
    };

    QCOMPARE(fs::OpenDirectory(m_dir->path()).renameNoReplace("from", "to"), renamed);

    if (renamed) {
        QVERIFY(!entryExists(from));
        QCOMPARE(contentAt(to), QByteArray("source"));
        QCOMPARE(isSymlink(to), sourceKind == u"linkToFile");
    } else {
        QCOMPARE(entryExists(from), sourceKind != u"none");
        QCOMPARE(entryExists(to), targetKind != u"none");
        if (targetKind == u"emptyDir")
            QCOMPARE(QDir(to).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        if (sourceKind != u"none")
            QCOMPARE(contentAt(from), QByteArray("source"));
        if (targetKind == u"file" || targetKind == u"dir")
            QCOMPARE(contentAt(to), QByteArray("target"));
        QCOMPARE(isSymlink(to), targetKind == u"dangling");
    }
}

void TestFileSystem::removeNonDirectory_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");

    QTest::newRow("file") << "file" << true;
    QTest::newRow("symlink to file: the link goes, the target stays") << "linkToFile" << true;
    QTest::newRow("symlink to directory: the link goes, the directory stays")
        << "linkToDir" << true;
    QTest::newRow("dangling symlink") << "dangling" << true;
    QTest::newRow("directory is refused") << "dir" << false;
    // unlink() alone would delete this file, because it asks for write permission on the folder
    // and not on the file. The refusal therefore has to come from the service itself.
    QTest::newRow("read-only file stays") << "readOnlyFile" << false;
    QTest::newRow("missing") << "none" << false;
}

void TestFileSystem::removeNonDirectory()
{
    QFETCH(QString, kind);
    QFETCH(bool, removed);

    const QString path = at("entry.jpg");
    if (kind == u"readOnlyFile") {
        writeFile(path, "content");
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
    } else {
        makeKind(kind, path, "content");
    }

    const fs::OpenDirectory folder(m_dir->path());
    QCOMPARE(folder.removeNonDirectory("entry.jpg"), removed);

    QCOMPARE(entryExists(path), !removed && kind != u"none");
    if (kind == u"dir")
        QCOMPARE(contentOf(path + QStringLiteral("/inside")), QByteArray("content"));
    if (kind == u"linkToFile")
        QCOMPARE(contentOf(path + QStringLiteral(".target")), QByteArray("content"));
    if (kind == u"linkToDir")
        QCOMPARE(contentOf(path + QStringLiteral(".target/inside")), QByteArray("content"));
    QCOMPARE(folder.removeNonDirectory(QString()), false);
}

void TestFileSystem::entryNames()
{
    const QString folder = at("listed");
    QVERIFY(QDir().mkdir(folder));
    writeFile(folder + QStringLiteral("/a.jpg"), "a");
    writeFile(folder + QStringLiteral("/.hidden"), "h");
    writeFile(folder + QStringLiteral("/图片.jpg"), "p");
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub/deeper")));
    writeFile(folder + QStringLiteral("/sub/inner.jpg"), "i");
    makeSymlink(at("nowhere"), folder + QStringLiteral("/dangling"));

    QStringList names = fs::OpenDirectory(folder).entryNames();
    names.sort();
    QStringList expected{".hidden", "a.jpg", "dangling", "sub", QStringLiteral("图片.jpg")};
    expected.sort();
    QCOMPARE(names, expected);

    QVERIFY(QDir::setCurrent(m_dir->path()));
    QCOMPARE(fs::OpenDirectory(QStringLiteral("listed/sub")).entryNames().size(), 2);
    QCOMPARE(fs::OpenDirectory(QStringLiteral("listed/sub/deeper")).entryNames(), QStringList());
}

void TestFileSystem::entryNamesOfNothingListable_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("empty path") << QString();
    QTest::newRow("missing directory") << "missing";
    QTest::newRow("a file") << "file";
}

void TestFileSystem::entryNamesOfNothingListable()
{
    QFETCH(QString, path);
    writeFile(at("file"), "x");
    const fs::OpenDirectory folder(path.isEmpty() ? path : at(path));
    QVERIFY(!folder.isOpen());
    QCOMPARE(folder.entryNames(), QStringList());
}

void TestFileSystem::fileSizeForReading_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("reason"); // empty when the size is returned

    QTest::newRow("empty file") << "file" << qint64(0) << QString();
    QTest::newRow("small file") << "file" << qint64(7) << QString();
    // Past 4 GiB: catches a size squeezed through 32 bits anywhere on the way.
    QTest::newRow("sparse 5 GiB file") << "file" << qint64(5368709120) << QString();
    QTest::newRow("missing file") << "none" << qint64(0) << "No such file or directory";
    // A plain open() for reading succeeds on a directory, so this refusal needs a check of its
    // own. The size column is unused in the rows that give a reason.
    QTest::newRow("directory") << "dir" << qint64(0) << "Is a directory";
    QTest::newRow("symlink to directory") << "linkToDir" << qint64(0) << "Is a directory";
    QTest::newRow("dangling symlink") << "dangling" << qint64(0) << "No such file or directory";
}

void TestFileSystem::fileSizeForReading()
{
    QFETCH(QString, kind);
    QFETCH(qint64, size);
    QFETCH(QString, reason);

    // The blank and the non-ASCII letters must come back unchanged in the error message.
    const QString path = at("文档 1.xps");
    makeKind(kind, path, QByteArray());
    // Growing the file by resize() writes no data, so 5 GiB take up hardly any disk space where
    // sparse files are supported. Cut down to 32 bits, 5368709120 would read as 1073741824.
    if (kind == u"file")
        QVERIFY(QFile::resize(path, size));

    if (reason.isEmpty()) {
        QCOMPARE(fs::fileSizeForReading(path), size);
        return;
    }
    try {
        fs::fileSizeForReading(path);
        // Reached only if the call returns normally; without it a missing error would go
        // unnoticed.
        QFAIL("no error");
    } catch (const LumenfoldError& error) {
        QCOMPARE(error.message(),
                 QStringLiteral("Cannot open file \"") + path + QStringLiteral("\". ") + reason);
    }
}

void TestFileSystem::fileSizeForReadingNeverWaits_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("named pipe nobody writes") << "pipe";
    QTest::newRow("socket") << "socket";
    QTest::newRow("character device") << "device";
}

// Opening a named pipe for reading waits for a writer: the window would hang for good.
void TestFileSystem::fileSizeForReadingNeverWaits()
{
    QFETCH(QString, kind);
    QString path = at("special.xps");
    const QByteArray name = QFile::encodeName(path);
    int listener = -1;
    // QVERIFY and QCOMPARE return from the function when they fail, so the socket is closed by a
    // guard rather than at the end.
    const auto closeListener = qScopeGuard([&] {
        if (listener >= 0)
            ::close(listener);
    });
    if (kind == u"pipe") {
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);
    } else if (kind == u"socket") {
        listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Strictly smaller, to leave room for the closing NUL. The zeroed address supplies it, as
        // only the bytes of the name are copied.
        QVERIFY(size_t(name.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        // Binding is what creates the socket entry in the file system; no connection is needed.
        QCOMPARE(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    } else {
        path = QStringLiteral("/dev/null");
    }

    // Runs in a thread of its own so that a blocked call can be noticed. Without
    // std::launch::async the work might be deferred, and wait_for() would then never report it as
    // ready. The text is handed back through the future and compared in the test's own thread.
    std::future<QString> message = std::async(std::launch::async, [path] {
        try {
            fs::fileSizeForReading(path);
        } catch (const LumenfoldError& error) {
            return error.message();
        }
        return QStringLiteral("no error");
    });
    if (message.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // A writer lets the stuck open return, so that the test can end.
        const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // The worker has to finish before QFAIL returns, because the destructor of a future from
        // std::async waits for it and would hang. The writer stays open until then.
        message.wait();
        if (writer >= 0)
            ::close(writer);
        QFAIL("the size was waited for");
    }
    // A pipe, a socket and a device all end in the same message.
    QCOMPARE(message.get(), QStringLiteral("Cannot open file \"") + path +
                                QStringLiteral("\". Not a regular file"));
}

void TestFileSystem::fileSizeForReadingRefused()
{
    // Turns the outcome into text. A call that does not throw gives no error, which matches
    // neither expected message.
    const auto messageFor = [](const QString& path) {
        try {
            fs::fileSizeForReading(path);
        } catch (const LumenfoldError& error) {
            return error.message();
        }
        return QStringLiteral("no error");
    };
    QCOMPARE(messageFor(QString()),
             QStringLiteral("Cannot open file \"\". No such file or directory"));

    SKIP_WHEN_ROOT();
    const QString path = at("secret.xps");
    writeFile(path, "x");
    // 0200 leaves the owner write permission only, so opening the file for reading is refused.
    setMode(path, 0200);
    QCOMPARE(messageFor(path), QStringLiteral("Cannot open file \"") + path +
                                   QStringLiteral("\". Permission denied"));
}

QTEST_GUILESS_MAIN(TestFileSystem)
#include "tst_filesystem.moc"
