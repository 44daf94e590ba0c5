// The --json lines and the terminal progress line, as text.
#include "ConverterRun.h"
#include "Diagnostics.h"
#include "JsonReport.h"
#include "Progress.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cstdio>

using namespace xps2img;
using xpstest::python3Output;

namespace {

QJsonObject parsed(const std::string& line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qWarning() << "not a JSON object:" << line.c_str() << error.errorString();
    return document.object();
}

// Everything written to a temporary stream.
QByteArray contents(std::FILE* stream)
{
    std::fflush(stream);
    QByteArray bytes(static_cast<int>(std::ftell(stream)), '\0');
    std::rewind(stream);
    bytes.resize(static_cast<int>(std::fread(bytes.data(), 1, bytes.size(), stream)));
    return bytes;
}

struct TempStream {
    std::FILE* file = std::tmpfile();
    ~TempStream() { std::fclose(file); }
};

} // namespace

class TestXps2imgReport : public QObject {
    Q_OBJECT

private slots:
    void writtenPage()
    {
        PageRecord record;
        record.input = "docs/季度 \"报告\".xps";
        record.page = 3;
        record.output = "out/季度 \"报告\"-3.jpeg";
        record.width = 2480;
        record.height = 3508;
        record.milliseconds = 41;
        const std::string line = pageJson(record);
        QVERIFY(line.find('\n') == std::string::npos);
        const QJsonObject object = parsed(line);
        QCOMPARE(object.keys().size(), 8);
        QCOMPARE(object["type"].toString(), "page");
        QCOMPARE(object["input"].toString(), QString::fromStdString(record.input));
        QCOMPARE(object["page"].toInt(), 3);
        QCOMPARE(object["output"].toString(), QString::fromStdString(record.output));
        QCOMPARE(object["width"].toInt(), 2480);
        QCOMPARE(object["height"].toInt(), 3508);
        QCOMPARE(object["ms"].toInt(), 41);
        QCOMPARE(object["ok"].toBool(false), true);
        // Keys in the documented order, for people reading the stream.
        QVERIFY(line.rfind("{\"type\":\"page\",\"input\":", 0) == 0);
    }

    void failedPage()
    {
        PageRecord record;
        record.input = "a.xps";
        record.page = 2;
        record.milliseconds = 5;
        record.error = "cannot load the page: bad\nmarkup";
        const QJsonObject object = parsed(pageJson(record));
        QCOMPARE(object["ok"].toBool(true), false);
        QCOMPARE(object["error"].toString(), "cannot load the page: bad\nmarkup");
        QVERIFY(object["output"].isNull());
        QVERIFY(object["width"].isNull());
        QVERIFY(object["height"].isNull());
    }

