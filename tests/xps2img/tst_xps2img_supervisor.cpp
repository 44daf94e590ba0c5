// The supervisor and its render processes, seen from outside as a user, a
// script or an attacker's file would see them: faults become lines and the run
// goes on, the processes are sandboxed and die with the supervisor, signals
// and lost reports end the run as a shell expects.
#include "ConverterRun.h"
#include "Processes.h"
#include "SlowDocument.h"
#include "XpsWriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace xpstest;

namespace {

const QString kRed = QStringLiteral("#FFFF0000");

// The render processes of a supervisor: its children.
QList<pid_t> childrenOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<pid_t> children;
    for (const QByteArray& word : file.readAll().split(' '))
        if (!word.trimmed().isEmpty())
            children << pid_t(word.trimmed().toInt());
    return children;
}

// The CPU time a process has spent, in seconds; -1 when it is gone.
double cpuSeconds(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // After the command's closing parenthesis: state is field 3, utime 14, stime 15.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() <= 12)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) /
           double(::sysconf(_SC_CLK_TCK));
}

// The supervisor's render process once it has spent seconds of CPU time,
// else -1.
pid_t renderProcessBusyFor(qint64 supervisor, double seconds)
{
    for (pid_t child : childrenOf(supervisor))
        if (cpuSeconds(child) >= seconds)
            return child;
    return -1;
}

// The inode of each file in folder, by name: a replaced file has a new one.
QMap<QString, ino_t> inodes(const QString& folder)
{
    QMap<QString, ino_t> found;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        struct stat info {};
        if (::stat(QFile::encodeName(folder + "/" + name).constData(), &info) == 0)
            found.insert(name, info.st_ino);
    }
    return found;
}

int replaced(const QMap<QString, ino_t>& before, const QMap<QString, ino_t>& now)
{
    int count = 0;
    for (auto it = before.begin(); it != before.end(); ++it)
        count += now.contains(it.key()) && now.value(it.key()) != it.value();
    return count;
}

bool processIsZombie(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

QString procText(pid_t pid, const char* what)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(what));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Waits until the folder holds an image and the converter has a render process.
pid_t waitForWork(const QProcess& process, const QString& folder)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000 && process.state() == QProcess::Running) {
        const QList<pid_t> children = childrenOf(process.processId());
        if (!children.isEmpty() && !QDir(folder).entryList({"*.jpeg"}, QDir::Files).isEmpty())
            return children.first();
        QThread::usleep(1000);
    }
    return -1;
}

// Runs program on args and crashes its render process (SIGSEGV, or the signal
// given) once an image is in folder; whether there was one to crash and the
// run then ended by itself.
bool runWithACrash(QProcess& process, const QString& program, const QStringList& args,
                   const QString& folder, int signal = SIGSEGV)
{
    process.start(program, args);
    if (!process.waitForStarted())
        return false;
    const pid_t child = waitForWork(process, folder);
    if (child <= 0)
        return false;
    ::kill(child, signal);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit;
}

