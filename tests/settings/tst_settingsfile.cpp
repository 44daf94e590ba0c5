#include "FullDisk.h"
#include "LumenfoldError.h"
#include "SettingsFile.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumenfold;

namespace {

// Follows symlinks. The mask drops the file type bits, so a regular file with mode 0640 gives 0640
// and compares directly with the value passed to chmod.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// The message of the LumenfoldError that WriteSaveDir throws, or "no error".
QString writeError(const QString& programDir, const QString& value)
{
    // Only LumenfoldError becomes text here; an exception of another type leaves the function and
    // fails the test.
    try {
        WriteSaveDir(programDir, value);
    } catch (const LumenfoldError& error) {
        return error.message();
    }
    return QStringLiteral("no error");
}

// "Unable to write to PATH. REASON", the reason in the system's words for the errno.
QString unableToWrite(const QString& path, int error)
{
    return QStringLiteral("Unable to write to ") + path + QStringLiteral(". ") +
           QString::fromLocal8Bit(std::strerror(error));
}

// The savedir line comes after a foreign section, so a writer that keeps only its own section is
// caught. "/old" occurs once, which lets tests build the expected result with a plain replace.
const QByteArray Existing = "[other]\r\nkey = value\r\n\r\n[config]\r\nsavedir=/old\r\n";

} // namespace

// Qt Test runs the private slots as tests, with init and cleanup around each one and around each
// data row. A slot ending in _data supplies the rows for the slot of the same name.
class TestSettingsFile : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void configIniPathIsBesideTheProgram();
    void readMissingFile();
    void readWhatIsNoFile_data();
    void readWhatIsNoFile();
    void readUnreadableFile();
    void writeCreatesFile();
    void writeKeepsTheRest();
    void writeThenRead();
    void writeFailure_data();
    void writeFailure();
    void writeFailureInReadOnlyFolder();
    void writeFailureOnReadOnlyFile_data();
    void writeFailureOnReadOnlyFile();
    void writeFailureOnFullDisk_data();
    void writeFailureOnFullDisk();
    void writeFailureOnUnreadableFile();
    void writeKeepsPermissions_data();
    void writeKeepsPermissions();
    void writeThroughSymlinkKeepsTheLink();

private:
    QString ini() const { return configIniPath(m_dir->path()); }

    std::unique_ptr<QTemporaryDir> m_dir;
    // Paths to be made accessible again in cleanup; a test adds one right after tightening its
    // mode.
    QStringList m_restoreModes;
};

void TestSettingsFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSettingsFile::cleanup()
{
    // Must come before the reset: without write permission on the folder an ordinary user cannot
    // delete its entries, and the temporary folder would stay behind. Cleanup also runs after a
    // failed check has left the test early.
    for (const QString& path : std::as_const(m_restoreModes))
        ::chmod(QFile::encodeName(path).constData(), 0700);
    m_restoreModes.clear();
    m_dir.reset();
}

void TestSettingsFile::configIniPathIsBesideTheProgram()
{
    QCOMPARE(configIniPath(QStringLiteral("/opt/lumenfold")),
             QStringLiteral("/opt/lumenfold/config.ini"));
    QCOMPARE(configIniPath(QStringLiteral("/用户/程序")), QStringLiteral("/用户/程序/config.ini"));
}

void TestSettingsFile::readMissingFile()
{
    QCOMPARE(ReadSaveDir(m_dir->path()), QString());
    // A missing program folder reads the same as a missing file, and the checks below show that
    // reading creates neither.
    QCOMPARE(ReadSaveDir(m_dir->path() + QStringLiteral("/missing folder")), QString());
    QVERIFY(!QFileInfo::exists(ini()));
    QCOMPARE(entries(m_dir->path()), QStringList());
}

void TestSettingsFile::readWhatIsNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("directory named config.ini") << "dir";
    QTest::newRow("dangling symlink named config.ini") << "dangling";
    // Nobody opens this FIFO for writing, so a plain blocking open for reading would wait forever
    // and hang the test run.
    QTest::newRow("FIFO named config.ini (would block)") << "fifo";
}

void TestSettingsFile::readWhatIsNoFile()
{
    QFETCH(QString, kind);
    const QByteArray name = QFile::encodeName(ini());
    if (kind == u"dir")
        QVERIFY(QDir().mkdir(ini()));
    else if (kind == u"dangling")
        QCOMPARE(::symlink("nowhere.ini", name.constData()), 0);
    else
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);

    QCOMPARE(ReadSaveDir(m_dir->path()), QString());
    QCOMPARE(entries(m_dir->path()), QStringList{"config.ini"});
}

