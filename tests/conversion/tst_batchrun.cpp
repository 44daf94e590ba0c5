#include "BatchCancel.h"
#include "BatchRun.h"
#include "ConverterCommand.h"
#include "FakeConverter.h"
#include "FileSystem.h"
#include "FullDisk.h"
#include "JobList.h"
#include "LumenfoldError.h"
#include "OutputFolder.h"
#include "RecordingDesktop.h"
#include "SettingsFile.h"
#include "TestFiles.h"
#include "XpsWriter.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include <cerrno>
#include <cstring>

using namespace lumenfold;

namespace {

// A program directory holding the stand-in converter, an output folder and a
// folder of XPS files, with a context wired to a recording desktop.
struct BatchFixture {
    QTemporaryDir programDir;
    FakeConverterMode converts{"pages"};
    QTemporaryDir outputDir;
    QTemporaryDir inputDir;
    RecordingDesktop desktop;
    JobListModel jobs;
    BatchCancel cancel;
    QStringList shownFolders;
    int focusRequests = 0;
    // A run that gets as far as converting should leave true, then false: locked at the start and
    // released at the end.
    QList<bool> lockChanges;
    QList<int> startedRows;

    BatchFixture() { installFakeConverter(programDir.path()); }

    QString input(const QString& name, const QByteArray& content = "XPS")
    {
        writeFile(inputDir.filePath(name), content);
        return inputDir.filePath(name);
    }

    void addRow(const QString& path)
    {
        // A fresh row: waiting, with no status text yet. The size "3" is that of the default
        // content "XPS".
        jobs.append({path, QStringLiteral("3"), QString(), StateWaiting, {}});
    }

    BatchContext context(const QString& savedir)
    {
        // Filled by position, so the order must follow BatchContext's members. The program folder
        // stands twice, the second time as the folder for debug.txt. The callbacks capture this
        // fixture, which must therefore outlive the context.
        return {jobs,
                desktop,
                programDir.path(),
                programDir.path(),
                savedir,
                [this](const QString& folder) { shownFolders.append(folder); },
                [this] { ++focusRequests; },
                [this](bool locked) { lockChanges.append(locked); },
                [this](const QString& folder) { WriteSaveDir(programDir.path(), folder); },
                renameJpegToJpg,
                &cancel,
                [this](int row) { startedRows.append(row); }};
    }

