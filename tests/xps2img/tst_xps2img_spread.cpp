// A document's pages spread over several render processes: how many processes
// and threads the supervisor chooses, how the pages are shared out, and what
// a run spread so writes and tells, against the same run on one thread.
#include "ConverterRun.h"
#include "SlowDocument.h"
#include "XpsWriter.h"
#include "render/Spread.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

#include <algorithm>

using namespace xpstest;
using namespace xps2img;

namespace {

// Pages that differ from each other: a square moved and coloured by its page.
QByteArray distinctPages(int pageCount)
{
    XpsWriter writer;
    QList<Page> pages;
    for (int i = 0; i < pageCount; ++i)
        pages.append(Page{300, 200,
                          filledRect(10 + 7 * i, 10 + 3 * i, 60, 40,
                                     QStringLiteral("#FF%1%2A0")
                                         .arg(20 * i % 256, 2, 16, QChar('0'))
                                         .arg(255 - 9 * i % 256, 2, 16, QChar('0')))});
    writer.addDocument(pages);
    return writer.package();
}

// Pages, the last of them filled with an HD Photo image that crashes jxrlib
// in the process that draws it.
QByteArray crashingImage(int pageCount)
{
    QFile image(QStringLiteral(LUMENFOLD_TEST_DATA_DIR "/damaged-hdphoto.wdp"));
    if (!image.open(QIODevice::ReadOnly))
        return {};
    XpsWriter writer;
    writer.addPart(QStringLiteral("/Resources/photo.wdp"), image.readAll());
    QList<Page> pages(pageCount - 1, Page{200, 100, filledRect(0, 0, 50, 50, "#FF0000FF")});
    pages.append(Page{200, 100,
                      QStringLiteral("<Path Data=\"M 0,0 L 80,0 80,80 0,80 Z\"><Path.Fill>"
                                     "<ImageBrush ImageSource=\"/Resources/photo.wdp\" "
                                     "Viewbox=\"0,0,16,16\" ViewboxUnits=\"Absolute\" "
                                     "Viewport=\"0,0,80,80\" ViewportUnits=\"Absolute\"/>"
                                     "</Path.Fill></Path>")});
    writer.addDocument(pages);
    return writer.package();
}

// The render processes a supervisor has at once: its children.
int childCount(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return int(file.readAll().split(' ').count() - 1); // the list ends with a space
}

// Every file of a folder, by name.
QMap<QString, QByteArray> filesOf(const QString& dir)
{
    QMap<QString, QByteArray> files;
    for (const QString& name : entries(dir))
        files.insert(name, contentOf(QDir(dir).filePath(name)));
    return files;
}

} // namespace

class TestXps2imgSpread : public ConverterTest {
    Q_OBJECT

private slots:
    void init() { QVERIFY(startFresh()); }