void TestSettingsFile::readUnreadableFile()
{
    SKIP_WHEN_ROOT();
    writeFile(ini(), Existing);
    // Leaves the owner write permission only, so opening for reading fails. Root is not bound by
    // mode bits, hence the skip above.
    QVERIFY(QFile::setPermissions(ini(), QFile::WriteOwner));
    QCOMPARE(ReadSaveDir(m_dir->path()), QString());
}

void TestSettingsFile::writeCreatesFile()
{
    WriteSaveDir(m_dir->path(), QStringLiteral("/home/用户/输出"));
    QCOMPARE(contentOf(ini()), QStringLiteral("[config]\r\nsavedir=/home/用户/输出\r\n").toUtf8());
    // Only the file itself: no temporary file is left behind.
    QCOMPARE(entries(m_dir->path()), QStringList{"config.ini"});
}

void TestSettingsFile::writeKeepsTheRest()
{
    writeFile(ini(), Existing);
    WriteSaveDir(m_dir->path(), QStringLiteral("/new"));
    // QByteArray::replace changes its object in place, so it works on a copy of the constant.
    QCOMPARE(contentOf(ini()), QByteArray(Existing).replace("/old", "/new"));
}

void TestSettingsFile::writeThenRead()
{
    // The outer spaces, the backslash and both kinds of quote would be lost or changed if either
    // side trimmed, unescaped or unquoted the value.
    const QString value = QStringLiteral(" C:\\a 'b' \"c\" ");
    WriteSaveDir(m_dir->path(), value);
    QCOMPARE(ReadSaveDir(m_dir->path()), value);
    // An empty value keeps its section and key line instead of removing them, and reads back just
    // like a missing file.
    WriteSaveDir(m_dir->path(), QString());
    QCOMPARE(ReadSaveDir(m_dir->path()), QString());
    QCOMPARE(contentOf(ini()), QByteArray("[config]\r\nsavedir=\r\n"));
}

void TestSettingsFile::writeFailure_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("error");
    QTest::newRow("directory named config.ini") << "dir"
                                                << "/new" << EISDIR;
    QTest::newRow("program folder missing") << "missing folder"
                                            << "/new" << ENOENT;
    QTest::newRow("value with a line break") << "none"
                                             << "/new\r\n[evil]" << EINVAL;
    QTest::newRow("value with a line break, file exists") << "file"
                                                          << "/new\n"
                                                          << EINVAL;
}

void TestSettingsFile::writeFailure()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, value);
    QFETCH(int, error);

    QString programDir = m_dir->path();
    if (obstacle == u"dir") {
        QVERIFY(QDir().mkpath(ini() + QStringLiteral("/inside")));
    } else if (obstacle == u"missing folder") {
        programDir += QStringLiteral("/missing");
    } else if (obstacle == u"file") {
        writeFile(ini(), Existing);
    }
    const QStringList before = entries(m_dir->path());

    QCOMPARE(writeError(programDir, value),
             unableToWrite(programDir + QStringLiteral("/config.ini"), error));

    QCOMPARE(entries(m_dir->path()), before);
    if (obstacle == u"dir")
        QCOMPARE(entries(ini()), QStringList{"inside"});
    if (obstacle == u"file")
        QCOMPARE(contentOf(ini()), Existing);
}

void TestSettingsFile::writeFailureInReadOnlyFolder()
{
    SKIP_WHEN_ROOT();
    writeFile(ini(), Existing);
    QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner));
    m_restoreModes << m_dir->path();

    QCOMPARE(writeError(m_dir->path(), QStringLiteral("/new")), unableToWrite(ini(), EACCES));
    QCOMPARE(contentOf(ini()), Existing);
    QCOMPARE(entries(m_dir->path()), QStringList{"config.ini"});
}

void TestSettingsFile::writeFailureOnReadOnlyFile_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("0444") << 0444;
    QTest::newRow("0400") << 0400;
    QTest::newRow("0555") << 0555;
}

// Judged by the mode bits, so the file stays also for root, who may write anything.
void TestSettingsFile::writeFailureOnReadOnlyFile()
{
    QFETCH(int, mode);
    writeFile(ini(), Existing);
    QCOMPARE(::chmod(QFile::encodeName(ini()).constData(), mode_t(mode)), 0);

    QCOMPARE(writeError(m_dir->path(), QStringLiteral("/new")), unableToWrite(ini(), EACCES));
    QCOMPARE(contentOf(ini()), Existing);
    QCOMPARE(modeOf(ini()), mode_t(mode));
    QCOMPARE(entries(m_dir->path()), QStringList{"config.ini"});
}