    void useRealConverter()
    {
        QFile::remove(programDir.filePath("xps2img"));
        QVERIFY(QFile::copy(QStringLiteral(LUMENFOLD_PROGRAM_DIR "/xps2img"),
                            programDir.filePath("xps2img")));
        QFile::setPermissions(programDir.filePath("xps2img"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The line expected in debug.txt, built by the program's own converterCommand for the same
    // folders.
    QString commandLine(const QString& xps) const
    {
        return converterCommand(programDir.path(), xps, outputDir.path()).text;
    }
};

} // namespace

class TestBatchRun : public QObject {
    Q_OBJECT

private slots:
    void emptyListStopsAtOnce()
    {
        BatchFixture f;
        runBatch(f.context(f.outputDir.path()));
        QCOMPARE(f.desktop.messages(), QStringList({"待转换内容为空!"}));
        // The batch ends before it shows the folder, saves it or starts a log, although the folder
        // given is a good one.
        QVERIFY(f.shownFolders.isEmpty());
        QVERIFY(!QFile::exists(f.programDir.filePath("config.ini")));
        QVERIFY(!QFile::exists(f.programDir.filePath("debug.txt")));
    }

    void missingOutputFolderStopsBeforeAnyRow_data()
    {
        QTest::addColumn<QString>("savedir");
        QTest::newRow("empty") << QString();
        QTest::newRow("missing") << QStringLiteral("/no/such/folder");
        // The fixture's folders do not exist yet when the rows are made, so this word stands for a
        // path the test fills in.
        QTest::newRow("a file") << QStringLiteral("FILE");
    }

    void missingOutputFolderStopsBeforeAnyRow()
    {
        QFETCH(QString, savedir);
        BatchFixture f;
        if (savedir == u"FILE")
            savedir = f.input("not-a-folder.txt");
        // A row left over from an earlier batch, to show what a refused one changes in it.
        f.jobs.append(
            {f.input("a.xps"), QStringLiteral("3"), QStringLiteral("完成"), StateDone, {}});

        runBatch(f.context(savedir));

        QCOMPARE(f.desktop.messages(), QStringList({"请先设置保存目录!"}));
        QCOMPARE(f.focusRequests, 1);
        // The picture goes back to waiting even though the batch is refused, while the old status
        // text stays.
        QCOMPARE(f.jobs.entry(0).stateImage, std::optional<int>(StateWaiting));
        QCOMPARE(f.jobs.entry(0).statusText, std::optional<QString>(QStringLiteral("完成")));
        QVERIFY(f.shownFolders.isEmpty());
        QVERIFY(!QFile::exists(f.programDir.filePath("config.ini")));
        QVERIFY(!QFile::exists(f.programDir.filePath("debug.txt")));
    }

    void unwritableSettingsStopBeforeConverting()
    {
        BatchFixture f;
        QVERIFY(QDir(f.programDir.path()).mkdir("config.ini"));
        f.addRow(f.input("a.xps"));
        try {
            runBatch(f.context(f.outputDir.path()));
            QFAIL("the settings error must stop the batch");
        } catch (const LumenfoldError& error) {
            QCOMPARE(error.message(),
                     QStringLiteral("Unable to write to ") + f.programDir.filePath("config.ini") +
                         QStringLiteral(". ") + QString::fromLocal8Bit(std::strerror(EISDIR)));
        }
        QCOMPARE(f.shownFolders, QStringList({f.outputDir.path()}));
        QCOMPARE(f.jobs.entry(0).stateImage, std::optional<int>(StateWaiting));
        QVERIFY(entries(f.outputDir.path()).isEmpty());
        QVERIFY(!QFile::exists(f.programDir.filePath("debug.txt")));
        QVERIFY(f.desktop.shown.isEmpty());
    }

    void fullBatch()
    {
        BatchFixture f;
        const QString a = f.input("a.xps");
        // The space in the name must survive the way to the converter, as must the Chinese
        // characters in the next one.
        const QString broken = f.input("broken file.xps", "FAIL");
        const QString c = f.input("测试 c.xps");
        f.addRow(a);
        f.addRow(broken);
        // A row left by a failed drop has its path only; it converts like any other.
        f.jobs.append({c, std::nullopt, std::nullopt, std::nullopt, {}});

        runBatch(f.context(f.outputDir.path()));

        // One of three rows failed. It is counted in the message but does not keep the third from
        // being converted.
        QCOMPARE(f.desktop.messages(), QStringList({"批量转换完成!\n其中1个文件转换失败。"}));
        QCOMPARE(f.shownFolders, QStringList({f.outputDir.path()}));
        QCOMPARE(f.lockChanges, QList<bool>({true, false}));
        QCOMPARE(f.startedRows, QList<int>({0, 1, 2}));

        QCOMPARE(f.jobs.entry(0).stateImage, std::optional<int>(StateDone));
        QCOMPARE(f.jobs.entry(0).statusText, std::optional<QString>(QStringLiteral("完成")));
        QCOMPARE(f.jobs.entry(1).stateImage, std::optional<int>(StateFailed));
        QCOMPARE(f.jobs.entry(1).statusText, std::optional<QString>(QStringLiteral("失败")));
        // The first line explains the exit code in Chinese, and the rest is what the converter
        // wrote to its error output.
        QCOMPARE(f.jobs.entry(1).failureReason,
                 QStringLiteral("无法打开文档\nxps2img: ") + broken +
                     QStringLiteral(": cannot open document: not an XPS package"));
        QCOMPARE(f.jobs.entry(2).stateImage, std::optional<int>(StateDone));
        QCOMPARE(f.jobs.entry(2).statusText, std::optional<QString>(QStringLiteral("完成")));
        QVERIFY(!f.jobs.entry(2).sizeText);

        // Two pages from each good file, renamed from .jpeg to .jpg, and none from the broken one.
        QCOMPARE(entries(f.outputDir.path()),
                 QStringList({"a-1.jpg", "a-2.jpg", "测试 c-1.jpg", "测试 c-2.jpg"}));
        // The failed row is logged as well. Lines stand in row order, in UTF-8, and each ends in
        // CR LF.
        QCOMPARE(
            contentOf(f.programDir.filePath("debug.txt")),
            (f.commandLine(a) + "\r\n" + f.commandLine(broken) + "\r\n" + f.commandLine(c) + "\r\n")
                .toUtf8());
        QVERIFY(
            contentOf(f.programDir.filePath("config.ini")).contains(f.outputDir.path().toUtf8()));
    }

    // xps2img's exit codes, from its manual page, and the other ways a converter ends.
    void failedRowSaysWhyInChinese_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QByteArray>("exitCode");
        QTest::addColumn<QByteArray>("errorOutput");
        QTest::addColumn<QString>("reason");
        // The line break at the end of the error output is not carried into the reason.
        QTest::newRow("1: some pages failed")
            << QByteArray("exit") << QByteArray("1") << QByteArray("xps2img: a.xps: page 2: bad\n")
            << "部分页面转换失败\nxps2img: a.xps: page 2: bad";
        QTest::newRow("2: usage") << QByteArray("exit") << QByteArray("2")
                                  << QByteArray("xps2img: -d: not a number\n")
                                  << "转换程序不接受所给的参数\nxps2img: -d: not a number";
        QTest::newRow("3: cannot open the document")
            << QByteArray("exit") << QByteArray("3")
            << QByteArray("xps2img: a.xps: not an XPS package\n")
            << "无法打开文档\nxps2img: a.xps: not an XPS package";
        QTest::newRow("4: cannot write the output")
            << QByteArray("exit") << QByteArray("4")
            << QByteArray("xps2img: /out: Permission denied\n")
            << "无法写入输出目录\nxps2img: /out: Permission denied";
        // An unknown code is named by its number. With no error output the reason is a single
        // line.
        QTest::newRow("an exit code it does not have")
            << QByteArray("exit") << QByteArray("9") << QByteArray() << "转换程序以退出码 9 结束";
        QTest::newRow("a signal") << QByteArray("crash") << QByteArray() << QByteArray()
                                  << "转换程序意外终止\nxps2img crashed";
    }

    void failedRowSaysWhyInChinese()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QByteArray, exitCode);
        QFETCH(QByteArray, errorOutput);
        QFETCH(QString, reason);
        BatchFixture f;
        // Takes the place of the fixture's "pages" mode. Being declared later, it is also
        // destroyed first.
        const FakeConverterMode ends(mode);
        // The converter is a child process and inherits these variables.
        qputenv("FAKE_XPS2IMG_EXIT", exitCode);
        qputenv("FAKE_XPS2IMG_STDERR", errorOutput);
        // A failed check leaves the function early; the guard clears the variables even then, so
        // later tests do not inherit them.
        const auto unset = qScopeGuard([] {
            qunsetenv("FAKE_XPS2IMG_EXIT");
            qunsetenv("FAKE_XPS2IMG_STDERR");
        });
        const QString a = f.input("a.xps");
        f.addRow(a);
        runBatch(f.context(f.outputDir.path()));
        QCOMPARE(f.jobs.entry(0).statusText, std::optional<QString>(QStringLiteral("失败")));
        QCOMPARE(f.jobs.entry(0).failureReason, reason);
        // The tooltip puts the file's path on a line of its own below the reason.
        QCOMPARE(f.jobs.index(0, 0).data(Qt::ToolTipRole).toString(), reason + '\n' + a);
    }

