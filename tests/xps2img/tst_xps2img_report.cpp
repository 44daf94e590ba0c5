// The --json lines and the terminal progress line, as text.
#include "ConverterRun.h"
#include "report/Diagnostics.h"
#include "report/JsonReport.h"
#include "report/Progress.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cstdio>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

using namespace xps2img;
using xpstest::python3Output;

namespace {

// A line that does not parse gives an empty object and only a warning here; the test then fails at
// its own checks, where the missing keys do not match.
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
    // The stream has only been written from its start, so after the flush its position is also its
    // size. This stops holding if a test seeks in it first.
    std::fflush(stream);
    QByteArray bytes(static_cast<int>(std::ftell(stream)), '\0');
    // A stream open for both needs a reposition between writing and reading, and the reading has
    // to begin at byte 0.
    std::rewind(stream);
    bytes.resize(static_cast<int>(std::fread(bytes.data(), 1, bytes.size(), stream)));
    return bytes;
}

// Owns a file that the system deletes on closing. Tests declare it before the ProgressLine that
// writes to it: locals are destroyed in reverse order, so the stream is still open while the
// ProgressLine goes away.
struct TempStream {
    std::FILE* file = std::tmpfile();
    ~TempStream() { std::fclose(file); }
};

// A pseudo-terminal of a given width, with a stream for the progress line
// (err) and one for the report (out), as a shell gives both to a command.
struct Terminal {
    // The master end is where screen() reads what was written; the slave end is the terminal
    // itself, which both streams duplicate.
    int master = -1;
    int slave = -1;
    std::FILE* err = nullptr;
    std::FILE* out = nullptr;
    int columns;

    explicit Terminal(int width)
        : columns(width)
    {
        // The size is set as the terminal is created, so the width is already in place when a test
        // hands a stream to ProgressLine.
        struct winsize size {};
        size.ws_col = static_cast<unsigned short>(width);
        size.ws_row = 24;
        if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
            qFatal("no pseudo-terminal");
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        // Each stream gets its own duplicate because fclose closes the descriptor under it. With a
        // shared one, the second fclose and the close of slave would hit a descriptor already
        // closed.
        err = ::fdopen(::dup(slave), "w");
        out = ::fdopen(::dup(slave), "w");
    }
    ~Terminal()
    {
        // The streams are closed first, so anything still buffered is written while the master end
        // is open.
        std::fclose(err);
        std::fclose(out);
        ::close(slave);
        ::close(master);
    }
    // A copy would close the same streams and descriptors a second time.
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // The lines the terminal shows of what was written to it.
    QStringList screen() const
    {
        // Reading drains the terminal, so a second call returns only what came later. Text still
        // in the buffer of err or out is not seen.
        QByteArray bytes;
        char buffer[4096];
        // The slave end stays open, so there is no end of file to wait for. The master is
        // non-blocking, and read returns -1 once nothing is left, which ends the loop instead of
        // hanging the test.
        for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, static_cast<int>(got));
        return xpstest::terminalScreen(bytes, columns);
    }
};

} // namespace

