// The converter's options for scripts, run for real: several documents in one
// run, fitting to a box, greyscale, the JPEG options, padded names, the --json
// stream and the progress line on a terminal. Long because each option is
// run for real and checked in what it writes.
#include "ConverterRun.h"
#include "TestFiles.h"
#include "XpsWriter.h"

#include <QElapsedTimer>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

using namespace xpstest;

namespace {

const QString kRed = QStringLiteral("#FFFF0000");

QByteArray pages(int count, double width = 960, double height = 480)
{
    XpsWriter writer;
    writer.addDocument(QList<Page>(count, Page{width, height, filledRect(96, 96, 192, 192, kRed)}));
    return writer.package();
}

// Three pages, the second of which cannot be loaded.
QByteArray badSecondPage()
{
    XpsWriter writer;
    const Page good{960, 480, filledRect(96, 96, 192, 192, kRed)};
    writer.addDocument({good, Page{960, 480, QStringLiteral("<Path Data=")}, good});
    return writer.package();
}

QList<QJsonObject> jsonLines(const QByteArray& out)
{
    QList<QJsonObject> objects;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            qWarning() << "not a JSON object:" << line;
            return {};
        }
        objects.append(document.object());
    }
    return objects;
}

// Runs the converter with its standard error on a new terminal (columns
// wide; 0: of no known width); returns what the terminal showed.
// Standard error on a terminal, and standard output too with sharedWithStdout.
QByteArray runOnTerminal(const QStringList& args, int* exitCode, int columns = 0,
                         bool sharedWithStdout = false)
{
    int master = -1;
    int slave = -1;
    struct winsize size {};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        return "<no pty>";
    QProcess process;
    process.setChildProcessModifier([slave, sharedWithStdout] {
        ::dup2(slave, STDERR_FILENO);
        if (sharedWithStdout)
            ::dup2(slave, STDOUT_FILENO);
    });
    process.start(converterPath(), args);
    process.waitForStarted();
    ::close(slave);
    QByteArray shown;
    char buffer[4096];
    for (;;) { // until the converter's end closes the terminal's last writer
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0)
            break;
        shown.append(buffer, static_cast<int>(got));
    }
    ::close(master);
    process.waitForFinished();
    *exitCode = process.exitCode();
    return shown;
}

} // namespace

class TestXps2imgCli : public ConverterTest {
    Q_OBJECT

private slots:
    void init() { QVERIFY(startFresh()); }