    // About one process for every five threads, never more than the pages,
    // one while the count is not known and for threads too few to share.
    void processes_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("processes");
        QTest::newRow("one thread") << 1 << 50 << 1;
        QTest::newRow("seven threads: one process") << 7 << 50 << 1;
        QTest::newRow("eight threads: two") << 8 << 50 << 2;
        QTest::newRow("fifteen threads: three") << 15 << 50 << 3;
        QTest::newRow("page count not known yet") << 15 << 0 << 3;
        QTest::newRow("two pages: two processes") << 15 << 2 << 2;
        QTest::newRow("one page: one process, every thread") << 15 << 1 << 1;
        QTest::newRow("64 threads") << 64 << 1000 << 13;
    }
    void processes()
    {
        QFETCH(int, threads);
        QFETCH(int, pages);
        QFETCH(int, processes);
        QCOMPARE(spreadProcesses(threads, size_t(pages)), processes);
    }

    // The threads are all given out, each process has at least one, a share
    // of more pages never has fewer threads, and shares of as many pages
    // (or while the count is not known) are even within one.
    void threadsShared()
    {
        for (int threads = 1; threads <= 40; ++threads)
            for (int processes = 1; processes <= threads; ++processes)
                for (int pageCount : {0, processes, processes + 1, 2 * processes - 1, 50}) {
                    const QString row = QStringLiteral("%1 threads, %2 processes, %3 pages")
                                            .arg(threads)
                                            .arg(processes)
                                            .arg(pageCount);
                    QMap<int, QList<int>> byPages; // the shares of slots of so many pages
                    int sum = 0;
                    for (int slot = 0; slot < processes; ++slot) {
                        const int share =
                            spreadThreads(threads, processes, slot, size_t(pageCount));
                        QVERIFY2(share >= 1, qPrintable(row));
                        sum += share;
                        // What spreadPages gives the slot: every processes-th page.
                        const int pages =
                            pageCount > 0 ? (pageCount - slot + processes - 1) / processes : 1;
                        byPages[pages] << share;
                    }
                    QVERIFY2(sum == threads, qPrintable(row));
                    int fewerPagesMost = 0;
                    for (const QList<int>& shares : byPages) {
                        const auto [least, most] =
                            std::minmax_element(shares.begin(), shares.end());
                        QVERIFY2(*most - *least <= 1, qPrintable(row));
                        QVERIFY2(*least >= fewerPagesMost, qPrintable(row));
                        fewerPagesMost = *most;
                    }
                }
    }

    // Every selected page goes to exactly one process; each process's pages
    // keep the selection's order and begin at one of its first pages.
    void pagesShared()
    {
        const std::vector<int> selection{2, 3, 5, 8, 13, 21, 34};
        for (int processes = 1; processes <= 9; ++processes) {
            QMap<int, int> owners;
            for (int slot = 0; slot < processes; ++slot) {
                const std::vector<int> pages = spreadPages(selection, processes, slot);
                QVERIFY(std::is_sorted(pages.begin(), pages.end()));
                if (size_t(slot) < selection.size())
                    QCOMPARE(pages.front(), selection[size_t(slot)]);
                else
                    QVERIFY(pages.empty());
                for (int page : pages)
                    ++owners[page];
            }
            QCOMPARE(owners.size(), int(selection.size()));
            for (int page : selection)
                QCOMPARE(owners.value(page), 1);
        }
    }

    // Spread over processes, the run writes every selected page once, each
    // the same bytes as one thread writes, and reports each page once.
    void sameAsOneThread_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("JPEG, every page") << QStringList{"-d", "60"};
        QTest::newRow("PNG") << QStringList{"-f", "png", "-d", "60"};
        QTest::newRow("a page list") << QStringList{"-d", "60", "-p", "2-9,11,13"};
    }
    void sameAsOneThread()
    {
        QFETCH(QStringList, options);
        const QString input = fixture(QStringLiteral("pages.xps"), distinctPages(14));
        const QString single = m_dir.filePath(QStringLiteral("single"));
        QDir(single).removeRecursively();
        QVERIFY(QDir().mkpath(single));
        const RunResult one =
            runConverter(QStringList{input, single, "-i", "p", "-j", "1"} + options);
        QVERIFY(one.finished);
        QCOMPARE(one.exitCode, 0);
        const RunResult spread =
            runConverter(QStringList{input, m_out, "-i", "p", "-j", "15", "--json"} + options);
        QVERIFY(spread.finished);
        QCOMPARE(spread.exitCode, 0);
        QVERIFY2(spread.errLines.isEmpty(), qPrintable(spread.errLines.join('\n')));
        const QMap<QString, QByteArray> expected = filesOf(single);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(filesOf(m_out), expected);
        QMap<int, int> reported;
        for (const QByteArray& line : spread.out.split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object["type"] == "page") {
                QVERIFY(object["ok"].toBool());
                ++reported[object["page"].toInt()];
            }
        }
        QCOMPARE(reported.size(), expected.size());
        for (int times : reported)
            QCOMPARE(times, 1);
    }

    // What every process of a spread finds alike is told once: a document
    // that cannot be opened, a page list that does not fit it; and a crash
    // in one of them costs the page it was on, told once.
    void toldOnce_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("told"); // the start of the one line
        QTest::addColumn<int>("written");
        QTest::newRow("not a package")
            << QByteArray("not a zip at all") << QStringList() << 3
            << QStringLiteral("xps2img: %1: cannot open the document") << 0;
        QTest::newRow("a crash on the last page")
            << crashingImage(6) << QStringList() << 1
            << QStringLiteral("xps2img: %1: page 6: the renderer crashed") << 5;
        QTest::newRow("a page past the end") << distinctPages(14) << QStringList{"-p", "20"} << 2
                                             << QStringLiteral("xps2img: ") << 0;
    }
    void toldOnce()
    {
        QFETCH(QByteArray, package);
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QFETCH(QString, told);
        QFETCH(int, written);
        QVERIFY(!package.isEmpty());
        const QString input = fixture(QStringLiteral("doc.xps"), package);
        const RunResult run =
            runConverter(QStringList{input, m_out, "-d", "30", "-i", "p", "-j", "15"} + options);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, exitCode);
        QStringList about;
        for (const QString& line : run.errLines)
            if (line.startsWith(told.contains("%1") ? told.arg(input) : told))
                about << line;
        QVERIFY2(about.size() == 1, qPrintable(run.errLines.join('\n')));
        QCOMPARE(entries(m_out).size(), written);
    }

    // A document of many pages is drawn by several render processes at once.
    void severalProcessesAtOnce()
    {
        const QString input = fixture(QStringLiteral("slow.xps"), slowDocument(12));
        QProcess process;
        process.start(converterPath(), {input, m_out, "-d", "200", "-i", "p", "-j", "15"});
        QVERIFY(process.waitForStarted());
        int most = 0;
        QElapsedTimer timer;
        timer.start();
        while (most < 3 && process.state() == QProcess::Running && timer.elapsed() < 60000) {
            most = std::max(most, childCount(process.processId()));
            QThread::usleep(500);
        }
        QVERIFY(process.waitForFinished(120000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(most, 3);
        QCOMPARE(entries(m_out).size(), 12);
    }
};

QTEST_GUILESS_MAIN(TestXps2imgSpread)
#include "tst_xps2img_spread.moc"