QByteArray testData(const char* name)
{
    QFile file(QStringLiteral(LUMENFOLD_TEST_DATA_DIR "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An 80-unit square filled with the whole of the image part name, of side pixels.
QString imageSquare(const QString& name, int side)
{
    return QStringLiteral("<Path Data=\"M 0,0 L 80,0 80,80 0,80 Z\"><Path.Fill>"
                          "<ImageBrush ImageSource=\"%2\" "
                          "Viewbox=\"0,0,%1,%1\" ViewboxUnits=\"Absolute\" "
                          "Viewport=\"0,0,80,80\" ViewportUnits=\"Absolute\"/>"
                          "</Path.Fill></Path>")
        .arg(side)
        .arg(name);
}

// Two pages, the second filled with copies of the HD Photo image of side
// pixels, each a part of its own.
QByteArray withImage(const QByteArray& image, int side, int copies = 1)
{
    XpsWriter writer;
    QString fills;
    for (int i = 0; i < copies; ++i) {
        const QString name =
            QStringLiteral("/Resources/photo%1.wdp").arg(i == 0 ? QString() : QString::number(i));
        writer.addPart(name, image);
        fills += imageSquare(name, side);
    }
    writer.addDocument({Page{200, 100, filledRect(0, 0, 50, 50, kRed)}, Page{200, 100, fills}});
    return writer.package();
}

// A white PNG of side × side pixels: a few kilobytes that take side² × 3
// bytes to decode.
QByteArray whitePng(int side)
{
    const QByteArray row = QByteArray(1, '\0') + QByteArray(side * 3, '\xff');
    const QByteArray raw = row.repeated(side);
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray deflated(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(deflated.data()), &size,
              reinterpret_cast<const Bytef*>(raw.constData()), uLong(raw.size()), 9);
    deflated.truncate(qsizetype(size));
    const auto big = [](quint32 value) {
        const char bytes[] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
        return QByteArray(bytes, 4);
    };
    const auto chunk = [&big](const QByteArray& type, const QByteArray& data) {
        const QByteArray body = type + data;
        return big(quint32(data.size())) + body +
               big(quint32(
                   crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
    };
    return QByteArray("\x89PNG\r\n\x1a\n", 8) +
           chunk("IHDR",
                 big(quint32(side)) + big(quint32(side)) + QByteArray("\x08\x02\0\0\0", 5)) +
           chunk("IDAT", deflated) + chunk("IEND", {});
}

constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

} // namespace

class TestXps2imgSupervisor : public ConverterTest {
    Q_OBJECT

private slots:
    void init() { QVERIFY(startFresh()); }

    // Files that crash the renderer, or take its time or memory, while the
    // document is read: one line says what failed (the document, or the pages
    // that needed what could not be had), within the time and memory, and
    // the next document is converted.
    void faults_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("told"); // a pattern, after "xps2img: FILE: "
        QTest::addColumn<QStringList>("written");
        const QString crashed = QStringLiteral("the renderer crashed \\(SIG[A-Z]+\\)");
        // HD Photo images are decoded as the pages that use them are drawn:
        // what goes wrong there is the page's alone.
        QTest::newRow("a damaged HD Photo image crashes jxrlib")
            << withImage(testData("damaged-hdphoto.wdp"), 16) << QStringList() << 1
            << "page 2: " + crashed << QStringList({"bad-1.jpeg"});
        // 12000 by 12000 pixels in 200 KB: a second or so and hundreds of
        // megabytes to decode; 20 of them take longer.
        const QByteArray huge = withImage(testData("slow-hdphoto.wdp"), 12000);
        QTest::newRow("huge HD Photo images, out of time")
            << withImage(testData("slow-hdphoto.wdp"), 12000, 20)
            << QStringList({"--page-timeout", "1"}) << 1
            << QStringLiteral("page 2: stopped after 1 s") << QStringList({"bad-1.jpeg"});
        QTest::newRow("a huge HD Photo image, out of memory")
            << huge << QStringList({"--memory-limit", "64"}) << 1
            << QStringLiteral("page 2: not enough memory to read all of the page")
            << QStringList({"bad-1.jpeg"});
        // Under a name MuPDF does not care about: its recursive walk of the
        // FixedDocument overflows the stack.
        XpsWriter writer;
        writer.addDocument({Page{96, 96, filledRect(10, 10, 70, 70, kRed)}});
        writer.addPart(QStringLiteral("/Documents/1/doc.bin"),
                       "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">" +
                           QByteArray("<a>").repeated(8000) +
                           "<PageContent Source=\"/Documents/1/Pages/1.fpage\"/>" +
                           QByteArray("</a>").repeated(8000) + "</FixedDocument>");
        writer.setContentType(QStringLiteral("/Documents/1/doc.bin"),
                              QStringLiteral("application/vnd.ms-package.xps-fixeddocument+xml"));
        writer.overridePart(QStringLiteral("FixedDocumentSequence.fdseq"),
                            "<FixedDocumentSequence xmlns=\"" +
                                XpsWriter::pageNamespace(Flavor::Microsoft).toUtf8() +
                                "\"><DocumentReference Source=\"/Documents/1/doc.bin\"/>"
                                "</FixedDocumentSequence>");
        QTest::newRow("a FixedDocument 8000 deep, named doc.bin")
            << writer.package() << QStringList() << 3
            << QStringLiteral("cannot open the document: .+") << QStringList();
    }
    void faults()
    {
        QFETCH(QByteArray, package);
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QFETCH(QString, told);
        QFETCH(QStringList, written);
        if (kSanitized && options.contains("--memory-limit"))
            QSKIP("the sanitizers' runtime needs the address space that the renderer's limit "
                  "takes away, so this build has none");
        const QString bad = fixture(QStringLiteral("bad.xps"), package);
        const QString good =
            fixture(QStringLiteral("good.xps"), singleRectPackage(96, 96, 10, 10, 50, kRed));
        // Peak memory of the run, render processes included, as GNU time sees it.
        const QString peak = m_dir.filePath(QStringLiteral("peak"));
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        process.start(QStringLiteral("/usr/bin/time"),
                      QStringList({"-o", peak, "-f", "%M", converterPath(), "-o", m_out, "-d", "30",
                                   "--json"}) +
                          options + QStringList({bad, good}));
        QVERIFY(process.waitForFinished(120000));
        // The time budget of one second, and the grace of SIGTERM at most.
        if (options.contains("--page-timeout"))
            QVERIFY2(timer.elapsed() < 8000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        QStringList aboutBad; // what failed, beside what MuPDF warned of on the way
        for (const QString& line :
             QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts))
            if (line.startsWith("xps2img: " + bad) && !line.contains(": warning: "))
                aboutBad << line;
        QCOMPARE(aboutBad.size(), 1);
        const QRegularExpression pattern(
            QStringLiteral("^xps2img: %1: %2$").arg(QRegularExpression::escape(bad), told));
        QVERIFY2(pattern.match(aboutBad.first()).hasMatch(), qPrintable(aboutBad.first()));
        written << "good-1.jpeg";
        written.sort();
        QCOMPARE(entries(m_out), written);
        int documents = 0;
        for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object["type"] != "document")
                continue;
            ++documents;
            QCOMPARE(object["exit"].toInt(), object["input"].toString() == bad ? exitCode : 0);
        }
        QCOMPARE(documents, 2);
        QFile peakFile(peak);
        QVERIFY(peakFile.open(QIODevice::ReadOnly));
        const qint64 peakKb = peakFile.readAll().trimmed().split('\n').last().toLongLong();
        if (options.contains("--memory-limit")) // 64 MB and the room of 256
            QVERIFY2(peakKb < 330 * 1024, qPrintable(QString::number(peakKb)));
    }

    // Eight pages of a 12000 by 12000 HD Photo image each, in a few
    // kilobytes: each page decodes its own image in its own time, and every
    // page mutool draws (it draws them without the images) is drawn, with its
    // image.
    void hugeImageOnEveryPage()
    {
        const QByteArray image = testData("slow-hdphoto.wdp");
        QVERIFY2(!image.isEmpty(), "tests/data/slow-hdphoto.wdp is missing");
        XpsWriter writer;
        QList<Page> pages;
        for (int i = 0; i < 8; ++i) {
            const QString name = QStringLiteral("/Resources/photo%1.wdp").arg(i);
            writer.addPart(name, image);
            pages.append(Page{200, 100, imageSquare(name, 12000)});
        }
        writer.addDocument(pages);
        const QString input = fixture(QStringLiteral("photos.xps"), writer.package());
        QProcess mutool;
        mutool.start("mutool", {"draw", "-q", "-r", "10", "-o", m_dir.filePath("m%d.png"), input});
        QVERIFY2(mutool.waitForFinished(60000) && mutool.exitCode() == 0,
                 "mutool draw failed (scripts/install-deps.sh installs mupdf-tools)");
        const int drawnByMutool = int(QDir(m_dir.path()).entryList({"m*.png"}, QDir::Files).size());
        QCOMPARE(drawnByMutool, 8);

        const RunResult run = runConverter({input, m_out, "-d", "30", "-i", "p"}, 280000);
        QVERIFY2(run.finished, "xps2img did not end");
        QVERIFY2(run.errLines.isEmpty(), qPrintable(run.errLines.join('\n')));
        QCOMPARE(run.exitCode, 0);
        QStringList expected;
        for (int page = 1; page <= drawnByMutool; ++page)
            expected << QStringLiteral("p%1.jpeg").arg(page);
        expected.sort();
        QCOMPARE(entries(m_out), expected);
        for (const QString& page : expected)
            QVERIFY2(!isWhite(QImage(m_out + "/" + page).pixelColor(12, 12)), qPrintable(page));
    }

    // Documents rendered side by side share the memory budget: a page that
    // ran out of its share is drawn again alone, with the whole budget, as it
    // is with -j 1, and says nothing of the try that failed.
    void memoryRetriedAlone()
    {
        if (kSanitized)
            QSKIP("the sanitizers' runtime needs the address space that the renderer's limit "
                  "takes away, so this build has none");
        XpsWriter writer;
        writer.addPart(QStringLiteral("/Resources/big.png"), whitePng(8000)); // 192 MB decoded
        const QString image = imageSquare(QStringLiteral("/Resources/big.png"), 8000);
        writer.addDocument({Page{200, 100, filledRect(0, 0, 50, 50, kRed)}, Page{200, 100, image},
                            Page{200, 100, filledRect(0, 0, 50, 50, kRed)}});
        const QByteArray package = writer.package();
        QStringList inputs;
        QStringList expected;
        for (const QString name : {"a", "b", "c"}) {
            inputs << fixture(name + ".xps", package);
            for (int page = 1; page <= 3; ++page)
                expected << QStringLiteral("%1-%2.jpeg").arg(name).arg(page);
        }
        for (const QString threads : {"1", "4"}) {
            QDir(m_out).removeRecursively();
            QVERIFY(QDir().mkpath(m_out));
            const RunResult run = runConverter(
                QStringList({"-o", m_out, "-d", "30", "-j", threads, "--memory-limit", "400"}) +
                inputs);
            QVERIFY2(run.errLines.isEmpty(), qPrintable(run.errLines.join('\n')));
            QCOMPARE(run.exitCode, 0);
            QCOMPARE(entries(m_out), expected);
        }
    }

    // A render process that dies in the middle: the page it was on fails with
    // the cause, pages in flight with it are tried again alone, and a fresh
    // process converts the rest.
    void crashMidway_data()
    {
        QTest::addColumn<QString>("threads");
        QTest::newRow("one thread") << "1";
        QTest::newRow("three threads") << "3";
        // Three processes of four pages each, one of them crashed.
        QTest::newRow("spread over processes") << "15";
    }
    void crashMidway()
    {
        QFETCH(QString, threads);
        const QString input = fixture(QStringLiteral("long.xps"), slowDocument(12));
        QProcess process;
        QVERIFY(runWithACrash(process, converterPath(),
                              {input, m_out, "-d", "200", "-i", "p", "-j", threads, "--json"},
                              m_out));
        const QStringList errLines =
            QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        // Under a sanitizer, its runtime reports the signal and aborts.
        const QRegularExpression crashLine(
            QStringLiteral("^xps2img: %1: page ([0-9]+): the renderer crashed \\(%2\\)$")
                .arg(QRegularExpression::escape(input), kSanitized ? "SIGABRT" : "SIGSEGV"));
        QSet<int> failed;
        for (const QString& line : errLines) {
            if (kSanitized && !line.startsWith("xps2img: "))
                continue;
            const QRegularExpressionMatch match = crashLine.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            failed << match.captured(1).toInt();
        }
        QVERIFY(failed.size() <= 1);
        QCOMPARE(process.exitCode(), failed.isEmpty() ? 0 : 1);
        QStringList expected;
        for (int page = 1; page <= 12; ++page)
            if (!failed.contains(page))
                expected << QStringLiteral("p%1.jpeg").arg(page);
        expected.sort();
        QCOMPARE(entries(m_out), expected);
        // Every page has its one line in the report, the failed one too.
        int pageLines = 0;
        for (const QByteArray& line : process.readAllStandardOutput().split('\n'))
            if (QJsonDocument::fromJson(line).object()["type"] == "page")
                ++pageLines;
        QCOMPARE(pageLines, 12);
    }

    // A renderer killed from outside (the OOM killer, a person) is no fault
    // of a page: whatever it had not finished is drawn again, and one line
    // says so, on stderr and in the document's --json line.
    void killedFromOutside_data()
    {
        QTest::addColumn<QString>("threads");
        QTest::newRow("one thread") << "1";
        QTest::newRow("three threads") << "3";
    }
    void killedFromOutside()
    {
        QFETCH(QString, threads);
        const QString input = fixture(QStringLiteral("long.xps"), slowDocument(12));
        QProcess process;
        QVERIFY(runWithACrash(process, converterPath(),
                              {input, m_out, "-d", "200", "-i", "p", "-j", threads, "--json"},
                              m_out, SIGKILL));
        QCOMPARE(process.exitCode(), 0);
        const QString warning =
            "the renderer was killed from outside (SIGKILL): what it had not finished is drawn "
            "again";
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts),
                 QStringList({QStringLiteral("xps2img: %1: warning: %2").arg(input, warning)}));
        QStringList expected;
        for (int page = 1; page <= 12; ++page)
            expected << QStringLiteral("p%1.jpeg").arg(page);
        expected.sort();
        QCOMPARE(entries(m_out), expected);
        QStringList documentWarnings;
        for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object["type"] == "document")
                documentWarnings << object["warnings"].toVariant().toStringList();
        }
        QCOMPARE(documentWarnings, QStringList({warning}));
    }

    // The pages in flight with a crash are drawn again, alone: what they said
    // the first time (here a warning each, for a path mended) is not said again.
    void warningsOnceAfterACrash()
    {
        const QString input = fixture(
            QStringLiteral("warns.xps"),
            slowDocument(12, QStringLiteral("<Path Fill=\"#FF000000\" Data=\"M 0,0 C 1,2\"/>")));
        QProcess process;
        QVERIFY(runWithACrash(process, converterPath(),
                              {input, m_out, "-d", "200", "-i", "p", "-j", "3"}, m_out));
        QMap<QString, int> told;
        for (const QString& line :
             QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts))
            if (line.contains(": warning: "))
                ++told[line];
        // Every page warns once, but the one the crash failed may not have.
        QVERIFY2(told.size() >= 11, qPrintable(QStringList(told.keys()).join('\n')));
        for (auto line = told.cbegin(); line != told.cend(); ++line)
            QVERIFY2(line.value() == 1, qPrintable(line.key()));
    }

    // -f pdf: one file holds every page, so a renderer that dies midway is
    // followed by one that writes the whole document again, with the page it
    // was on blank: the PDF has every page, in its place.
    void pdfAfterACrash()
    {
        XpsWriter writer;
        QList<Page> pages;
        for (int i = 0; i < 6; ++i)
            pages.append(Page{96, 96, slowToRead(150)});
        writer.addDocument(pages);
        const QString input = fixture(QStringLiteral("doc.xps"), writer.package());
        QProcess process;
        process.start(converterPath(), {"-f", "pdf", "--json", input, m_out});
        QVERIFY(process.waitForStarted());
        // The first page's end: the renderer is on the next ones. Once it
        // has worked a fifth of a second more (a page takes about a second
        // of CPU), the next page has surely started, however loaded the
        // machine: a renderer that dies between two pages loses none.
        while (!process.canReadLine() && process.state() == QProcess::Running)
            process.waitForReadyRead(100);
        const QList<pid_t> children = childrenOf(process.processId());
        QCOMPARE(children.size(), 1);
        const double firstPageDone = cpuSeconds(children.first());
        QVERIFY(firstPageDone >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(cpuSeconds(children.first()) >= firstPageDone + 0.2, 60000);
        ::kill(children.first(), SIGSEGV);
        QVERIFY(process.waitForFinished(120000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QRegularExpression crashLine(
            QStringLiteral("^xps2img: %1: page [2-6]: the renderer crashed \\(SIG[A-Z]+\\)$")
                .arg(QRegularExpression::escape(input)));
        int crashes = 0;
        for (const QString& line :
             QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts))
            if (line.startsWith("xps2img: ")) {
                QVERIFY2(crashLine.match(line).hasMatch(), qPrintable(line));
                ++crashes;
            }
        QCOMPARE(crashes, 1);
        QCOMPARE(entries(m_out), QStringList({"doc.pdf"}));
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {m_out + "/doc.pdf"});
        QVERIFY(info.waitForFinished(30000));
        QCOMPARE(info.exitCode(), 0);
        QVERIFY2(info.readAllStandardOutput().contains("\nPages:           6\n"), "not 6 pages");
    }

    // The render process runs with no new privileges, under a seccomp filter,
    // with no core dumps, an address-space limit of its share of the memory,
    // only the descriptors it was given and no room to write a file, and it
    // dies with the supervisor.
    void sandboxed()
    {
        if (kSanitized)
            QSKIP("the sanitizers' runtime needs the address space and system calls the "
                  "sandbox takes away, so it is off in this build");
        const QString input = fixture(QStringLiteral("long.xps"), slowDocument(40));
        QProcess process;
        process.start(converterPath(),
                      {input, m_out, "-d", "300", "-i", "p", "-j", "2", "--memory-limit", "512"});
        QVERIFY(process.waitForStarted());
        const pid_t child = waitForWork(process, m_out);
        QVERIFY(child > 0);
        const QString status = procText(child, "status");
        QVERIFY2(status.contains(QRegularExpression("\\nNoNewPrivs:\\s+1\\n")), qPrintable(status));
        QVERIFY2(status.contains(QRegularExpression("\\nSeccomp:\\s+2\\n")), qPrintable(status));
        const QString limits = procText(child, "limits");
        QVERIFY2(limits.contains(QRegularExpression("Max core file size\\s+0\\s+0\\s")),
                 qPrintable(limits));
        // 512 MB for MuPDF and 256 MB of room for the rest of the process.
        QVERIFY2(limits.contains(
                     QRegularExpression("Max address space\\s+805306368\\s+805306368\\s+bytes")),
                 qPrintable(limits));
        // Its five descriptors (standard input, output and error, the report
        // pipe, the document) and not one more; no file of any size.
        QVERIFY2(limits.contains(QRegularExpression("Max open files\\s+5\\s+5\\s")),
                 qPrintable(limits));
        QVERIFY2(limits.contains(QRegularExpression("Max file size\\s+0\\s+0\\s")),
                 qPrintable(limits));
        QCOMPARE(QDir(QStringLiteral("/proc/%1/fd").arg(child))
                     .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                     .size(),
                 5);
        // The supervisor is not dumpable: no process of the same user may
        // open its memory (root may open anything).
        if (::geteuid() != 0) {
            QFile memory(QStringLiteral("/proc/%1/mem").arg(process.processId()));
            QVERIFY(!memory.open(QIODevice::ReadOnly));
        }
        ::kill(pid_t(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished(30000));
        QElapsedTimer timer;
        timer.start();
        while (QFile::exists(QStringLiteral("/proc/%1/status").arg(child)) &&
               !procText(child, "status").contains(QRegularExpression("State:\\s+Z")) &&
               timer.elapsed() < 10000)
            QThread::usleep(1000);
        QVERIFY2(timer.elapsed() < 10000, "the render process outlived its supervisor");
    }

    // Interrupted, the supervisor ends its render processes before it ends
    // itself, one that does not end on SIGTERM too (here stopped, so that the
    // signal waits): after the grace it is killed.
    void rendererDeafToSigtermKilledAfterTheGrace()
    {
        const QString input = fixture(QStringLiteral("long.xps"), slowDocument(40));
        QProcess process;
        process.start(converterPath(), {input, m_out, "-d", "300", "-i", "p", "-j", "1"});
        QVERIFY(process.waitForStarted());
        const pid_t child = waitForWork(process, m_out);
        QVERIFY(child > 0);
        const auto noStray = qScopeGuard([&process, child] {
            if (QTest::currentTestFailed()) { // it hung: nothing left running
                ::kill(child, SIGKILL);
                process.kill();
            }
        });
        QCOMPARE(::kill(child, SIGSTOP), 0);
        QTRY_VERIFY(procText(child, "stat").contains(QStringLiteral(") T ")));
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY2(process.waitForFinished(30000), "the supervisor waits for its stopped renderer");
        QCOMPARE(process.exitStatus(), QProcess::CrashExit); // it ends by the signal, as asked
        QVERIFY(!processRuns(child));
    }

    // A render process ends with its supervisor even in the middle of a page
    // that writes nothing for a long time, where no failed write to its pipe
    // would tell it: the kernel's parent-death signal does. The page here is
    // well into its reading (the process has run half a second of CPU) when
    // the supervisor is killed, and would go on for much longer than the wait.
    void renderProcessEndsWithItsSupervisor()
    {
        XpsWriter writer;
        writer.addDocument({Page{960, 480, slowToRead(40000, 1000)}});
        const QString input = fixture(QStringLiteral("slow.xps"), writer.package());
        QProcess process;
        process.start(converterPath(),
                      {input, m_out, "-d", "30", "-i", "p", "-j", "1", "--page-timeout", "0"});
        QVERIFY(process.waitForStarted());
        pid_t child = -1;
        QTRY_VERIFY_WITH_TIMEOUT((child = renderProcessBusyFor(process.processId(), 0.5)) > 0,
                                 60000);
        const auto noStray = qScopeGuard([child] {
            if (QTest::currentTestFailed()) // it outlived the wait: not left running
                ::kill(child, SIGKILL);
        });
        ::kill(pid_t(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished(30000));
        QTRY_VERIFY2_WITH_TIMEOUT(!processRuns(child), "the render process outlived its supervisor",
                                  10000);
        QCOMPARE(entries(m_out), QStringList());
    }

    // Killed while it replaces the images of an earlier run, however often:
    // only final names are left, and at most the temporary name of the one
    // file whose rename the kill cut short, which names the killed process;
    // the next run in the folder removes it.
    void killedWhileReplacing()
    {
        const QString input = fixture(QStringLiteral("long.xps"), slowDocument(12));
        QCOMPARE(runConverter({input, m_out, "-d", "60", "-i", "p"}).exitCode, 0);
        const QRegularExpression finalName("^p([1-9]|1[0-2])\\.jpeg$");
        int kills = 0;
        for (int run = 0; run < 20 && kills < 4; ++run) {
            // Killed once it has replaced kills + 1 images: surely while it
            // replaces them. A run that ends first, on a machine that gave
            // this test no turn meanwhile, is not counted.
            const QMap<QString, ino_t> before = inodes(m_out);
            QProcess process;
            process.start(converterPath(), {input, m_out, "-d", "300", "-i", "p"});
            QVERIFY(process.waitForStarted());
            const qint64 pid = process.processId(); // 0 once it has ended
            while (replaced(before, inodes(m_out)) <= kills && ::kill(pid_t(pid), 0) == 0 &&
                   !processIsZombie(pid))
                QThread::usleep(200);
            if (replaced(before, inodes(m_out)) <= kills || ::kill(pid_t(pid), SIGKILL) != 0 ||
                !process.waitForFinished(30000) || process.exitStatus() != QProcess::CrashExit) {
                process.waitForFinished(30000);
                continue;
            }
            ++kills;
            const QRegularExpression leftover(
                QStringLiteral("^\\.xps2img-%1-[0-9]+-[A-Za-z0-9]{6}\\.part$").arg(pid));
            for (const QString& name : QDir(m_out).entryList(QDir::Files | QDir::Hidden))
                QVERIFY2(finalName.match(name).hasMatch() || leftover.match(name).hasMatch(),
                         qPrintable(name));
        }
        QCOMPARE(kills, 4);
        QCOMPARE(runConverter({input, m_out, "-d", "60", "-i", "p"}).exitCode, 0);
        for (const QString& name : QDir(m_out).entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(finalName.match(name).hasMatch(), qPrintable(name));
    }

    // A run removes the temporary files of runs that have died, known by the
    // process id and start time in their names, and nothing else: not those of
    // a process that runs, nor names it did not make.
    void deadRunsLeftoversRemoved()
    {
        QProcess ended;
        ended.start(QStringLiteral("true"));
        QVERIFY(ended.waitForStarted());
        const qint64 deadPid = ended.processId();
        QVERIFY(ended.waitForFinished(30000));
        // Field 22 of the kernel's stat line for this process: when it started.
        const QString stat = procText(::getpid(), "stat");
        const QStringList fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        QVERIFY(fields.size() > 19);
        const QString ownStart = fields[19];
        const QString dead =
            QStringLiteral(".xps2img-%1-%2-abcdef.part").arg(deadPid).arg(ownStart);
        const QString reused = QStringLiteral(".xps2img-%1-1-abcdef.part").arg(::getpid());
        const QString running =
            QStringLiteral(".xps2img-%1-%2-abcdef.part").arg(::getpid()).arg(ownStart);
        const QStringList kept = {".xps2img-abcdef.part", ".xps2img-x-1-abcdef.part", running};
        for (const QString& name : QStringList{dead, reused} + kept)
            writeFile(m_out + "/" + name, "bytes");
        const QString input =
            fixture(QStringLiteral("one.xps"), singleRectPackage(96, 96, 10, 10, 50, kRed));
        QCOMPARE(runConverter({input, m_out, "-d", "30", "-i", "p"}).exitCode, 0);
        QStringList expected = kept + QStringList{"p1.jpeg"};
        expected.sort();
        QCOMPARE(QDir(m_out).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    }

    // Ctrl-C in a shell loop stops the loop, not only the run.
    void shellLoopStops()
    {
        const QString input = fixture(QStringLiteral("long.xps"), slowDocument(40));
        QProcess shell;
        shell.setChildProcessModifier([] { ::setsid(); });
        shell.start(QStringLiteral("bash"),
                    {"-c",
                     "for i in 1 2 3; do \"$0\" \"$1\" \"$2\" -d 300 -i p$i- ; echo next; done",
                     converterPath(), input, m_out});
        QVERIFY(shell.waitForStarted());
        QElapsedTimer timer;
        timer.start();
        while (entries(m_out).isEmpty() && timer.elapsed() < 60000)
            QThread::usleep(1000);
        QVERIFY(!entries(m_out).isEmpty());
        ::kill(-pid_t(shell.processId()), SIGINT); // as the terminal sends it
        QVERIFY(shell.waitForFinished(30000));
        QCOMPARE(shell.readAllStandardOutput(), QByteArray());
        QCOMPARE(shell.exitStatus(), QProcess::CrashExit);
        for (const QString& name : entries(m_out))
            QVERIFY2(name.startsWith("p1-"), qPrintable(name));
    }

    // A report that cannot be written is the output's failure, with a line.
    void reportCannotBeWritten_data()
    {
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QString>("line");
        QTest::newRow("disk full")
            << false << "xps2img: cannot write the report: No space left on device";
        QTest::newRow("closed") << true
                                << "xps2img: cannot write the report: standard output is closed";
    }
    void reportCannotBeWritten()
    {
        QFETCH(bool, closed);
        QFETCH(QString, line);
        const QString input =
            fixture(QStringLiteral("one.xps"), singleRectPackage(96, 96, 10, 10, 50, kRed));
        const RunResult run = runConverter({input, m_out, "-d", "30", "--json"}, 60000, [closed] {
            if (closed) {
                ::close(STDOUT_FILENO);
            } else {
                const int full = ::open("/dev/full", O_WRONLY);
                ::dup2(full, STDOUT_FILENO);
            }
        });
        QCOMPARE(run.exitCode, 4);
        QCOMPARE(run.errLines, QStringList({line}));
    }

    // The report's reader is gone (| head -1): the run stops as SIGPIPE would
    // stop it, rather than render pages no one will hear of.
    void reportReaderGone()
    {
        const QString input = fixture(QStringLiteral("long.xps"), slowDocument(40));
        QProcess shell;
        shell.start(QStringLiteral("bash"),
                    {"-c",
                     "\"$0\" \"$1\" \"$2\" -d 300 -i p -j 1 --json | head -1 >/dev/null; "
                     "echo \"${PIPESTATUS[0]}\"",
                     converterPath(), input, m_out});
        QVERIFY(shell.waitForFinished(120000));
        QCOMPARE(shell.readAllStandardOutput().trimmed(), QByteArray("141")); // 128 + SIGPIPE
        QVERIFY2(entries(m_out).size() < 10, qPrintable(entries(m_out).join(' ')));
    }

    // The window follows a document's pages on the descriptor it names.
    void pageReports()
    {
        const QString input = fixture(QStringLiteral("three.xps"), slowDocument(3));
        const QString reportPath = m_dir.filePath(QStringLiteral("pages.txt"));
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XPS2IMG_PROGRESS_FD", "3");
        process.setProcessEnvironment(environment);
        const QByteArray reportName = QFile::encodeName(reportPath);
        process.setChildProcessModifier([reportName] {
            const int fd = ::open(reportName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 3);
        });
        process.start(converterPath(), {input, m_out, "-d", "20", "-i", "p"});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        QFile report(reportPath);
        QVERIFY(report.open(QIODevice::ReadOnly));
        QCOMPARE(report.readAll(), QByteArray("page 1 3\npage 2 3\npage 3 3\n"));
    }

    // ulimit -v 200 MB: what fits with -j1 fits at the default -j too.
    void smallAddressSpace()
    {
        if (kSanitized)
            QSKIP("the sanitizers' runtime reserves more address space than the limit");
        const QString input = fixture(QStringLiteral("eight.xps"), slowDocument(8));
        const RunResult run = runConverter({input, m_out, "-d", "150", "-i", "p"}, 120000, [] {
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = rlim_t(200) << 20;
            ::setrlimit(RLIMIT_AS, &limit);
        });
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(entries(m_out).size(), 8);
    }
};

QTEST_GUILESS_MAIN(TestXps2imgSupervisor)
#include "tst_xps2img_supervisor.moc"
