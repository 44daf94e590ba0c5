/*
 * Runs the start-up checks on temporary folders and records through RecordingDesktop which message
 * boxes appear, whether the program is asked to end and which savedir comes back. The table test
 * combines the kinds of entry that config.ini and xps2img can be. The remaining tests cover order
 * and state: the hint comes before the settings are read, boxes close by themselves once an end is
 * requested, and the settings folder may differ from the program folder.
 */
#include "RecordingDesktop.h"
#include "SettingsFile.h"
#include "StartupChecks.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace lumenfold;

namespace {

// The tests compare this text character for character, so a change of wording in the program has
// to be made here too.
const QString Hint =
    QStringLiteral("提示：可以将XPS文件拖入列表区域，或者使用导入XPS文件的按钮导入。");
const QString MissingConverter = QStringLiteral("文件：xps2img不存在，请重新安装本程序!");
// The folder named here need not exist: the checks are expected to return the saved text as it is.
const QByteArray SavedConfig = "[config]\r\nsavedir=/saved/and/gone\r\n";

// Puts an entry of the kind at the path: none, file, dir, link (to a file), dangling.
void makeEntry(const QString& kind, const QString& path, const QByteArray& content)
{
    const QByteArray name = QFile::encodeName(path);
    if (kind == u"file") {
        writeFile(path, content);
    } else if (kind == u"dir") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == u"link") {
        writeFile(path + QStringLiteral(".real"), content);
        // A failed check in this helper returns from the helper only; the calling test is marked
        // as failed but runs on.
        QCOMPARE(::symlink(QFile::encodeName(path + QStringLiteral(".real")).constData(),
                           name.constData()),
                 0);
    } else if (kind == u"dangling") {
        QCOMPARE(::symlink("nowhere", name.constData()), 0);
    } else {
        // A misspelt kind in a data row ends up here and fails, instead of passing silently as an
        // absent entry.
        QCOMPARE(kind, QStringLiteral("none"));
    }
}

} // namespace

// Each test creates its own folders and desktop, so no state passes from one test or data row to
// the next.
class TestStartupChecks : public QObject {
    Q_OBJECT

private slots:
    void sequence_data();
    void sequence();
    void hintComesBeforeAnythingIsRead();
    void boxesAfterAnEndRequestCloseAtOnce();
    void settingsFolderApartFromProgram();
};

void TestStartupChecks::sequence_data()
{
    // The two kinds act independently. The hint appears when config.ini is not a file (none, dir,
    // dangling), and the box with the end request when xps2img is not one. Links count as what
    // they lead to. The saved folder is returned even when the end is requested.
    QTest::addColumn<QString>("configKind");
    QTest::addColumn<QString>("converterKind");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("endRequested");
    QTest::addColumn<QString>("savedir");

    const QString saved = QStringLiteral("/saved/and/gone");
    QTest::newRow("first start: hint, nothing loaded")
        << "none"
        << "file" << QStringList{Hint} << false << "";
    QTest::newRow("config.ini and xps2img present: no messages, a gone folder loads as saved")
        << "file"
        << "file" << QStringList() << false << saved;
    QTest::newRow("xps2img missing: its box, end requested")
        << "file"
        << "none" << QStringList{MissingConverter} << true << saved;
    QTest::newRow("no config.ini and no xps2img: hint, then the box")
        << "none"
        << "none" << QStringList{Hint, MissingConverter} << true << "";
    QTest::newRow("directory named config.ini is no file: hint")
        << "dir"
        << "file" << QStringList{Hint} << false << "";
    QTest::newRow("dangling link named config.ini is no file: hint")
        << "dangling"
        << "file" << QStringList{Hint} << false << "";
    QTest::newRow("config.ini as a link to a file counts")
        << "link"
        << "file" << QStringList() << false << saved;
    QTest::newRow("directory named xps2img does not count")
        << "file"
        << "dir" << QStringList{MissingConverter} << true << saved;
    QTest::newRow("symlink to xps2img counts") << "file"
                                               << "link" << QStringList() << false << saved;
    QTest::newRow("dangling symlink to xps2img does not count")
        << "file"
        << "dangling" << QStringList{MissingConverter} << true << saved;
}

