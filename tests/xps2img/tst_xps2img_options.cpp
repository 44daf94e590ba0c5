// The converter's command line, read in-process.
#include "Options.h"

#include <QtTest>

using namespace xps2img;

Q_DECLARE_METATYPE(std::vector<int>)

namespace {

std::vector<std::string> toArgs(const QStringList& list)
{
    std::vector<std::string> args;
    for (const QString& arg : list)
        args.push_back(arg.toStdString());
    return args;
}

} // namespace

class TestXps2imgOptions : public QObject {
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("outdir");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("threads");
        QTest::addColumn<bool>("png");
        QTest::newRow("the window's line") << QStringList({"/d/季度 报告.xps", "/out dir", "-f",
                                                           "jpeg", "-d", "300", "-i", "季度 报告-"})
                                           << "/d/季度 报告.xps"
                                           << "/out dir"
                                           << "季度 报告-" << 300 << 90 << 0 << false;
        QTest::newRow("options first")
            << QStringList({"-d", "150", "-i", "x", "a.xps", "out"}) << "a.xps"
            << "out"
            << "x" << 150 << 90 << 0 << false;
        QTest::newRow("options between")
            << QStringList({"a.xps", "-j", "3", "out", "-q", "75"}) << "a.xps"
            << "out"
            << "a-" << 300 << 75 << 3 << false;
        QTest::newRow("attached values")
            << QStringList({"-d72", "-q50", "-fpng", "-ix", "a.xps", "out"}) << "a.xps"
            << "out"
            << "x" << 72 << 50 << 0 << true;
        QTest::newRow("bounds") << QStringList({"-d", "1", "-q", "1", "a", "b"}) << "a"
                                << "b"
                                << "a-" << 1 << 1 << 0 << false;
        QTest::newRow("upper bounds") << QStringList({"-d", "2400", "-q", "100", "a", "b"}) << "a"
                                      << "b"
                                      << "a-" << 2400 << 100 << 0 << false;
        QTest::newRow("dash-named file after --")
            << QStringList({"-i", "p", "--", "-file.xps", "out"}) << "-file.xps"
            << "out"
            << "p" << 300 << 90 << 0 << false;
        QTest::newRow("empty prefix") << QStringList({"a.xps", "out", "-i", ""}) << "a.xps"
                                      << "out"
                                      << "" << 300 << 90 << 0 << false;
        QTest::newRow("prefix that looks like an option")
            << QStringList({"a.xps", "out", "-i", "-d"}) << "a.xps"
            << "out"
            << "-d" << 300 << 90 << 0 << false;
    }
    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, input);
        QFETCH(QString, outdir);
        QFETCH(QString, prefix);
        QFETCH(int, dpi);
        QFETCH(int, quality);
        QFETCH(int, threads);
        QFETCH(bool, png);
        const Options options = parseCommandLine(toArgs(args));
        QCOMPARE(QString::fromStdString(options.input), input);
        QCOMPARE(QString::fromStdString(options.outdir), outdir);
        QCOMPARE(QString::fromStdString(options.prefix), prefix);
        QCOMPARE(options.dpi, dpi);
        QCOMPARE(options.quality, quality);
        QCOMPARE(options.threads, threads);
        QCOMPARE(options.format == Format::Png, png);
        QVERIFY(!options.help && !options.version);
    }

    // The budgets: "--name VALUE" or "--name=VALUE", whole numbers in range.
    void budgets_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("pageTimeout"); // -1: a usage error
        QTest::addColumn<int>("memoryLimit");
        QTest::newRow("defaults") << QStringList({"a", "b"}) << 120 << 0;
        QTest::newRow("separate values")
            << QStringList({"a", "b", "--page-timeout", "5", "--memory-limit", "512"}) << 5 << 512;
        QTest::newRow("attached values")
            << QStringList({"--page-timeout=0", "--memory-limit=64", "a", "b"}) << 0 << 64;
        QTest::newRow("memory below the floor")
            << QStringList({"a", "b", "--memory-limit", "63"}) << -1 << 0;
        QTest::newRow("a negative time")
            << QStringList({"a", "b", "--page-timeout", "-1"}) << -1 << 0;
        QTest::newRow("a fraction") << QStringList({"a", "b", "--page-timeout=1.5"}) << -1 << 0;
        QTest::newRow("no value") << QStringList({"a", "b", "--page-timeout"}) << -1 << 0;
        QTest::newRow("a longer name") << QStringList({"a", "b", "--page-timeouts=1"}) << -1 << 0;
    }
    void budgets()
    {
        QFETCH(QStringList, args);
        QFETCH(int, pageTimeout);
        QFETCH(int, memoryLimit);
        if (pageTimeout < 0) {
            QVERIFY_THROWS_EXCEPTION(UsageError, parseCommandLine(toArgs(args)));
            return;
        }
        const Options options = parseCommandLine(toArgs(args));
        QCOMPARE(options.pageTimeout, pageTimeout);
        QCOMPARE(options.memoryLimit, memoryLimit);
    }

    void helpAndVersion()
    {
        QVERIFY(parseCommandLine(toArgs({"--help"})).help);
        QVERIFY(parseCommandLine(toArgs({"-h"})).help);
        // Help wins over missing files, but a bad value is still an error.
        QVERIFY(parseCommandLine(toArgs({"a.xps", "--help"})).help);
        QVERIFY_THROWS_EXCEPTION(UsageError, parseCommandLine(toArgs({"--help", "-d", "0"})));
        QVERIFY(parseCommandLine(toArgs({"--version"})).version);
        const std::string help = helpText();
        for (const char* needed :
             {"PREFIX1.jpeg", "not padded", "-f FORMAT", "-q QUALITY", "-p PAGES", "-j THREADS",
              "--version", "0  every page written", "1  some pages failed", "2  usage error",
              "3  the document cannot be opened", "4  the output cannot be written",
              "--page-timeout SECONDS", "--memory-limit MB"})
            QVERIFY2(help.find(needed) != std::string::npos, needed);
    }

    void pageList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pageCount");
        QTest::addColumn<std::vector<int>>("pages");
        QTest::newRow("the example")
            << "1-3,7,10-" << 12 << std::vector<int>{1, 2, 3, 7, 10, 11, 12};
        QTest::newRow("one page") << "4" << 4 << std::vector<int>{4};
        QTest::newRow("open range from 1") << "1-" << 3 << std::vector<int>{1, 2, 3};
        QTest::newRow("out of order, repeated") << "5,2,2-3" << 5 << std::vector<int>{2, 3, 5};
        QTest::newRow("single-page range") << "2-2" << 2 << std::vector<int>{2};
    }
    void pageList()
    {
        QFETCH(QString, text);
        QFETCH(int, pageCount);
        QFETCH(std::vector<int>, pages);
        QCOMPARE(selectPages(parsePageList(text.toStdString()), pageCount), pages);
    }

    void allPagesWithoutList() { QCOMPARE(selectPages({}, 3), (std::vector<int>{1, 2, 3})); }

    void badPageList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << ""
                               << "-p: no page in page list ''";
        QTest::newRow("trailing comma") << "1,"
                                        << "-p: an empty item in page list '1,'";
        QTest::newRow("word") << "first"
                              << "-p: 'first' is not a page number in page list 'first'";
        QTest::newRow("leading dash") << "-3"
                                      << "-p: '-3' is not a range in page list '-3'";
        QTest::newRow("two dashes") << "1-2-3"
                                    << "-p: '1-2-3' is not a range in page list '1-2-3'";
        QTest::newRow("spaces") << "1, 2"
                                << "-p: ' 2' is not a page number in page list '1, 2'";
        QTest::newRow("too big for int")
            << "99999999999"
            << "-p: '99999999999' is not a page number in page list '99999999999'";
    }
    void badPageList()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        try {
            parsePageList(text.toStdString());
            QFAIL("no UsageError");
        } catch (const UsageError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), reason);
        }
    }

    void pageOutsideDocument()
    {
        try {
            selectPages(parsePageList("1"), 0);
            QFAIL("no UsageError");
        } catch (const UsageError& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     "-p: page 1 is outside the document, which has 0 pages");
        }
        try {
            selectPages(parsePageList("2"), 1);
            QFAIL("no UsageError");
        } catch (const UsageError& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     "-p: page 2 is outside the document, which has 1 page");
        }
    }

    void names_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("extension") << "/a/report.xps"
                                   << "report-";
        QTest::newRow("two dots") << "report.v2.oxps"
                                  << "report.v2-";
        QTest::newRow("no extension") << "dir.d/report"
                                      << "report-";
        QTest::newRow("hidden file") << "/a/.xps"
                                     << ".xps-";
    }
    void names()
    {
        QFETCH(QString, input);
        QFETCH(QString, prefix);
        QCOMPARE(QString::fromStdString(defaultPrefix(input.toStdString())), prefix);
        QCOMPARE(QString::fromStdString(outputName(prefix.toStdString(), 12, Format::Jpeg)),
                 prefix + "12.jpeg");
        QCOMPARE(QString::fromStdString(outputName(prefix.toStdString(), 1, Format::Png)),
                 prefix + "1.png");
    }
};

QTEST_GUILESS_MAIN(TestXps2imgOptions)
#include "tst_xps2img_options.moc"