    // Any bytes of a name come back from the JSON as those bytes, read as
    // Python reads file names (surrogateescape), and the line is UTF-8.
    void nameThatIsNotUtf8_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("json"); // the name as written, where it matters
        QTest::newRow("GBK") << QByteArray("\xb1\xa8\xb8\xe6.xps")
                             << QByteArray("\\udcb1\\udca8\\udcb8\\udce6.xps");
        QTest::newRow("Latin-1") << QByteArray("caf\xe9.xps") << QByteArray("caf\\udce9.xps");
        QTest::newRow("UTF-8 kept as it is") << QByteArray("\xe5\xad\xa3\xf0\x9f\x93\x84.xps")
                                             << QByteArray("\xe5\xad\xa3\xf0\x9f\x93\x84.xps");
        QTest::newRow("overlong slash")
            << QByteArray("a\xc0\xaf.xps") << QByteArray("a\\udcc0\\udcaf.xps");
        QTest::newRow("surrogate in UTF-8")
            << QByteArray("\xed\xa0\x80.xps") << QByteArray("\\udced\\udca0\\udc80.xps");
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QByteArray();
        QTest::newRow("cut short at the end") << QByteArray("x\xe5\xad") << QByteArray();
        QTest::newRow("cut short by ASCII") << QByteArray("\xe5\xad.xps") << QByteArray();
        QTest::newRow("stray continuation") << QByteArray("\x80\xbf\xff\xfe") << QByteArray();
        QTest::newRow("quote, backslash, controls")
            << QByteArray("a\"b\\c\x01\x1f\t\x7f")
            << QByteArray("a\\\"b\\\\c\\u0001\\u001f\\t\x7f");
    }
    void nameThatIsNotUtf8()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, json);
        PageRecord record;
        record.input = name.toStdString();
        record.page = 1;
        record.output = (name + "-1.jpeg").toStdString();
        const QByteArray line = QByteArray::fromStdString(pageJson(record)) + "\n";
        if (!json.isEmpty())
            QVERIFY2(line.contains("\"input\":\"" + json + "\""), line.constData());
        const QByteArray read = python3Output(
            "import json, os, sys\n"
            "page = json.loads(sys.stdin.buffer.read())\n"
            "print(os.fsencode(page['input']).hex(), os.fsencode(page['output']).hex())\n",
            line);
        QCOMPARE(read, name.toHex() + " " + (name + "-1.jpeg").toHex() + "\n");
    }

    void document_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        QTest::newRow("all written") << 0 << "";
        QTest::newRow("pages failed") << 1 << "";
        QTest::newRow("cannot open") << 3 << "cannot open the document: it is a directory";
    }
    void document()
    {
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        DocumentRecord record;
        record.input = "a.xps";
        record.pages = 4;
        record.written = 3;
        record.failed = 1;
        record.milliseconds = 120;
        record.exitCode = exitCode;
        record.error = error.toStdString();
        const QJsonObject object = parsed(documentJson(record));
        QCOMPARE(object["type"].toString(), "document");
        QCOMPARE(object["input"].toString(), "a.xps");
        QCOMPARE(object["pages"].toInt(), 4);
        QCOMPARE(object["written"].toInt(), 3);
        QCOMPARE(object["failed"].toInt(), 1);
        QCOMPARE(object["ms"].toInt(), 120);
        QCOMPARE(object["exit"].toInt(-1), exitCode);
        QCOMPARE(object["ok"].toBool(), exitCode == 0);
        QCOMPARE(object.contains("error"), !error.isEmpty());
        QCOMPARE(object["error"].toString(), error);
    }

    void progressText_data()
    {
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("total");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("at the start") << 0 << 40 << 0.0 << "r.xps: 0/40 pages";
        QTest::newRow("under way") << 12 << 40 << 1.5 << "r.xps: 12/40 pages, 8.0 pages/s";
        QTest::newRow("one page") << 1 << 1 << 0.25 << "r.xps: 1/1 page, 4.0 pages/s";
    }
    void progressText()
    {
        QFETCH(int, done);
        QFETCH(int, total);
        QFETCH(double, seconds);
        QFETCH(QString, text);
        char shown[64];
        formatProgress(shown, sizeof shown, "r.xps", done, total, seconds);
        QCOMPARE(QString::fromUtf8(shown), text);
    }

    // Every drawing starts at the line's beginning and clears it; the last
    // one shows the whole count and ends the line.
    void progressLine()
    {
        TempStream terminal;
        ProgressLine progress(terminal.file);
        QVERIFY(progress.shown());
        progress.start("a.xps", 3);
        for (int i = 0; i < 3; ++i)
            progress.pageDone();
        progress.finish();
        progress.finish(); // a second end adds nothing
        const QByteArray text = contents(terminal.file);
        QVERIFY2(text.startsWith("\r\x1b[Ka.xps: 0/3 pages"), text.constData());
        QVERIFY2(text.contains("\r\x1b[Ka.xps: 3/3 pages, "), text.constData());
        QVERIFY2(text.endsWith(" pages/s\n"), text.constData());
        QCOMPARE(text.count('\n'), 1);
    }

    // A message takes the progress line's place, and the line comes back below it.
    void messageAboveTheLine()
    {
        TempStream terminal;
        ProgressLine progress(terminal.file);
        Reporter reporter(terminal.file, &progress);
        progress.start("a.xps", 2);
        reporter.about("/d/a.xps", 1, {"cannot load the page"});
        reporter.line({"xps2img: a plain line"});
        const QByteArray text = contents(terminal.file);
        QVERIFY2(text.contains("\r\x1b[Kxps2img: /d/a.xps: page 1: cannot load the page\n"
                               "\r\x1b[Ka.xps: 0/2 pages"
                               "\r\x1b[Kxps2img: a plain line\n"
                               "\r\x1b[Ka.xps: 0/2 pages"),
                 text.constData());
    }

    void offWhenNotATerminal()
    {
        TempStream err;
        QVERIFY(ProgressLine::terminalFor(err.file, true) == nullptr);
        ProgressLine progress(ProgressLine::terminalFor(err.file, true));
        QVERIFY(!progress.shown());
        progress.start("a.xps", 2);
        progress.pageDone();
        Reporter(err.file, &progress).line({"xps2img: a message"});
        progress.finish();
        QCOMPARE(contents(err.file), QByteArray("xps2img: a message\n"));
    }
};

QTEST_GUILESS_MAIN(TestXps2imgReport)
#include "tst_xps2img_report.moc"
