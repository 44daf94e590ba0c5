#include "ProgramStart.h"
#include "RecordingDesktop.h"
#include "TestFiles.h"
#include "Tfrmmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

using namespace lumenfold;

class TestProgramStart : public QObject {
    Q_OBJECT

private slots:
    void commandLineFiles_data();
    void commandLineFiles();
    void windowStartsWithTheFilesOfItsCommandLine();
    void aFileThatCannotBeOpenedIsReportedLikeADrop();
    void helpAndVersionNeedNoDisplay_data();
    void helpAndVersionNeedNoDisplay();
};

void TestProgramStart::commandLineFiles_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("files");

    // Relative to the current folder, which the test sets to /work/here.
    QTest::newRow("none") << QStringList{} << QStringList{};
    QTest::newRow("absolute, in order")
        << QStringList{"/b/two.xps", "/a/one.xps"} << QStringList{"/b/two.xps", "/a/one.xps"};
    QTest::newRow("relative") << QStringList{"a.xps", "../up/b.xps", "./c d.xps"}
                              << QStringList{"/work/here/a.xps", "/work/up/b.xps",
                                             "/work/here/c d.xps"};
    QTest::newRow("a file named like an option, after --")
        << QStringList{"--", "-x.xps", "--help"}
        << QStringList{"/work/here/-x.xps", "/work/here/--help"};
    QTest::newRow("names are kept as given, other than made absolute")
        << QStringList{"/a/REPORT.XPS", "/a/notes.txt"}
        << QStringList{"/a/REPORT.XPS", "/a/notes.txt"};
}

void TestProgramStart::commandLineFiles()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, files);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("work/here")));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root.path() + QStringLiteral("/work/here")));
    QStringList found = filesOnCommandLine(QStringList{QStringLiteral("lumenfold")} + arguments);
    QVERIFY(QDir::setCurrent(previous));

    for (QString& file : found)
        if (file.startsWith(root.path()))
            file.remove(0, root.path().size());
    QCOMPARE(found, files);
}

void TestProgramStart::windowStartsWithTheFilesOfItsCommandLine()
{
    QTemporaryDir programDir;
    QTemporaryDir inputs;
    QVERIFY(programDir.isValid() && inputs.isValid());
    writeFile(programDir.filePath(QStringLiteral("xps2img")));
    writeFile(programDir.filePath(QStringLiteral("config.ini")), "[config]\r\nsavedir=\r\n");
    writeFile(inputs.filePath(QStringLiteral("first.xps")), "12345");
    writeFile(inputs.filePath(QStringLiteral("second.xps")), "");
    writeFile(inputs.filePath(QStringLiteral("capital.XPS")), "");

    RecordingDesktop desktop;
    Tfrmmain window(desktop,
                    {besideProgram(programDir.path()), QUrl("http://127.0.0.1:9/"), QUrl()});
    window.FormCreate();
    // As a file manager's "Open with" passes them: the same file twice, and one the
    // drop's rules refuse.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(inputs.path()));
    const QStringList files = filesOnCommandLine(
        {QStringLiteral("lumenfold"), QStringLiteral("first.xps"), inputs.filePath("second.xps"),
         QStringLiteral("capital.XPS"), QStringLiteral("./first.xps")});
    QVERIFY(QDir::setCurrent(previous));
    addCommandLineFiles(window.jobs(), desktop, files);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QAbstractItemModel* list = window.findChild<QTreeView*>("ListView1")->model();
    QCOMPARE(list->rowCount(), 2);
    QCOMPARE(list->index(0, 0).data().toString(), inputs.filePath("first.xps"));
    QCOMPARE(list->index(0, 1).data().toString(), QStringLiteral("5"));
    QCOMPARE(list->index(1, 0).data().toString(), inputs.filePath("second.xps"));
    QCOMPARE(list->index(1, 1).data().toString(), QStringLiteral("0"));
    QCOMPARE(desktop.messages(), QStringList());
    QCOMPARE(desktop.errors(), QStringList());
    window.close();
}

void TestProgramStart::aFileThatCannotBeOpenedIsReportedLikeADrop()
{
    QTemporaryDir inputs;
    QVERIFY(inputs.isValid());
    writeFile(inputs.filePath(QStringLiteral("a.xps")), "1");
    writeFile(inputs.filePath(QStringLiteral("c.xps")), "1");
    JobListModel jobs;
    RecordingDesktop desktop;
    addCommandLineFiles(
        jobs, desktop,
        {inputs.filePath("a.xps"), inputs.filePath("gone.xps"), inputs.filePath("c.xps")});
    QCOMPARE(jobs.paths(), (QStringList{inputs.filePath("a.xps"), inputs.filePath("gone.xps")}));
    QVERIFY(!jobs.entry(1).sizeText.has_value());
    QCOMPARE(desktop.errors().size(), 1);
    QVERIFY2(desktop.errors().first().contains(inputs.filePath("gone.xps")),
             qPrintable(desktop.errors().first()));
}

void TestProgramStart::helpAndVersionNeedNoDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("firstLine");

    const QString usage = QStringLiteral("Usage: %1 [options] [files...]").arg(LUMENFOLD_PROGRAM);
    const QString version = QStringLiteral("lumenfold " LUMENFOLD_VERSION);
    QTest::newRow("--help") << QStringList{"--help"} << usage;
    QTest::newRow("-h after a file") << QStringList{"a.xps", "-h"} << usage;
    QTest::newRow("--version") << QStringList{"--version"} << version;
    QTest::newRow("-v after one of Qt's options")
        << QStringList{"-platform", "xcb", "-v"} << version;
}

// As on a terminal over ssh: no display to reach, and Qt not told to draw off-screen.
void TestProgramStart::helpAndVersionNeedNoDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, firstLine);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(LUMENFOLD_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(30000));
    const QString error = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
             qPrintable(error));
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    QCOMPARE(out.section('\n', 0, 0), firstLine);
    // MuPDF's licence is the program's: whoever runs it is told, and where the source is.
    if (firstLine.startsWith(QStringLiteral("lumenfold "))) {
        QVERIFY2(out.contains(QStringLiteral("AGPL-3.0-or-later")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("Source code: http")), qPrintable(out));
    }
}

QTEST_MAIN(TestProgramStart)
#include "tst_programstart.moc"