void TestStartupChecks::sequence()
{
    QFETCH(QString, configKind);
    QFETCH(QString, converterKind);
    QFETCH(QStringList, messages);
    QFETCH(bool, endRequested);
    QFETCH(QString, savedir);

    QTemporaryDir programDir;
    QVERIFY(programDir.isValid());
    makeEntry(configKind, configIniPath(programDir.path()), SavedConfig);
    makeEntry(converterKind, programDir.path() + QStringLiteral("/xps2img"), "#!/bin/sh\n");
    // AllEntries leaves out broken links, so in the dangling rows the link is in neither list. A
    // write through it would still show, as a new file named nowhere.
    const QStringList entriesBefore = QDir(programDir.path()).entryList(QDir::AllEntries);

    RecordingDesktop desktop;
    QCOMPARE(runStartupChecks(besideProgram(programDir.path()), desktop), savedir);

    QCOMPARE(desktop.messages(), messages);
    QCOMPARE(desktop.errors(), QStringList());
    QCOMPARE(desktop.endRequested(), endRequested);
    // The first box of a start always waits for the user's OK.
    if (!desktop.shown.isEmpty())
        QCOMPARE(desktop.shown.front().closedAtOnce, false);
    // Start-up writes nothing: no config.ini comes into being.
    QCOMPARE(QDir(programDir.path()).entryList(QDir::AllEntries), entriesBefore);
}

void TestStartupChecks::hintComesBeforeAnythingIsRead()
{
    // The hint depends only on whether the file exists; it is shown while the file is
    // still absent, so a config.ini appearing during the box is what gets loaded.
    QTemporaryDir programDir;
    QVERIFY(programDir.isValid());
    // An empty file is enough here, as the check asks only whether xps2img is there as a file.
    writeFile(programDir.path() + QStringLiteral("/xps2img"), "");
    RecordingDesktop desktop;
    // Runs while the hint is being shown and creates config.ini at that moment. The returned path
    // can only be the one written here if the settings are read after the box.
    desktop.onMessage = [&](const QString& text) {
        if (text == Hint)
            WriteSaveDir(programDir.path(), QStringLiteral("/written/during/hint"));
    };
    QCOMPARE(runStartupChecks(besideProgram(programDir.path()), desktop),
             QStringLiteral("/written/during/hint"));
    QCOMPARE(desktop.messages(), QStringList{Hint});
}

void TestStartupChecks::boxesAfterAnEndRequestCloseAtOnce()
{
    QTemporaryDir programDir;
    QVERIFY(programDir.isValid());
    RecordingDesktop desktop;
    // The folder is empty, so both boxes appear, the hint first, and the missing converter leads
    // to the end request. The returned savedir does not matter here.
    runStartupChecks(besideProgram(programDir.path()), desktop);
    QVERIFY(desktop.endRequested());

    desktop.message(QStringLiteral("later"));
    QCOMPARE(desktop.shown.size(), 3);
    QCOMPARE(desktop.shown[0].closedAtOnce, false); // the hint
    // This box still waits although it leads to the end: the request must follow the box, or it
    // would close at once like the next one.
    QCOMPARE(desktop.shown[1].closedAtOnce, false); // the first missing file waits for OK
    QCOMPARE(desktop.shown[2].text, QStringLiteral("later"));
    QCOMPARE(desktop.shown[2].closedAtOnce, true);

    // A second run while the end is pending: every box closes by itself.
    RecordingDesktop ending;
    // Requested before the checks start, so even the first box no longer waits. Both messages must
    // still be recorded, not skipped.
    ending.requestEnd();
    runStartupChecks(besideProgram(programDir.path()), ending);
    // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
    QCOMPARE(ending.messages(), (QStringList{Hint, MissingConverter}));
    QCOMPARE(ending.shown[0].closedAtOnce, true);
    QCOMPARE(ending.shown[1].closedAtOnce, true);
}

void TestStartupChecks::settingsFolderApartFromProgram()
{
    // An installed copy: the hint and savedir follow config.ini in the settings folder,
    // the companion check the program directory; a config.ini beside the program is
    // not looked at.
    QTemporaryDir programDir;
    QTemporaryDir configDir;
    QVERIFY(programDir.isValid() && configDir.isValid());
    writeFile(programDir.path() + QStringLiteral("/xps2img"), "");
    // A decoy: if the checks looked beside the program, the first run would return /beside/program
    // and show no hint.
    writeFile(configIniPath(programDir.path()), "[config]\r\nsavedir=/beside/program\r\n");
    const FileLocations files{programDir.path(), configDir.path(), configDir.path()};

    RecordingDesktop first;
    QCOMPARE(runStartupChecks(files, first), QString());
    QCOMPARE(first.messages(), QStringList{Hint});

    // Reverses the situation for the second run: the settings now exist in their own folder, while
    // the converter is gone from the program folder. The decoy stays, so a wrong lookup would
    // still return its path.
    writeFile(configIniPath(configDir.path()), SavedConfig);
    QFile::remove(programDir.path() + QStringLiteral("/xps2img"));
    RecordingDesktop second;
    QCOMPARE(runStartupChecks(files, second), QStringLiteral("/saved/and/gone"));
    QCOMPARE(second.messages(), QStringList{MissingConverter});
    QVERIFY(second.endRequested());
}

// Runs without a GUI application, so no display is needed; the boxes go to the recording desktop.
QTEST_GUILESS_MAIN(TestStartupChecks)
#include "tst_startupchecks.moc"