void TestSettingsFile::writeFailureOnFullDisk_data()
{
    QTest::addColumn<bool>("fileSystemFull");
    QTest::newRow("full file system") << true;
    QTest::newRow("file size limit") << false;
}

// The new bytes cannot all be written: the old file stays whole and nothing is left
// beside it.
void TestSettingsFile::writeFailureOnFullDisk()
{
    QFETCH(bool, fileSystemFull);
    const QString programDir = m_dir->path() + QStringLiteral("/program");
    FullDisk disk(programDir);
    if (fileSystemFull && !disk.mounted())
        QSKIP("mounting a small file system needs root; CI runs this as root");
    QVERIFY(QDir().mkpath(programDir));
    const QByteArray existing = Existing + "[more]\r\nfiller=" + QByteArray(500, 'f') + "\r\n";
    writeFile(configIniPath(programDir), existing);
    if (fileSystemFull)
        QVERIFY(disk.fill());
    const QStringList before = entries(programDir);

    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_FSIZE, &previous); });
    if (!fileSystemFull) {
        // The new file may grow to 100 bytes only; the signal would end the test.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit small = previous;
        small.rlim_cur = 100;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }

    QCOMPARE(writeError(programDir, QStringLiteral("/new")),
             unableToWrite(configIniPath(programDir), fileSystemFull ? ENOSPC : EFBIG));
    QCOMPARE(contentOf(configIniPath(programDir)), existing);
    QCOMPARE(entries(programDir), before);
}

void TestSettingsFile::writeFailureOnUnreadableFile()
{
    SKIP_WHEN_ROOT();
    // Writing without reading first would throw away every other line.
    writeFile(ini(), Existing);
    QVERIFY(QFile::setPermissions(ini(), QFile::WriteOwner));

    QCOMPARE(writeError(m_dir->path(), QStringLiteral("/new")), unableToWrite(ini(), EACCES));
    QVERIFY(QFile::setPermissions(ini(), QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(contentOf(ini()), Existing);
}

void TestSettingsFile::writeKeepsPermissions_data()
{
    QTest::addColumn<int>("mode");
    // Under the common umask 022 a newly created file gets 0644. The modes here all differ from
    // that, so a replacement file that did not take over the old mode is noticed.
    QTest::newRow("0640") << 0640;
    QTest::newRow("0600") << 0600;
    QTest::newRow("0604") << 0604;
    // Root may write it, and it is not read-only: the group may write.
    QTest::newRow("0464, as root") << 0464;
}

void TestSettingsFile::writeKeepsPermissions()
{
    QFETCH(int, mode);
    // For 0464 the owner's write bit is clear (0464 & 0200 is 0), so that row runs for root only;
    // the other rows have it set.
    if ((mode & 0200) == 0 && ::geteuid() != 0)
        QSKIP("only root may write a file its owner may not write");
    writeFile(ini(), Existing);
    QCOMPARE(::chmod(QFile::encodeName(ini()).constData(), mode_t(mode)), 0);
    WriteSaveDir(m_dir->path(), QStringLiteral("/new"));
    QCOMPARE(modeOf(ini()), mode_t(mode));
    QCOMPARE(ReadSaveDir(m_dir->path()), QStringLiteral("/new"));
}

void TestSettingsFile::writeThroughSymlinkKeepsTheLink()
{
    QVERIFY(QDir().mkdir(m_dir->path() + QStringLiteral("/shared")));
    const QString target = m_dir->path() + QStringLiteral("/shared/lumenfold.ini");
    writeFile(target, Existing);
    // The relative target is resolved from the link's own folder, not from the working directory.
    QCOMPARE(::symlink("shared/lumenfold.ini", QFile::encodeName(ini()).constData()), 0);

    WriteSaveDir(m_dir->path(), QStringLiteral("/new"));

    // symLinkTarget gives an absolute path, and an empty one if config.ini had been replaced by a
    // regular file.
    QCOMPARE(QFileInfo(ini()).symLinkTarget(), target);
    QCOMPARE(contentOf(target), QByteArray(Existing).replace("/old", "/new"));
    QCOMPARE(ReadSaveDir(m_dir->path()), QStringLiteral("/new"));
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