    void pagesReachTheRowAndTheTaskbar()
    {
        BatchFixture f;
        // The backslash and the n are passed on as two characters. The row still receives two
        // reports: page 1 of 2 and page 2 of 2.
        qputenv("FAKE_XPS2IMG_REPORTS", "page 1 2\\npage 2 2\\n");
        const auto unset = qScopeGuard([] { qunsetenv("FAKE_XPS2IMG_REPORTS"); });
        f.addRow(f.input("a.xps"));
        f.addRow(f.input("b.xps"));
        QList<QPair<int, double>> rowShares;
        // Connected after the rows were added, so it notes what the batch itself changes. A change
        // that leaves the row without a page share is passed over.
        QObject::connect(&f.jobs, &JobListModel::dataChanged, [&](const QModelIndex& first) {
            const QVariant share = f.jobs.index(first.row(), JobListModel::StatusColumn)
                                       .data(JobListModel::PageProgressRole);
            if (share.isValid())
                rowShares.append({first.row(), share.toDouble()});
        });

        runBatch(f.context(f.outputDir.path()));

        // With two rows, the batch stands at (row + share) / 2: the first page of row 1 gives (1 +
        // 0.5) / 2 = 0.75. That is why 0.5 comes twice in the list below, at the end of row 0 and
        // at the start of row 1.
        QCOMPARE(rowShares, (QList<QPair<int, double>>{{0, 0.5}, {0, 1.0}, {1, 0.5}, {1, 1.0}}));
        // Each row starts at its share of the batch; the bar goes once the rows are done.
        QCOMPARE(f.desktop.batchProgress,
                 (QList<std::optional<double>>{0.0, 0.25, 0.5, 0.5, 0.75, 1.0, std::nullopt}));
        QCOMPARE(f.desktop.messages(), QStringList({"批量转换完成!"}));
        // Once the batch is over, the row has no page share left to draw.
        QVERIFY(!f.jobs.index(1, 2).data(JobListModel::PageProgressRole).isValid());
    }

