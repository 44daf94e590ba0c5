// The converter's page reports: the line format, and the pipe that carries them.
#include "PageReports.h"

#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

using lumenfold::PageCount;
using lumenfold::PageReportPipe;
using lumenfold::parsePageReport;

// Lets the type travel in a QVariant, which the test table needs for its columns. The macro has to
// stand outside all namespaces and before the first use of the type in addColumn.
Q_DECLARE_METATYPE(std::optional<PageCount>)

namespace {

// The bytes must go in one write; a short write is reported, not continued. A failing QCOMPARE
// leaves only this helper, so the calling slot goes on.
void writeAll(int fd, const QByteArray& bytes)
{
    QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
}

} // namespace

class TestPageReports : public QObject {
    Q_OBJECT

private slots:
    // The accepted form is strict: "page", one space, digits, one space, digits and nothing more.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<std::optional<PageCount>>("report");
        const std::optional<PageCount> none;
        QTest::newRow("first of three") << QByteArray("page 1 3") << std::optional(PageCount{1, 3});
        QTest::newRow("last page") << QByteArray("page 12 12") << std::optional(PageCount{12, 12});
        // Nine digits always fit a 32-bit int, whose largest value is 2147483647.
        QTest::newRow("nine digits") << QByteArray("page 999999999 999999999")
                                     << std::optional(PageCount{999999999, 999999999});
        QTest::newRow("zero of zero") << QByteArray("page 0 0") << std::optional(PageCount{0, 0});
        // 2147483648 is 2^31, one more than a 32-bit int can hold: the line must be refused, not
        // wrapped to a negative count.
        QTest::newRow("ten digits overflow") << QByteArray("page 1 2147483648") << none;
        QTest::newRow("empty") << QByteArray() << none;
        QTest::newRow("keyword only") << QByteArray("page ") << none;
        QTest::newRow("one count") << QByteArray("page 3") << none;
        QTest::newRow("three counts") << QByteArray("page 1 2 3") << none;
        QTest::newRow("two spaces") << QByteArray("page 1  2") << none;
        QTest::newRow("capital keyword") << QByteArray("Page 1 2") << none;
        QTest::newRow("sign") << QByteArray("page +1 2") << none;
        QTest::newRow("negative") << QByteArray("page -1 2") << none;
        QTest::newRow("trailing space") << QByteArray("page 1 2 ") << none;
        QTest::newRow("carriage return") << QByteArray("page 1 2\r") << none;
        QTest::newRow("other message") << QByteArray("document 1 2") << none;
    }

    void parse()
    {
        QFETCH(QByteArray, line);
        QFETCH(std::optional<PageCount>, report);
        QCOMPARE(parsePageReport(line), report);
    }

    void pipeHandsOnReportsAsTheyCome()
    {
        // Declared before the pipe and so destroyed after it, because the callback keeps a
        // reference to this list.
        QList<PageCount> reports;
        PageReportPipe pipe([&](PageCount pages) { reports.append(pages); });
        QVERIFY(pipe.writeEnd() >= 0);
        // Split across writes, with lines that are no reports in between, and a line
        // far too long to be one that starts like one.
        writeAll(pipe.writeEnd(), "page 1 4\npa");
        // Runs the event loop until the report arrives. The "pa" after the line end must be kept
        // until the next write completes it to "page 2 4".
        QTRY_COMPARE(reports, QList<PageCount>({{1, 4}}));
        // The line for page 3 is over 5000 bytes long. It must be dropped only up to its line end,
        // so that the report for page 4 behind it still gets through.
        writeAll(pipe.writeEnd(), "ge 2 4\nnoise\npage 3 " + QByteArray(5000, '4') + "\n");
        writeAll(pipe.writeEnd(), "page 4 4\npage 9 9");
        QTRY_COMPARE(reports, QList<PageCount>({{1, 4}, {2, 4}, {4, 4}}));
        // A last line without its line end is not a report.
        pipe.closeWriteEnd();
        pipe.drain();
        // Gives the event loop time to deliver anything late; "page 9 9" must still not show up.
        QTest::qWait(50);
        QCOMPARE(reports, QList<PageCount>({{1, 4}, {2, 4}, {4, 4}}));
    }

    void drainReadsWhatIsLeft()
    {
        QList<PageCount> reports;
        PageReportPipe pipe([&](PageCount pages) { reports.append(pages); });
        writeAll(pipe.writeEnd(), "page 1 2\npage 2 2\n");
        // With the write end closed, reading the emptied pipe meets the end of the file.
        pipe.closeWriteEnd();
        pipe.drain(); // no event loop has run
        // A plain compare without waiting: drain has to call the callback before it returns.
        QCOMPARE(reports, QList<PageCount>({{1, 2}, {2, 2}}));
    }
};

QTEST_GUILESS_MAIN(TestPageReports)
#include "tst_pagereports.moc"