class TestXps2imgReport : public QObject {
    Q_OBJECT

private slots:
    void writtenPage()
    {
        PageRecord record;
        // Characters beyond ASCII and double quotes together, so the name must be both kept as
        // UTF-8 and escaped to come back equal.
        record.input = "docs/季度 \"报告\".xps";
        record.page = 3;
        record.output = "out/季度 \"报告\"-3.jpeg";
        record.width = 2480;
        record.height = 3508;
        record.milliseconds = 41;
        const std::string line = pageJson(record);
        // The record comes without a line end, and one inside it would split it in two for a
        // reader that takes a record per line.
        QVERIFY(line.find('\n') == std::string::npos);
        const QJsonObject object = parsed(line);
        // The ten are the keys looked up below, so a written page carries no "error" key. The
        // count also backs the two warning checks: a missing key reads as 0 or as an empty array
        // and would pass them.
        QCOMPARE(object.keys().size(), 10);
        QCOMPARE(object["warning_count"].toInt(), 0);
        QCOMPARE(object["warnings"].toArray(), QJsonArray());
        QCOMPARE(object["type"].toString(), "page");
        QCOMPARE(object["input"].toString(), QString::fromStdString(record.input));
        QCOMPARE(object["page"].toInt(), 3);
        QCOMPARE(object["output"].toString(), QString::fromStdString(record.output));
        QCOMPARE(object["width"].toInt(), 2480);
        QCOMPARE(object["height"].toInt(), 3508);
        QCOMPARE(object["ms"].toInt(), 41);
        // The default is the opposite of the expected value, so a missing key fails the check.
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
        // The line break must survive the trip through JSON as part of the message.
        record.error = "cannot load the page: bad\nmarkup";
        const QJsonObject object = parsed(pageJson(record));
        QCOMPARE(object["ok"].toBool(true), false);
        QCOMPARE(object["error"].toString(), "cannot load the page: bad\nmarkup");
        // A missing key reads as undefined, for which isNull() is false. The three keys must
        // therefore be present with the value null.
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
        // The byte e9 would open a three-byte character, but a full stop follows. Only e9 is
        // escaped and the full stop stays.
        QTest::newRow("Latin-1") << QByteArray("caf\xe9.xps") << QByteArray("caf\\udce9.xps");
        QTest::newRow("UTF-8 kept as it is") << QByteArray("\xe5\xad\xa3\xf0\x9f\x93\x84.xps")
                                             << QByteArray("\xe5\xad\xa3\xf0\x9f\x93\x84.xps");
        QTest::newRow("overlong slash")
            << QByteArray("a\xc0\xaf.xps") << QByteArray("a\\udcc0\\udcaf.xps");
        // These three bytes would decode to U+D800, which UTF-8 does not allow, so each is escaped
        // on its own.
        QTest::newRow("surrogate in UTF-8")
            << QByteArray("\xed\xa0\x80.xps") << QByteArray("\\udced\\udca0\\udc80.xps");
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QByteArray();
        // In "input" the unfinished character ends the string; in "output" the same bytes are
        // followed by "-1.jpeg", so both endings are tried.
        QTest::newRow("cut short at the end") << QByteArray("x\xe5\xad") << QByteArray();
        QTest::newRow("cut short by ASCII") << QByteArray("\xe5\xad.xps") << QByteArray();
        QTest::newRow("stray continuation") << QByteArray("\x80\xbf\xff\xfe") << QByteArray();
        // JSON requires escapes for characters below 0x20, the quote and the backslash. The byte
        // 7f is none of these and is written as it is.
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
        // Rows with an empty second column are checked only by the round trip through Python.
        if (!json.isEmpty())
            QVERIFY2(line.contains("\"input\":\"" + json + "\""), line.constData());
        // The names are printed as hexadecimal, so bytes that are not text reach the comparison
        // unchanged whatever the output encoding.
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
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("all written") << 0 << "" << QStringList();
        QTest::newRow("pages failed") << 1 << "" << QStringList();
        QTest::newRow("cannot open")
            << 3 << "cannot open the document: it is a directory" << QStringList();
        QTest::newRow("drawn again after a kill")
            << 0 << ""
            << QStringList({"a renderer was killed (SIGKILL) from outside: its pages were drawn "
                            "again",
                            "R2: \"quoted\""});
    }
    void document()
    {
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        QFETCH(QStringList, warnings);
        DocumentRecord record;
        record.input = "a.xps";
        record.pages = 4;
        record.written = 3;
        record.failed = 1;
        record.milliseconds = 120;
        record.exitCode = exitCode;
        record.error = error.toStdString();
        for (const QString& warning : warnings)
            record.warnings.push_back(warning.toStdString());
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
        QCOMPARE(object["warning_count"].toInt(-1), warnings.size());
        QCOMPARE(object["warnings"].toVariant().toStringList(), warnings);
    }