    void everyRowSucceeded()
    {
        BatchFixture f;
        f.addRow(f.input("only.xps"));
        runBatch(f.context(f.outputDir.path()));
        // With no failures the message has no second line.
        QCOMPARE(f.desktop.messages(), QStringList({"批量转换完成!"}));
    }

    void nextBatchReplacesDebugLog()
    {
        BatchFixture f;
        const QString a = f.input("a.xps");
        f.addRow(a);
        f.addRow(f.input("b.xps"));
        runBatch(f.context(f.outputDir.path()));
        // The second log is shorter than the first, so lines left over from the old one would
        // show.
        f.jobs.removeRows(1, 1);
        runBatch(f.context(f.outputDir.path()));
        QCOMPARE(contentOf(f.programDir.filePath("debug.txt")),
                 (f.commandLine(a) + "\r\n").toUtf8());
    }

    void missingConverterFailsEveryRow()
    {
        BatchFixture f;
        // The process cannot even start, which is a different failure from one that ends with an
        // exit code.
        QFile::remove(f.programDir.filePath("xps2img"));
        f.addRow(f.input("a.xps"));
        runBatch(f.context(f.outputDir.path()));
        QCOMPARE(f.jobs.entry(0).stateImage, std::optional<int>(StateFailed));
        // Compared by its beginning, since the system's own reason follows and may differ.
        QVERIFY2(f.jobs.entry(0).failureReason.startsWith(
                     u"无法启动转换程序\nxps2img could not be started: "),
                 qPrintable(f.jobs.entry(0).failureReason));
        QCOMPARE(f.desktop.messages(), QStringList({"批量转换完成!\n其中1个文件转换失败。"}));
        // The command is logged even though it could not be started.
        QCOMPARE(contentOf(f.programDir.filePath("debug.txt")).count("\r\n"), 1);
    }

    void rowsShowWaitingUntilTheirTurn()
    {
        BatchFixture f;
        f.jobs.append(
            {f.input("a.xps"), QStringLiteral("3"), QStringLiteral("完成"), StateDone, {}});
        f.jobs.append(
            {f.input("b.xps"), QStringLiteral("3"), QStringLiteral("完成"), StateDone, {}});
        std::optional<int> firstImage;
        std::optional<QString> firstText;
        std::optional<int> secondImage;
        std::optional<QString> secondText;
        // Fires in the pause after the first row's converter.
        QTimer::singleShot(400, [&] {
            // This runs while runBatch has not returned yet, as it lets events through between
            // converters.
            firstImage = f.jobs.entry(0).stateImage;
            firstText = f.jobs.entry(0).statusText;
            secondImage = f.jobs.entry(1).stateImage;
            secondText = f.jobs.entry(1).statusText;
        });
        runBatch(f.context(f.outputDir.path()));
        // The first row keeps its converting state through the pause, although its converter has
        // ended.
        QCOMPARE(firstImage, std::optional<int>(StateConverting));
        QCOMPARE(firstText, std::optional<QString>(QStringLiteral("转换中")));
        // The second row already has the waiting picture, but its old text stays until its turn.
        QCOMPARE(secondImage, std::optional<int>(StateWaiting));
        QCOMPARE(secondText, std::optional<QString>(QStringLiteral("完成")));
    }