    // A 960 × 480 page (10 × 5 inches) fitted into boxes.
    void fitToBox_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QSize>("size");
        QTest::newRow("width") << QStringList({"-W", "300"}) << QSize(300, 150);
        QTest::newRow("height") << QStringList({"-H", "100"}) << QSize(200, 100);
        QTest::newRow("box, width binds")
            << QStringList({"-W", "120", "-H", "100"}) << QSize(120, 60);
        QTest::newRow("box, height binds")
            << QStringList({"-W", "500", "-H", "40"}) << QSize(80, 40);
        QTest::newRow("-d smaller") << QStringList({"-W", "2000", "-d", "20"}) << QSize(200, 100);
        QTest::newRow("box smaller than -d")
            << QStringList({"-W", "250", "-d", "300"}) << QSize(250, 125);
        QTest::newRow("png") << QStringList({"-H", "77", "-f", "png"}) << QSize(154, 77);
        QTest::newRow("odd box") << QStringList({"-W", "333"}) << QSize(333, 167);
        // 10 × 5 inches at 72.5 dpi: 725 × 362.5, rounded half up.
        QTest::newRow("fractional -d") << QStringList({"-d", "72.5"}) << QSize(725, 363);
        QTest::newRow("-f JPG") << QStringList({"-d", "20", "-f", "JPG"}) << QSize(200, 100);
        QTest::newRow("-f PNG") << QStringList({"-d", "20", "-f", "PNG"}) << QSize(200, 100);
    }
    void fitToBox()
    {
        QFETCH(QStringList, options);
        QFETCH(QSize, size);
        const QString input = fixture("page.xps", pages(1));
        const RunResult run = runConverter(QStringList({input, m_out, "-i", "p"}) + options);
        QCOMPARE(run.exitCode, 0);
        const QString ext = options.contains("png", Qt::CaseInsensitive) ? "png" : "jpeg";
        const QImage image(m_out + "/p1." + ext);
        QCOMPARE(image.size(), size);
        // Scaled, not cropped: the square at 1..3 inches is still where it was.
        QVERIFY(isRed(image.pixelColor(size.width() * 2 / 10, size.height() * 2 / 5)));
        QVERIFY(isWhite(image.pixelColor(size.width() * 5 / 10, size.height() * 2 / 5)));
    }

    void gray_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("jpeg") << "jpeg";
        QTest::newRow("png") << "png";
    }
    void gray()
    {
        QFETCH(QString, format);
        const QString input = fixture("page.xps", pages(1));
        const RunResult run =
            runConverter({input, m_out, "-i", "p", "-d", "48", "-f", format, "--gray"});
        QCOMPARE(run.exitCode, 0);
        const QByteArray bytes = contentOf(m_out + "/p1." + format);
        if (format == "png")
            QCOMPARE(int(bytes[25]), 0); // IHDR colour type 0: greyscale
        else
            QCOMPARE(jpegFrame(bytes).sampling.size(), 1);
        const QImage image = QImage::fromData(bytes);
        QCOMPARE(image.size(), QSize(480, 240));
        QVERIFY(image.isGrayscale());
        // Red is darker than the white around it.
        QVERIFY(qGray(image.pixel(96, 96)) < 128);
        QVERIFY(qGray(image.pixel(300, 96)) > 240);
    }

    // Baseline 4:4:4 by default; the options change the frame. Both encoders
    // are met: a one-worker page, and a page encoded in bands by several.
    void jpegOptions_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("marker");
        QTest::addColumn<QList<int>>("sampling");
        for (const char* threads : {"1", "4"}) {
            const QStringList j = {"-j", threads};
            const QByteArray tag = QByteArray(" -j") + threads;
            QTest::newRow("default" + tag) << j << 0xC0 << QList<int>({0x11, 0x11, 0x11});
            QTest::newRow("progressive" + tag)
                << j + QStringList({"--progressive"}) << 0xC2 << QList<int>({0x11, 0x11, 0x11});
            QTest::newRow("422" + tag) << j + QStringList({"--subsampling", "422"}) << 0xC0
                                       << QList<int>({0x21, 0x11, 0x11});
            QTest::newRow("420" + tag)
                << j + QStringList({"--subsampling=420"}) << 0xC0 << QList<int>({0x22, 0x11, 0x11});
            QTest::newRow("progressive gray" + tag)
                << j + QStringList({"--progressive", "--gray"}) << 0xC2 << QList<int>({0x11});
        }
    }
    void jpegOptions()
    {
        QFETCH(QStringList, options);
        QFETCH(int, marker);
        QFETCH(QList<int>, sampling);
        // Tall enough for several bands.
        const QString input = fixture("page.xps", pages(2, 960, 2400));
        const RunResult run =
            runConverter(QStringList({input, m_out, "-i", "p", "-d", "100"}) + options);
        QCOMPARE(run.exitCode, 0);
        for (const char* name : {"/p1.jpeg", "/p2.jpeg"}) {
            const QByteArray bytes = contentOf(m_out + name);
            const Frame frame = jpegFrame(bytes);
            QCOMPARE(frame.marker, marker);
            QCOMPARE(frame.sampling, sampling);
            const QImage image = QImage::fromData(bytes);
            QCOMPARE(image.size(), QSize(1000, 2500));
            if (sampling.size() == 1) // grey: the red square is dark
                QVERIFY(qGray(image.pixel(200, 200)) < 128);
            else
                QVERIFY(isRed(image.pixelColor(200, 200)));
        }
    }

    // Huffman tables made for the image lose nothing: the same pixels, fewer bytes.
    void optimize()
    {
        const QString input = fixture("page.xps", pages(1));
        QCOMPARE(runConverter({input, m_out, "-i", "plain", "-d", "96"}).exitCode, 0);
        QCOMPARE(runConverter({input, m_out, "-i", "opt", "-d", "96", "--optimize"}).exitCode, 0);
        const QByteArray plain = contentOf(m_out + "/plain1.jpeg");
        const QByteArray optimized = contentOf(m_out + "/opt1.jpeg");
        QVERIFY2(optimized.size() < plain.size(),
                 qPrintable(QString("%1 !< %2").arg(optimized.size()).arg(plain.size())));
        QCOMPARE(QImage::fromData(optimized), QImage::fromData(plain));
    }

    void pad_data()
    {
        QTest::addColumn<int>("pageCount");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("unpadded by default")
            << 10 << QStringList({"-p", "1,9-"}) << QStringList({"p1.jpeg", "p10.jpeg", "p9.jpeg"});
        QTest::newRow("ten pages") << 10 << QStringList({"--pad", "-p", "1,9-"})
                                   << QStringList({"p01.jpeg", "p09.jpeg", "p10.jpeg"});
        QTest::newRow("width of the count, not of the pages chosen")
            << 10 << QStringList({"--pad", "-p", "2"}) << QStringList({"p02.jpeg"});
        QTest::newRow("nine pages")
            << 9 << QStringList({"--pad", "-p", "9"}) << QStringList({"p9.jpeg"});
    }
    void pad()
    {
        QFETCH(int, pageCount);
        QFETCH(QStringList, options);
        QFETCH(QStringList, names);
        const QString input = fixture("pages.xps", pages(pageCount));
        const RunResult run =
            runConverter(QStringList({input, m_out, "-i", "p", "-d", "10"}) + options);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(entries(m_out), names);
    }

    // One line per page and one per document, nothing else on stdout; the
    // error still goes to stderr as well.
    void jsonStream()
    {
        const QString input = fixture("three.xps", badSecondPage());
        const RunResult run = runConverter({input, m_out, "-i", "p", "-d", "48", "--json"});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errLines.size(), 1);
        const QList<QJsonObject> lines = jsonLines(run.out);
        QCOMPARE(lines.size(), 4);
        QMap<int, QJsonObject> byPage;
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(lines[i]["type"].toString(), "page");
            QCOMPARE(lines[i]["input"].toString(), input);
            QVERIFY(lines[i]["ms"].toInt(-1) >= 0);
            byPage.insert(lines[i]["page"].toInt(), lines[i]);
        }
        QCOMPARE(byPage.keys(), QList<int>({1, 2, 3}));
        for (int page : {1, 3}) {
            const QJsonObject line = byPage[page];
            QVERIFY(line["ok"].toBool());
            QCOMPARE(line["output"].toString(), m_out + "/p" + QString::number(page) + ".jpeg");
            QCOMPARE(line["width"].toInt(), 480);
            QCOMPARE(line["height"].toInt(), 240);
            QVERIFY(QFile::exists(line["output"].toString()));
        }
        const QJsonObject bad = byPage[2];
        QCOMPARE(bad["ok"].toBool(true), false);
        QVERIFY(bad["output"].isNull());
        QVERIFY2(run.errLines[0].endsWith(bad["error"].toString()), qPrintable(run.errLines[0]));
        QVERIFY(bad["error"].toString().startsWith("cannot load the page"));
        const QJsonObject document = lines[3];
        QCOMPARE(document["type"].toString(), "document");
        QCOMPARE(document["input"].toString(), input);
        QCOMPARE(document["pages"].toInt(), 3);
        QCOMPARE(document["written"].toInt(), 2);
        QCOMPARE(document["failed"].toInt(), 1);
        QCOMPARE(document["exit"].toInt(), 1);
        QCOMPARE(document["ok"].toBool(true), false);
    }

    // A GBK-named document (as Windows archives have them): its name in the
    // report, read back by Python, names the files on disk.
    void jsonNameNotUtf8()
    {
        const QByteArray name = "\xb1\xa8\xb8\xe6"; // 报告 in GBK
        const QByteArray folder = QFile::encodeName(m_dir.path());
        fixture("gbk.xps", pages(2));
        QVERIFY(::rename(QFile::encodeName(m_dir.filePath("gbk.xps")).constData(),
                         (folder + "/" + name + ".xps").constData()) == 0);
        // The name goes to the converter as bytes, through the shell: a
        // QString cannot hold them.
        QProcess shell;
        shell.start(
            "sh",
            {"-c",
             "exec \"$0\" --json -d 10 -o \"$1/out\" \"$1/$(printf '\\261\\250\\270\\346.xps')\"",
             converterPath(), m_dir.path()});
        QVERIFY(shell.waitForFinished(60000));
        QCOMPARE(shell.exitCode(), 0);
        const QByteArray read = python3Output(
            "import json, os, sys\n"
            "for line in sys.stdin.buffer:\n"
            "    o = json.loads(line)\n"
            "    named = os.fsencode(o['output'] if o['type'] == 'page' else o['input'])\n"
            "    print(o['type'], named.hex(), os.path.isfile(named))\n",
            shell.readAllStandardOutput());
        QStringList lines = QString::fromUtf8(read).split('\n', Qt::SkipEmptyParts);
        lines.sort();
        const auto hex = [](const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); };
        QCOMPARE(lines,
                 QStringList({"document " + hex(folder + "/" + name + ".xps") + " True",
                              "page " + hex(folder + "/out/" + name + "-1.jpeg") + " True",
                              "page " + hex(folder + "/out/" + name + "-2.jpeg") + " True"}));
    }

    // A page drawn without what could not be loaded is written, and its line
    // says so: the same warnings as stderr, with their count; a clean page
    // has none.
    void jsonWarnings()
    {
        const QString missing = QStringLiteral(
            "<Path Data=\"M 10,10 L 30,10 30,30 10,30 Z\"><Path.Fill><ImageBrush "
            "ImageSource=\"/Resources/missing.png\" Viewbox=\"0,0,1,1\" ViewboxUnits=\"Absolute\" "
            "Viewport=\"10,10,20,20\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>");
        XpsWriter writer;
        writer.addDocument(
            {Page{200, 100, filledRect(0, 0, 10, 10, "#FFFF0000")}, Page{200, 100, missing}});
        const QString input = fixture("warned.xps", writer.package());
        const RunResult run = runConverter({input, m_out, "-i", "p", "-d", "24", "--json"});
        QCOMPARE(run.exitCode, 0);
        const QString prefix = QStringLiteral("xps2img: %1: page 2: warning: ").arg(input);
        QStringList told;
        for (const QString& line : run.errLines) {
            QVERIFY2(line.startsWith(prefix), qPrintable(line));
            told << line.mid(prefix.size());
        }
        QVERIFY(!told.isEmpty());
        QMap<int, QJsonObject> byPage;
        for (const QJsonObject& line : jsonLines(run.out))
            if (line["type"] == "page")
                byPage.insert(line["page"].toInt(), line);
        QCOMPARE(byPage.keys(), QList<int>({1, 2}));
        QCOMPARE(byPage[1]["warning_count"].toInt(-1), 0);
        QCOMPARE(byPage[1]["warnings"].toArray(), QJsonArray());
        QVERIFY(byPage[2]["ok"].toBool());
        QCOMPARE(byPage[2]["warning_count"].toInt(), told.size());
        QStringList inJson;
        for (const QJsonValue& text : byPage[2]["warnings"].toArray())
            inJson << text.toString();
        QCOMPARE(inJson, told);
    }

    // Every document is converted; the exit code is the worst of theirs and
    // each document's pages carry its own name.
    void severalInputs_data()
    {
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("all good") << QStringList({"good", "good"}) << 0;
        QTest::newRow("a bad page among them") << QStringList({"good", "badpage", "good"}) << 1;
        QTest::newRow("a broken one first") << QStringList({"broken", "good", "badpage"}) << 3;
        QTest::newRow("a missing one last") << QStringList({"good", "good", "missing"}) << 3;
    }
    void severalInputs()
    {
        QFETCH(QStringList, kinds);
        QFETCH(int, exitCode);
        QStringList inputs;
        QStringList expected;
        for (int i = 0; i < kinds.size(); ++i) {
            const QString name = QStringLiteral("doc %1 %2").arg(i).arg(kinds[i]);
            const QString path = m_dir.filePath(name + ".xps");
            QFile::remove(path);
            if (kinds[i] == "good") {
                writeFile(path, pages(2));
                expected << name + "-1.jpeg" << name + "-2.jpeg";
            } else if (kinds[i] == "badpage") {
                writeFile(path, badSecondPage());
                expected << name + "-1.jpeg" << name + "-3.jpeg";
            } else if (kinds[i] == "broken") {
                writeFile(path, "PK\x03\x04 but no more");
            }
            inputs << path;
        }
        const RunResult run =
            runConverter(QStringList({"-o", m_out, "-d", "24", "--json"}) + inputs);
        QCOMPARE(run.exitCode, exitCode);
        expected.sort();
        QCOMPARE(entries(m_out), expected);
        // One document line per input, each with its own exit code; several
        // documents are converted at once, so they end in any order.
        QStringList documents;
        for (const QJsonObject& line : jsonLines(run.out))
            if (line["type"] == "document")
                documents << QFileInfo(line["input"].toString()).completeBaseName() + ":" +
                                 QString::number(line["exit"].toInt());
        QStringList wanted;
        for (int i = 0; i < kinds.size(); ++i) {
            const QMap<QString, int> codes{
                {"good", 0}, {"badpage", 1}, {"broken", 3}, {"missing", 3}};
            wanted << QStringLiteral("doc %1 %2:%3").arg(i).arg(kinds[i]).arg(codes[kinds[i]]);
        }
        documents.sort();
        QCOMPARE(documents, wanted);
    }

    // FILE "-": the document on standard input, through a pipe or as a file,
    // alone or among others, writes what the same document named writes, and
    // is called "-" in the report.
    void standardInput_data()
    {
        QTest::addColumn<bool>("pipe");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("a pipe") << true << QStringList({"-", "OUT", "-i", "p"})
                                << QStringList({"p1.jpeg", "p2.jpeg", "p3.jpeg"});
        QTest::newRow("a file") << false << QStringList({"-", "OUT", "-i", "p"})
                                << QStringList({"p1.jpeg", "p2.jpeg", "p3.jpeg"});
        QTest::newRow("named after stdin")
            << true << QStringList({"-", "OUT"})
            << QStringList({"stdin-1.jpeg", "stdin-2.jpeg", "stdin-3.jpeg"});
        QTest::newRow("among others, -o")
            << true << QStringList({"-o", "OUT", "other.xps", "-"})
            << QStringList({"other-1.jpeg", "stdin-1.jpeg", "stdin-2.jpeg", "stdin-3.jpeg"});
    }
    void standardInput()
    {
        QFETCH(bool, pipe);
        QFETCH(QStringList, args);
        QFETCH(QStringList, names);
        const QByteArray document = pages(3, 480, 240);
        const QString named = fixture("named.xps", document);
        fixture("other.xps", pages(1, 480, 240));
        const QTemporaryDir referenceDir;
        const QString reference = referenceDir.path();
        QCOMPARE(runConverter({named, reference, "-i", "p", "-d", "48"}).exitCode, 0);

        args.replaceInStrings(QRegularExpression("^OUT$"), m_out);
        args.replaceInStrings(QRegularExpression("^other.xps$"), m_dir.filePath("other.xps"));
        const int file = ::open(QFile::encodeName(named).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(file >= 0);
        const RunResult run =
            pipe ? runConverter(args + QStringList({"-d", "48", "--json"}), 120000, {}, document)
                 : runConverter(args + QStringList({"-d", "48", "--json"}), 120000,
                                [file] { ::dup2(file, STDIN_FILENO); });
        ::close(file);
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(entries(m_out), names);
        for (int page = 1; page <= 3; ++page)
            QCOMPARE(contentOf(m_out + "/" + names[names.size() - 4 + page]),
                     contentOf(reference + QStringLiteral("/p%1.jpeg").arg(page)));
        QStringList inputs;
        for (const QJsonObject& line : jsonLines(run.out))
            if (line["type"] == "document")
                inputs << line["input"].toString();
        QVERIFY2(inputs.contains("-"), qPrintable(inputs.join(',')));
    }

    // What standard input cannot be.
    void standardInputRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << QStringList({"-", "OUT"}) << QByteArray() << 3
                               << "xps2img: -: cannot open the document: the file is empty";
        QTest::newRow("not a package")
            << QStringList({"-", "OUT"}) << QByteArray("just text\n") << 3 << "xps2img: -: ";
        QTest::newRow("read twice") << QStringList({"-o", "OUT", "-", "-"}) << pages(1) << 2
                                    << "xps2img: standard input ('-') can be read only once";
    }
    void standardInputRefused()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        args.replaceInStrings(QRegularExpression("^OUT$"), m_out);
        const RunResult run = runConverter(args, 120000, {}, input);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.errLines.size() >= 1 &&
                     (run.errLines.contains(error) || run.errLines.last().startsWith(error)),
                 qPrintable(run.errLines.join('\n')));
        QCOMPARE(entries(m_out), QStringList());
    }

    // Among several documents, a page list that does not fit one of them is
    // that document's failure, not the command line's: the others are written.
    void pageListBeyondOneDocument()
    {
        const QString one = fixture("one.xps", pages(1));
        const QString three = fixture("three.xps", pages(3));
        const RunResult run = runConverter({"-o", m_out, "-d", "10", "-p", "3", one, three});
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.errLines,
                 QStringList({"xps2img: " + one +
                              ": -p: page 3 is outside the document, which has 1 page"}));
        QCOMPARE(entries(m_out), QStringList({"three-3.jpeg"}));
    }

    // A page too big for one pixmap is written in strips, with the options.
    void stripsWithOptions()
    {
        // 33.3 × 31.25 inches: 10000 × 9375 pixels at 300 dpi, 281 MB of RGB.
        const QString input = fixture("poster.xps", pages(1, 3200, 3000));
        const RunResult run =
            runConverter({input, m_out, "-i", "p", "--subsampling", "420", "-q", "50"});
        QCOMPARE(run.exitCode, 0);
        const QByteArray bytes = contentOf(m_out + "/p1.jpeg");
        const Frame frame = jpegFrame(bytes);
        QCOMPARE(frame.marker, 0xC0);
        QCOMPARE(frame.sampling, QList<int>({0x22, 0x11, 0x11}));
        QImageReader reader(m_out + "/p1.jpeg");
        QCOMPARE(reader.size(), QSize(10000, 9375));
    }

    // The window's command line is what it always was: no JSON, no padding,
    // nothing on stdout.
    void windowLine()
    {
        const QString input = fixture("ten.xps", pages(10));
        const RunResult run = runConverter({input, m_out, "-f", "jpeg", "-d", "10", "-i", "ten-"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(entries(m_out).first(), "ten-1.jpeg");
        QCOMPARE(entries(m_out).size(), 10);
    }

    void progressOnTerminal()
    {
        const QString input = fixture("five.xps", pages(5));
        int exitCode = -1;
        const QByteArray shown = runOnTerminal({input, m_out, "-i", "p", "-d", "10"}, &exitCode);
        QCOMPARE(exitCode, 0);
        QVERIFY2(shown.startsWith("\r\x1b[Kfive.xps: 0/5 pages"), shown.constData());
        QVERIFY2(shown.contains("\r\x1b[Kfive.xps: 5/5 pages, "), shown.constData());
        QCOMPARE(shown.count('\n'), 1); // one line for the one document
        QCOMPARE(entries(m_out).size(), 5);
    }

    // One line for each document, the last count on each.
    void progressPerDocument()
    {
        const QString a = fixture("a.xps", pages(2));
        const QString b = fixture("b.xps", pages(3));
        int exitCode = -1;
        const QByteArray shown = runOnTerminal({"-o", m_out, "-d", "10", a, b}, &exitCode);
        QCOMPARE(exitCode, 0);
        const QList<QByteArray> lines = shown.split('\n');
        QCOMPARE(lines.size(), 3); // two lines and nothing after the last
        QVERIFY2(lines[0].contains("\r\x1b[Ka.xps: 2/2 pages, "), lines[0].constData());
        QVERIFY2(lines[1].contains("\r\x1b[Kb.xps: 3/3 pages, "), lines[1].constData());
        QVERIFY(!lines[1].contains("a.xps"));
        QCOMPARE(lines[2], QByteArray());
    }

    // At 40 columns a long name loses its start and the line never wraps:
    // the terminal shows one line for the document.
    void progressAt40Columns()
    {
        const QString input = fixture("quarterly-report-2019-final-version.xps", pages(5));
        int exitCode = -1;
        const QByteArray shown = runOnTerminal({input, m_out, "-d", "10"}, &exitCode, 40);
        QCOMPARE(exitCode, 0);
        const QStringList lines = terminalScreen(shown, 40);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(QString::fromUtf8("…")) && lines[0].size() <= 39 &&
                     lines[0].contains(".xps: 5/5 pages, "),
                 shown.constData());
        QCOMPARE(lines[1], QString());
    }

    // --json on the terminal that shows the progress line: each report line
    // is a line of its own, never glued to the progress text.
    void jsonBesideProgress()
    {
        const QString input = fixture("five.xps", pages(5));
        int exitCode = -1;
        const QByteArray shown =
            runOnTerminal({input, m_out, "-i", "p", "-d", "10", "--json"}, &exitCode, 200, true);
        QCOMPARE(exitCode, 0);
        int reportLines = 0;
        for (const QString& line : terminalScreen(shown, 200)) {
            if (line.contains("{\"type\"")) {
                QVERIFY2(line.startsWith('{') && line.endsWith('}'), qPrintable(line));
                ++reportLines;
            }
        }
        QCOMPARE(reportLines, 6);
    }

    void noProgress()
    {
        const QString input = fixture("five.xps", pages(5));
        int exitCode = -1;
        const QByteArray shown =
            runOnTerminal({input, m_out, "-i", "p", "-d", "10", "--no-progress"}, &exitCode);
        QCOMPARE(exitCode, 0);
        QCOMPARE(shown, QByteArray());
    }

    // --page-timeout is kept to the second, not to a multiple of it: a page that
    // would read for minutes fails when its second is up, and the run ends no
    // later than the same run of a quick page takes, plus that second, plus a
    // grace for a busy machine smaller than a second budget more would need.
    void pageTimeoutIsKept_data()
    {
        QTest::addColumn<QString>("threads");
        QTest::newRow("one thread") << "1";
        QTest::newRow("three threads") << "3";
    }
    void pageTimeoutIsKept()
    {
        constexpr qint64 kBudgetMs = 1000;
        constexpr qint64 kGraceMs = 1200;
        QFETCH(QString, threads);
        const QStringList options = {"-d", "30", "-i", "p", "-j", threads, "--page-timeout", "1"};
        const QString quick = fixture("quick.xps", pages(1));
        XpsWriter writer;
        writer.addDocument({Page{960, 480, slowToRead(4000, 1000)}});
        const QString slow = fixture("slow.xps", writer.package());
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(runConverter(QStringList{quick, m_out} + options).exitCode, 0);
        const qint64 baseline = timer.restart();
        const RunResult run = runConverter(QStringList{slow, m_out} + options, 60000);
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(run.finished, "xps2img did not end");
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errLines, QStringList({"xps2img: " + slow + ": page 1: stopped after 1 s"}));
        QVERIFY2(
            elapsed >= kBudgetMs && elapsed <= baseline + kBudgetMs + kGraceMs,
            qPrintable(QStringLiteral("%1 ms, a quick page %2 ms").arg(elapsed).arg(baseline)));
    }
};

QTEST_GUILESS_MAIN(TestXps2imgCli)
#include "tst_xps2img_cli.moc"
