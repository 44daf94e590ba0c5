#include "FileLocations.h"
#include "LumenfoldError.h"
#include "SettingsFile.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

using namespace lumenfold;

// Qt Test runs the private slots as tests; a slot ending in _data is not a test itself but fills
// the table for the slot of the same name, which then runs once per row.
class TestFileLocations : public QObject {
    Q_OBJECT

private slots:
    void choice_data();
    void choice();
    void facts_data();
    void facts();
    void readOnlyFolderGoesToTheUserFolders();
    void makeFolderCreatesPrivateParents();
    void makeFolderFailsOnAFileInTheWay();
};

void TestFileLocations::choice_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("holdsConfigIni");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("xdgConfigHome");
    QTest::addColumn<QString>("xdgStateHome");
    QTest::addColumn<QString>("configDir");
    QTest::addColumn<QString>("logDir");

    const QString beside = QStringLiteral("/opt/lf/bin");
    const QString config = QStringLiteral("/home/u/.config/lumenfold");
    const QString state = QStringLiteral("/home/u/.local/state/lumenfold");
    // installed, holds config.ini, writable, XDG_CONFIG_HOME, XDG_STATE_HOME -> folders
    QTest::newRow("build tree") << false << false << true << ""
                                << "" << beside << beside;
    QTest::newRow("portable with its settings") << false << true << true << ""
                                                << "" << beside << beside;
    // A config.ini beside the program outweighs the missing write access: the folder stays the
    // choice even though nothing can be saved in it.
    QTest::newRow("read-only portable with its settings") << false << true << false << ""
                                                          << "" << beside << beside;
    // With no settings to keep and no write access, the user folders take over; empty XDG values
    // mean the defaults below the home folder /home/u.
    QTest::newRow("read-only portable, no settings") << false << false << false << ""
                                                     << "" << config << state;
    QTest::newRow("installed") << true << false << false << ""
                               << "" << config << state;
    // Being installed outweighs write access: root could write here, yet the user's folders are
    // chosen.
    QTest::newRow("installed, writable by root") << true << false << true << ""
                                                 << "" << config << state;
    QTest::newRow("installed, a config.ini beside it is not used") << true << true << true << ""
                                                                   << "" << config << state;
    // The slash at the end of /x/state/ must not be doubled: the expected folder is
    // /x/state/lumenfold.
    QTest::newRow("installed, XDG folders set") << true << false << false << "/x/conf"
                                                << "/x/state/"
                                                << "/x/conf/lumenfold"
                                                << "/x/state/lumenfold";
    QTest::newRow("installed, relative XDG folders are ignored") << true << false << false << "conf"
                                                                 << "./state" << config << state;
    QTest::newRow("portable ignores XDG folders") << false << false << true << "/x/conf"
                                                  << "/x/state" << beside << beside;
}

void TestFileLocations::choice()
{
    QFETCH(bool, installed);
    QFETCH(bool, holdsConfigIni);
    QFETCH(bool, writable);
    QFETCH(QString, xdgConfigHome);
    QFETCH(QString, xdgStateHome);
    QFETCH(QString, configDir);
    QFETCH(QString, logDir);

    ProgramDirFacts facts;
    facts.installed = installed;
    facts.holdsConfigIni = holdsConfigIni;
    facts.writable = writable;
    // The home folder is fixed at /home/u and the XDG values come from the row, so the expected
    // paths do not depend on who runs the test.
    const FileLocations files =
        chooseFileLocations(QStringLiteral("/opt/lf/bin"), facts,
                            {QStringLiteral("/home/u"), xdgConfigHome, xdgStateHome});
    QCOMPARE(files.programDir, QStringLiteral("/opt/lf/bin"));
    QCOMPARE(files.configDir, configDir);
    QCOMPARE(files.logDir, logDir);
}

void TestFileLocations::facts_data()
{
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("dirs");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("holdsConfigIni");

    // Paths below a temporary root; programDir is where the program sits.
    QTest::newRow("build tree") << "build/bin" << QStringList{} << QStringList{} << false << false;
    // The marker is reached through the shared parent: usr/bin leads to usr, and from there to
    // share/lumenfold/installed.
    QTest::newRow("installed prefix") << "usr/bin" << QStringList{"usr/share/lumenfold/installed"}
                                      << QStringList{} << true << false;
    QTest::newRow("installed prefix with a config.ini beside")
        << "usr/bin" << QStringList{"usr/share/lumenfold/installed", "usr/bin/config.ini"}
        << QStringList{} << true << true;
    QTest::newRow("prefix without the marker")
        << "usr/bin" << QStringList{} << QStringList{"usr/share/lumenfold"} << false << false;
    QTest::newRow("marker that is a folder")
        << "usr/bin" << QStringList{} << QStringList{"usr/share/lumenfold/installed"} << false
        << false;
    // The marker lies at the same relative place as for usr/bin, so the folder's name alone makes
    // the difference.
    QTest::newRow("marker beside a folder not named bin")
        << "usr/programs" << QStringList{"usr/share/lumenfold/installed"} << QStringList{} << false
        << false;
    QTest::newRow("portable with its settings")
        << "lumenfold" << QStringList{"lumenfold/config.ini"} << QStringList{} << false << true;
    QTest::newRow("a folder named config.ini is no settings file")
        << "lumenfold" << QStringList{} << QStringList{"lumenfold/config.ini"} << false << false;
}