    void cancelStopsTheBatch()
    {
        BatchFixture f;
        f.addRow(f.input("a.xps"));
        f.addRow(f.input("b.xps"));
        // Stops once the first converter has written its pages (in its last moments or
        // in the pause after it), however slowly the machine starts it.
        QTimer firstRowWritten;
        firstRowWritten.setInterval(10);
        QObject::connect(&firstRowWritten, &QTimer::timeout, &f.cancel, [&f] {
            // The name still ends in .jpeg because renaming comes after the rows. The second page
            // is the last one, so both files are there when the batch is cancelled.
            if (QFile::exists(f.outputDir.filePath("a-2.jpeg")))
                f.cancel.cancel();
        });
        firstRowWritten.start();
        runBatch(f.context(f.outputDir.path()));
        // A cancelled batch gives no closing message and writes no log.
        QVERIFY(f.desktop.shown.isEmpty());
        QVERIFY(!QFile::exists(f.programDir.filePath("debug.txt")));
        QCOMPARE(f.jobs.entry(1).stateImage, std::optional<int>(StateWaiting));
        // The window is unlocked again, and below the taskbar progress is taken away, just as
        // after a full run.
        QCOMPARE(f.lockChanges, QList<bool>({true, false}));
        QCOMPARE(f.desktop.batchProgress.last(), std::nullopt);
        // The rename pass did not run either.
        QCOMPARE(entries(f.outputDir.path()), QStringList({"a-1.jpeg", "a-2.jpeg"}));
    }

    void debugLogThatCannotBeWrittenIsReportedAfterTheMessage()
    {
        BatchFixture f;
        // As with config.ini above, a folder in the file's place blocks the write even for root.
        QVERIFY(QDir(f.programDir.path()).mkdir("debug.txt"));
        f.addRow(f.input("a.xps"));
        try {
            runBatch(f.context(f.outputDir.path()));
            QFAIL("debug.txt cannot be written");
        } catch (const LumenfoldError& error) {
            QVERIFY2(error.message().contains(f.programDir.filePath("debug.txt")),
                     qPrintable(error.message()));
        }
        // The log comes last, so its failure costs neither the message nor the renamed pages.
        QCOMPARE(f.desktop.messages(), QStringList({"批量转换完成!"}));
        QCOMPARE(entries(f.outputDir.path()), QStringList({"a-1.jpg", "a-2.jpg"}));
    }

    void debugLogOnFullDiskKeepsTheOldOne()
    {
        BatchFixture f;
        const QString programDir = f.programDir.filePath("on a full disk");
        FullDisk disk(programDir);
        if (!disk.mounted())
            QSKIP("mounting a small file system needs root; CI runs this as root");
        // The context below points at this folder instead of the fixture's, so it needs a
        // converter of its own.
        installFakeConverter(programDir);
        const QByteArray oldLog = "\"/old/xps2img\" \"/old.xps\"\r\n";
        writeFile(programDir + "/debug.txt", oldLog);
        f.addRow(f.input("a.xps"));
        BatchContext context = f.context(f.outputDir.path());
        context.programDir = programDir;
        context.logDir = programDir;
        // The disk fills up while the batch runs.
        context.saveOutputFolder = [&](const QString& folder) {
            // The settings go first, while there is still room. Filling the disk afterwards leaves
            // debug.txt as the write that fails.
            WriteSaveDir(programDir, folder);
            QVERIFY(disk.fill());
        };
        try {
            runBatch(context);
            QFAIL("debug.txt cannot be written");
        } catch (const LumenfoldError& error) {
            QCOMPARE(error.message(), QStringLiteral("Cannot create file \"") + programDir +
                                          QStringLiteral("/debug.txt\". ") +
                                          fs::systemReason(ENOSPC));
        }
        QCOMPARE(f.desktop.messages(), QStringList({"批量转换完成!"}));
        QCOMPARE(contentOf(programDir + "/debug.txt"), oldLog);
        // The old log is whole and no half-written file lies beside it; "filler" is what took up
        // the space.
        QCOMPARE(entries(programDir),
                 QStringList({"config.ini", "debug.txt", "filler", "xps2img"}));
    }

