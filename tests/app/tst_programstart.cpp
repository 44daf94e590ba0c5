#include "ProgramStart.h"
#include "RecordingDesktop.h"
#include "TestFiles.h"
#include "Tfrmmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <fcntl.h>
#include <unistd.h>

using namespace lumenfold;

class TestProgramStart : public QObject {
    Q_OBJECT

private slots:
    void commandLineFiles_data();
    void commandLineFiles();
    void windowStartsWithTheFilesOfItsCommandLine();
    void undecodableNameIsNamedAndTheOthersAdded();
    void aFileThatCannotBeOpenedIsReportedLikeADrop();
    void helpAndVersionNeedNoDisplay_data();
    void helpAndVersionNeedNoDisplay();
};

void TestProgramStart::commandLineFiles_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("undecodable");

    // Relative to the current folder, which the test sets to /work/here.
    QTest::newRow("none") << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("absolute, in order") << QStringList{"/b/two.xps", "/a/one.xps"}
                                        << QStringList{"/b/two.xps", "/a/one.xps"} << QStringList{};
    QTest::newRow("relative") << QStringList{"a.xps", "../up/b.xps", "./c d.xps"}
                              << QStringList{"/work/here/a.xps", "/work/up/b.xps",
                                             "/work/here/c d.xps"}
                              << QStringList{};
    QTest::newRow("a file named like an option, after --")
        << QStringList{"--", "-x.xps", "--help"}
        << QStringList{"/work/here/-x.xps", "/work/here/--help"} << QStringList{};
    QTest::newRow("names are kept as given, other than made absolute")
        << QStringList{"/a/REPORT.XPS", "/a/notes.txt"}
        << QStringList{"/a/REPORT.XPS", "/a/notes.txt"} << QStringList{};
    // Arguments are the system's bytes: "é" stands for its one Latin-1 byte here.
    QTest::newRow("a Latin-1 name among valid ones")
        << QStringList{"a.xps", QStringLiteral("caf\u00E9.xps"), "/b/report.oxps"}
        << QStringList{"/work/here/a.xps", "/b/report.oxps"}
        << QStringList{QStringLiteral("/work/here/caf\uFFFD.xps")};
}

namespace {

// The arguments as the system passes them; a text with "é" in it is passed in Latin-1.
QByteArrayList systemArguments(const QStringList& arguments)
{
    QByteArrayList bytes{QByteArrayLiteral("lumenfold")};
    for (const QString& argument : arguments)
        bytes.append(argument.contains(u'\xE9') ? argument.toLatin1() : argument.toUtf8());
    return bytes;
}

void stripRoot(QStringList& paths, const QString& root)
{
    for (QString& path : paths)
        if (path.startsWith(root))
            path.remove(0, root.size());
}

} // namespace

void TestProgramStart::commandLineFiles()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, files);
    QFETCH(QStringList, undecodable);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("work/here")));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root.path() + QStringLiteral("/work/here")));
    NamedFiles found = filesOnCommandLine(systemArguments(arguments));
    QVERIFY(QDir::setCurrent(previous));

    stripRoot(found.files, root.path());
    stripRoot(found.undecodable, root.path());
    QCOMPARE(found.files, files);
    QCOMPARE(found.undecodable, undecodable);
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
    const NamedFiles files = filesOnCommandLine(
        systemArguments({QStringLiteral("first.xps"), inputs.filePath("second.xps"),
                         QStringLiteral("capital.XPS"), QStringLiteral("./first.xps")}));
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

// A name in Latin-1 bytes on a UTF-8 system, as the file manager passes it: named in
// a Chinese message as the file manager shows it, and every other file still listed.
void TestProgramStart::undecodableNameIsNamedAndTheOthersAdded()
{
    QTemporaryDir inputs;
    QVERIFY(inputs.isValid());
    const QByteArray latin1 = QFile::encodeName(inputs.path()) + "/caf\xE9.xps";
    writeFile(inputs.filePath(QStringLiteral("a.xps")), "1");
    // QFile cannot make it: no text names it.
    const int fd = ::open(latin1.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    // Nor can QTemporaryDir remove it.
    const auto remove = qScopeGuard([&] { ::unlink(latin1.constData()); });
    writeFile(inputs.filePath(QStringLiteral("report.oxps")), "12");
    JobListModel jobs;
    RecordingDesktop desktop;
    addCommandLineFiles(
        jobs, desktop,
        filesOnCommandLine({"lumenfold", QFile::encodeName(inputs.filePath("a.xps")), latin1,
                            QFile::encodeName(inputs.filePath("report.oxps"))}));
    QCOMPARE(jobs.paths(), (QStringList{inputs.filePath("a.xps"), inputs.filePath("report.oxps")}));
    QCOMPARE(jobs.entry(1).sizeText, std::optional<QString>(QStringLiteral("2")));
    QCOMPARE(
        desktop.messages(),
        QStringList{QStringLiteral("以下文件的文件名不是本系统的编码，无法添加，请先重命名：\n") +
                    inputs.path() + QStringLiteral("/caf\uFFFD.xps")});
    QCOMPARE(desktop.errors(), QStringList());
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
        {{inputs.filePath("a.xps"), inputs.filePath("gone.xps"), inputs.filePath("c.xps")}, {}});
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
    // The option counts wherever it stands, and the file before it does not matter.
    QTest::newRow("-h after a file") << QStringList{"a.xps", "-h"} << usage;
    QTest::newRow("--version") << QStringList{"--version"} << version;
    // xcb is Qt's X11 platform and cannot start without a display, so the version has to be
    // printed before Qt tries to load it.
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