    void progressText_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("total");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("columns"); // 0: no limit
        QTest::addColumn<QString>("text");
        QTest::newRow("at the start") << "r.xps" << 0 << 40 << 0.0 << 0 << "r.xps: 0/40 pages";
        // 12 pages in 1.5 seconds make 8.0 pages/s. At 0.0 seconds, as in the row before, the rate
        // is left out.
        QTest::newRow("under way")
            << "r.xps" << 12 << 40 << 1.5 << 0 << "r.xps: 12/40 pages, 8.0 pages/s";
        // The word follows the total: 1 gives "page", and the rate is 1 / 0.25 = 4.0.
        QTest::newRow("one page") << "r.xps" << 1 << 1 << 0.25 << 0
                                  << "r.xps: 1/1 page, 4.0 pages/s";
        QTest::newRow("fits in 40 columns")
            << "r.xps" << 12 << 40 << 1.5 << 40 << "r.xps: 12/40 pages, 8.0 pages/s";
        QTest::newRow("39 columns exactly")
            << "quarterly-report.xps" << 1 << 3 << 0.0 << 40 << "quarterly-report.xps: 1/3 pages";
        // 39 columns: the count's 26, "…" and the name's last 12.
        QTest::newRow("long name loses its start")
            << "quarterly-report-2019-final-version.xps" << 12 << 40 << 1.5 << 40
            << "…-version.xps: 12/40 pages, 8.0 pages/s";
        // Chinese characters take two columns each: 1 + 4 × 2 + 4 + 26 = 39.
        QTest::newRow("wide characters") << "季度报告季度报告季度报告季度报告.xps" << 12 << 40
                                         << 1.5 << 40 << "…季度报告.xps: 12/40 pages, 8.0 pages/s";
        // 41 columns leave room for 27 after "…": 11 wide ones and ".xps", and
        // one column that half a character cannot take.
        QTest::newRow("no half of a wide character")
            << "报告报告报告报告报告报告报告报告.xps" << 0 << 40 << 0.0 << 41
            << "…告报告报告报告报告报告.xps: 0/40 pages";
        // Nine columns are usable and the count alone needs 26, so shortening the name cannot
        // help. The text is cut at its right end instead, after the nine characters "r.xps: 12".
        QTest::newRow("narrower than the count") << "r.xps" << 12 << 40 << 1.5 << 10 << "r.xps: 12";
        // Escape and carriage return each become "?", so a file name cannot send commands to the
        // terminal or move the cursor.
        QTest::newRow("control characters in the name")
            << "a\x1b]0;b\r.xps" << 0 << 1 << 0.0 << 0 << "a?]0;b?.xps: 0/1 page";
    }
    void progressText()
    {
        QFETCH(QString, input);
        QFETCH(int, done);
        QFETCH(int, total);
        QFETCH(double, seconds);
        QFETCH(int, columns);
        QFETCH(QString, text);
        // The view passed below points into this array, so it has to be a named local that
        // outlives the call.
        const QByteArray name = input.toUtf8();
        char shown[256];
        formatProgress(shown, sizeof shown, std::string_view(name.constData(), name.size()), done,
                       total, seconds, columns);
        // The buffer is read up to its terminating zero, and a character cut in the middle of its
        // bytes would show up as a mismatch.
        QCOMPARE(QString::fromUtf8(shown), text);
    }

    // Every drawing starts at the line's beginning and clears it; the last
    // one shows the whole count and ends the line.
    void progressLine()
    {
        // A plain file works here because ProgressLine draws on whatever stream it is given; the
        // check for a terminal is made separately, in terminalFor.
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
        // The single line end comes from finish(): the drawings before it replace each other in
        // place.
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
        // Each message clears the line, writes its text with a line end and draws the line anew.
        // No page is done in between, so both redrawings show 0/2 without a rate.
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
        // With a null stream the object stays usable and silent, so callers need not test for it
        // before start(), pageDone() or finish().
        ProgressLine progress(ProgressLine::terminalFor(err.file, true));
        QVERIFY(!progress.shown());
        progress.start("a.xps", 2);
        progress.pageDone();
        Reporter(err.file, &progress).line({"xps2img: a message"});
        progress.finish();
        // The exact comparison also shows that no clearing sequence goes before the message when
        // the line is off.
        QCOMPARE(contents(err.file), QByteArray("xps2img: a message\n"));
    }

    // On a terminal of 40 columns that shows the report as well: the line
    // never wraps, and each report line has a line of its own above it.
    void sharedTerminal()
    {
        Terminal terminal(40);
        ProgressLine progress(terminal.err);
        // The name alone takes 41 columns, more than the terminal has, so the line must be
        // shortened to fit.
        progress.start("a-rather-long-document-name-from-2019.xps", 30);
        for (int i = 0; i < 30; ++i)
            progress.pageDone();
        for (const char* line : {R"({"type":"page","page":1})", R"({"type":"page","page":2})"}) {
            // The guard takes the line off the terminal for as long as it lives and brings it back
            // at the end of each pass.
            const ProgressLine::StepAside aside(&progress, terminal.out);
            std::fprintf(terminal.out, "%s\n", line);
            // The flush must come before the guard ends. Text still buffered then would reach the
            // terminal after the redrawn line and land on it.
            std::fflush(terminal.out);
        }
        progress.finish();
        const QStringList lines = terminal.screen();
        // Two report lines, the progress line, and the empty line where the cursor stands after
        // finish().
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], R"({"type":"page","page":1})");
        QCOMPARE(lines[1], R"({"type":"page","page":2})");
        // At most 39 of 40 columns are used. The rate depends on the time taken, so only the fixed
        // parts of the text are compared.
        QVERIFY2(lines[2].startsWith(QString::fromUtf8("…")) && lines[2].size() <= 39 &&
                     lines[2].contains(".xps: 30/30 pages, "),
                 qPrintable(lines[2]));
        QCOMPARE(lines[3], QString());
    }

    // The report elsewhere (a file, a pipe): the terminal shows only the line.
    void reportElsewhere()
    {
        Terminal terminal(40);
        TempStream report;
        ProgressLine progress(terminal.err);
        progress.start("a.xps", 2);
        {
            const ProgressLine::StepAside aside(&progress, report.file);
            std::fputs("{}\n", report.file);
        }
        progress.finish();
        QCOMPARE(contents(report.file), QByteArray("{}\n"));
        // No page was reported as done, so the count stays at 0/2; the empty entry is the line
        // after the final line end.
        QCOMPARE(terminal.screen(), QStringList({"a.xps: 0/2 pages", ""}));
    }

    // Interrupted: the line is ended where it stands, and only once.
    void endedBySignal()
    {
        Terminal terminal(40);
        ProgressLine progress(terminal.err);
        progress.start("a.xps", 3);
        // Called directly, without raising a signal. The repeated call and finish() must add
        // nothing, as another line end would give the screen a third entry.
        progress.interrupted();
        progress.interrupted();
        progress.finish();
        QCOMPARE(terminal.screen(), QStringList({"a.xps: 0/3 pages", ""}));
    }
};

// The main function creates no GUI application, so the tests run without a display.
QTEST_GUILESS_MAIN(TestXps2imgReport)
#include "tst_xps2img_report.moc"