void TestFileLocations::facts()
{
    QFETCH(QString, programDir);
    QFETCH(QStringList, files);
    QFETCH(QStringList, dirs);
    QFETCH(bool, installed);
    QFETCH(bool, holdsConfigIni);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QDir rootDir(root.path());
    // Made even for rows without files, since the check for write access below needs the folder to
    // exist.
    QVERIFY(rootDir.mkpath(programDir));
    for (const QString& dir : dirs)
        QVERIFY(rootDir.mkpath(dir));
    for (const QString& file : files) {
        QVERIFY(rootDir.mkpath(QFileInfo(file).path()));
        writeFile(rootDir.filePath(file));
    }

    const ProgramDirFacts facts = ProgramDirFacts::of(rootDir.filePath(programDir));
    QCOMPARE(facts.installed, installed);
    QCOMPARE(facts.holdsConfigIni, holdsConfigIni);
    QVERIFY(facts.writable);
    // A folder that does not exist must count as not writable.
    QVERIFY(!ProgramDirFacts::of(rootDir.filePath(QStringLiteral("missing"))).writable);
}

void TestFileLocations::readOnlyFolderGoesToTheUserFolders()
{
    // Root may write whatever the permission bits say, so the folder below would not be read-only
    // for it.
    SKIP_WHEN_ROOT();
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString programDir = root.path() + QStringLiteral("/portable");
    QVERIFY(QDir().mkdir(programDir));
    // Read and search rights stay, so the folder can still be examined. It is empty, and removing
    // it takes write access to its parent alone, so the temporary root can be cleaned up.
    QVERIFY(QFile::setPermissions(programDir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const UserFolderEnvironment env{root.path() + QStringLiteral("/home"), {}, {}};

    QVERIFY(!ProgramDirFacts::of(programDir).writable);
    const FileLocations files =
        chooseFileLocations(programDir, ProgramDirFacts::of(programDir), env);
    QCOMPARE(files.configDir, root.path() + QStringLiteral("/home/.config/lumenfold"));
    QCOMPARE(files.logDir, root.path() + QStringLiteral("/home/.local/state/lumenfold"));
}

void TestFileLocations::makeFolderCreatesPrivateParents()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString state = root.path() + QStringLiteral("/home/.local/state");
    const QString dir = state + QStringLiteral("/lumenfold");
    QVERIFY(makeFolder(dir));
    QVERIFY(QFileInfo(dir).isDir());
    // New folders are the user's alone, the parents made on the way included.
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // state stands for the parents made on the way: checking it too catches rights that were set
    // on the last folder alone.
    for (const QString& made : {dir, state}) {
        QCOMPARE(QFileInfo(made).permissions() & others, QFileDevice::Permissions());
        // Together with the line before, this pins the mode to 0700: all three owner bits set,
        // none of the others.
        QCOMPARE(QFileInfo(made).permissions() & owner, QFileDevice::Permissions(owner));
    }
    // An existing folder is fine, and the settings file can be written into it.
    QVERIFY(makeFolder(dir));
    WriteSaveDir(dir, QStringLiteral("/out"));
    QCOMPARE(ReadSaveDir(dir), QStringLiteral("/out"));
}

void TestFileLocations::makeFolderFailsOnAFileInTheWay()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    writeFile(root.path() + QStringLiteral("/config"));
    QVERIFY(!makeFolder(root.path() + QStringLiteral("/config/lumenfold")));
    // A save into the folder that could not be made reports the settings file.
    try {
        WriteSaveDir(root.path() + QStringLiteral("/config/lumenfold"), QStringLiteral("/out"));
        QFAIL("the write should fail");
    } catch (const LumenfoldError& error) {
        QCOMPARE(error.message(), QStringLiteral("Unable to write to ") + root.path() +
                                      QStringLiteral("/config/lumenfold/config.ini. ") +
                                      QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    }
}

QTEST_GUILESS_MAIN(TestFileLocations)
#include "tst_filelocations.moc"