    void realConverter()
    {
        BatchFixture f;
        f.useRealConverter();
        xpstest::XpsWriter threePages;
        threePages.addDocument(
            {{96, 96, xpstest::filledRect(0, 0, 48, 48, "#FFFF0000")}, {96, 96, {}}});
        threePages.addDocument({{96, 48, {}}});
        const QString good = f.inputDir.filePath("三 pages.xps");
        QVERIFY(threePages.save(good));
        f.addRow(good);
        f.addRow(f.input("not a package.xps", "plain text"));

        runBatch(f.context(f.outputDir.path()));

        QCOMPARE(entries(f.outputDir.path()),
                 QStringList({"三 pages-1.jpg", "三 pages-2.jpg", "三 pages-3.jpg"}));
        QCOMPARE(f.jobs.entry(0).stateImage, std::optional<int>(StateDone));
        QCOMPARE(f.jobs.entry(1).stateImage, std::optional<int>(StateFailed));
        QVERIFY2(f.jobs.entry(1).failureReason.startsWith(u"无法打开文档\n"),
                 qPrintable(f.jobs.entry(1).failureReason));
        QVERIFY2(f.jobs.entry(1).failureReason.contains(u"not a package.xps"),
                 qPrintable(f.jobs.entry(1).failureReason));
        // The converter reported each of the first document's three pages.
        QVERIFY(f.desktop.batchProgress.size() >= 5);
        QCOMPARE(f.desktop.batchProgress.first(4),
                 (QList<std::optional<double>>{0.0, 1.0 / 6, 1.0 / 3, 0.5}));
        QCOMPARE(f.desktop.batchProgress.last(), std::nullopt);
        QCOMPARE(f.desktop.messages(), QStringList({"批量转换完成!\n其中1个文件转换失败。"}));
    }

    // Two files of one name in two folders, and an OpenXPS file of that name: each
    // keeps all its pages, told apart by its prefix.
    void sameNamesKeepEveryPage()
    {
        BatchFixture f;
        f.useRealConverter();
        xpstest::XpsWriter twoPages;
        twoPages.addDocument({{96, 96, {}}, {96, 96, {}}});
        xpstest::XpsWriter onePage;
        onePage.addDocument({{96, 48, {}}});
        QVERIFY(QDir().mkpath(f.inputDir.filePath("A")));
        QVERIFY(QDir().mkpath(f.inputDir.filePath("B")));
        QVERIFY(twoPages.save(f.inputDir.filePath("A/same.xps")));
        QVERIFY(onePage.save(f.inputDir.filePath("B/same.xps")));
        QVERIFY(twoPages.save(f.inputDir.filePath("B/same.oxps")));
        f.addRow(f.inputDir.filePath("A/same.xps"));
        f.addRow(f.inputDir.filePath("B/same.xps"));
        f.addRow(f.inputDir.filePath("B/same.oxps"));

        runBatch(f.context(f.outputDir.path()));

        QCOMPARE(f.desktop.messages(), QStringList({"批量转换完成!"}));
        QCOMPARE(entries(f.outputDir.path()),
                 QStringList({"same(2)-1.jpg", "same(3)-1.jpg", "same(3)-2.jpg", "same-1.jpg",
                              "same-2.jpg"}));
        for (int row = 0; row < 3; ++row)
            QCOMPARE(f.jobs.entry(row).stateImage, std::optional<int>(StateDone));
        QVERIFY(contentOf(f.programDir.filePath("debug.txt")).contains("-i \"same(2)-\"\r\n"));
    }
};

// No test here opens a window, so a QCoreApplication will do; it still provides the event loop for
// the timers.
QTEST_GUILESS_MAIN(TestBatchRun)
#include "tst_batchrun.moc"
