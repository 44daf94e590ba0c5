// The converter's command line, read in-process. Long because it is one
// subject told in tables: every option, its defaults and its exact errors.
#include "CommandLine.h"
#include "ConverterRun.h"
#include "base/Options.h"
#include "output/PageFit.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

using namespace xps2img;

// Checks the converter's command line from text to result: arguments go through parseCommandLine,
// and the Options that come back are compared field by field or carried on into the per-document
// prefixes, pixel sizes and file names made from them. Errors are compared by their exact text. A
// second group holds the option table, the help text and the manual page together, so that an
// option changed in one place fails until the others follow; two of those tests run the real
// program. The slots share no state and can run in any order. The metatype declared here lets a
// vector of page numbers be a column of test data.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

std::vector<std::string> toArgs(const QStringList& list)
{
    std::vector<std::string> args;
    for (const QString& arg : list)
        args.push_back(arg.toStdString());
    return args;
}

// Declares options read from args, or fails the case: an exception that
// escaped a test function would end the whole binary, and hide every case
// after it.
#define PARSE_OR_FAIL(options, args)                                                               \
    Options options;                                                                               \
    do {                                                                                           \
        try {                                                                                      \
            options = parseCommandLine(toArgs(args));                                              \
        } catch (const std::exception& error) {                                                    \
            QFAIL(error.what());                                                                   \
        }                                                                                          \
    } while (false)

// The spellings of the options that --help lists, from the table.
QStringList listedInTable()
{
    QStringList names;
    // Rows whose help is null are skipped, so an option can be accepted by the parser and still be
    // absent from --help and the manual. Such rows are still covered by tableNamesEachOptionOnce.
    for (const OptionRow& row : commandLineOptions())
        if (row.help)
            for (const std::string& name : row.names())
                names << QString::fromStdString(name);
    // The three lists of names are sorted because the table, the help and the manual may present
    // options in different orders. Duplicates are kept, so an option described twice makes the
    // lists differ.
    names.sort();
    return names;
}

// The options a help text lists: the names that start an indented line,
// "-h, --help" being two.
QStringList listedInHelp(const QString& help)
{
    // Exactly two spaces and then a dash mark an entry. A continuation line indented further has a
    // space in the third column and does not match, nor do the exit codes, which start with a
    // digit. The multiline option makes the caret match at every line start, not just at the start
    // of the text.
    static const QRegularExpression entry(QStringLiteral("^  (-[-\\w]+)(?:, (-[-\\w]+))?"),
                                          QRegularExpression::MultilineOption);
    QStringList names;
    for (auto match = entry.globalMatch(help); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        names << found.captured(1);
        // The second group is optional: "  -h, --help" yields two names, while "  -f FORMAT"
        // yields one, because a value's name does not follow a comma and a dash.
        if (found.hasCaptured(2))
            names << found.captured(2);
    }
    names.sort();
    return names;
}

// The options the manual page describes: the names on the line after each
// .TP of its OPTIONS section (".BR \\-h \", \" \\-\\-help").
QStringList describedInManual(const QString& page)
{
    // A name must follow white space or start the line, and a letter must follow its dashes. The
    // line .BR \-h ", " \-\-help, once its escapes are replaced, gives -h and --help, and the
    // quoted comma between them is passed over.
    static const QRegularExpression name(QStringLiteral("(?:^|\\s)(--?[A-Za-z][-A-Za-z]*)"));
    QStringList names;
    bool inOptions = false;
    bool afterTp = false;
    // The line is taken by value because the escaped dashes are replaced in place below. A
    // reference into the split list could not be changed.
    for (QString line : page.split('\n')) {
        // Each .SH heading switches the state anew, so reading starts at OPTIONS and stops at the
        // next section. Tagged paragraphs in other sections add no names.
        if (line.startsWith(QLatin1String(".SH")))
            inOptions = line == QLatin1String(".SH OPTIONS");
        else if (inOptions && afterTp)
            for (auto match = name.globalMatch(line.replace(QLatin1String("\\-"), "-"));
                 match.hasNext();)
                names << match.next().captured(1);
        // Set after the line has been handled, so in the next turn it speaks of the line before.
        // Moved to the top of the loop, it would make the .TP line itself be searched and the line
        // of names be missed.
        afterTp = line == QLatin1String(".TP");
    }
    names.sort();
    return names;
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
        QTest::addColumn<double>("dpi");
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("threads");
        QTest::addColumn<bool>("png");
        QTest::newRow("the window's line") << QStringList({"/d/季度 报告.xps", "/out dir", "-f",
                                                           "jpeg", "-d", "300", "-i", "季度 报告-"})
                                           << "/d/季度 报告.xps"
                                           << "/out dir"
                                           << "季度 报告-" << 300.0 << 90 << 0 << false;
        QTest::newRow("options first")
            << QStringList({"-d", "150", "-i", "x", "a.xps", "out"}) << "a.xps"
            << "out"
            << "x" << 150.0 << 90 << 0 << false;
        QTest::newRow("options between")
            << QStringList({"a.xps", "-j", "3", "out", "-q", "75"}) << "a.xps"
            << "out"
            << "a-" << 300.0 << 75 << 3 << false;
        QTest::newRow("attached values")
            << QStringList({"-d72", "-q50", "-fpng", "-ix", "a.xps", "out"}) << "a.xps"
            << "out"
            << "x" << 72.0 << 50 << 0 << true;
        QTest::newRow("bounds") << QStringList({"-d", "1", "-q", "1", "a", "b"}) << "a"
                                << "b"
                                << "a-" << 1.0 << 1 << 0 << false;
        QTest::newRow("upper bounds") << QStringList({"-d", "2400", "-q", "100", "a", "b"}) << "a"
                                      << "b"
                                      << "a-" << 2400.0 << 100 << 0 << false;
        QTest::newRow("dash-named file after --")
            << QStringList({"-i", "p", "--", "-file.xps", "out"}) << "-file.xps"
            << "out"
            << "p" << 300.0 << 90 << 0 << false;
        QTest::newRow("empty prefix") << QStringList({"a.xps", "out", "-i", ""}) << "a.xps"
                                      << "out"
                                      << "" << 300.0 << 90 << 0 << false;
        QTest::newRow("fractional resolution")
            << QStringList({"-d", "72.5", "a.xps", "out"}) << "a.xps"
            << "out"
            << "a-" << 72.5 << 90 << 0 << false;
        QTest::newRow("fraction with zeros")
            << QStringList({"-d0300.00", "a.xps", "out"}) << "a.xps"
            << "out"
            << "a-" << 300.0 << 90 << 0 << false;
        QTest::newRow("format in capitals")
            << QStringList({"-f", "JPEG", "a.xps", "out"}) << "a.xps"
            << "out"
            << "a-" << 300.0 << 90 << 0 << false;
        QTest::newRow("jpg for jpeg")
            << QStringList({"-f", "jpg", "a.xps", "out", "-f", "Jpg"}) << "a.xps"
            << "out"
            << "a-" << 300.0 << 90 << 0 << false;
        QTest::newRow("png in mixed case") << QStringList({"-fPnG", "a.xps", "out"}) << "a.xps"
                                           << "out"
                                           << "a-" << 300.0 << 90 << 0 << true;
        QTest::newRow("the longest PDF name that fits")
            << QStringList({QString(251, 'n') + ".xps", "out", "-f", "pdf"})
            << QString(251, 'n') + ".xps"
            << "out" << QString(251, 'n') + "-" << 300.0 << 90 << 0 << false;
        QTest::newRow("the longest base name that fits")
            << QStringList({QString(248, 'n') + ".xps", "out"}) << QString(248, 'n') + ".xps"
            << "out" << QString(248, 'n') + "-" << 300.0 << 90 << 0 << false;
        QTest::newRow("prefix that looks like an option")
            << QStringList({"a.xps", "out", "-i", "-d"}) << "a.xps"
            << "out"
            << "-d" << 300.0 << 90 << 0 << false;
    }
    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, input);
        QFETCH(QString, outdir);
        QFETCH(QString, prefix);
        QFETCH(double, dpi);
        QFETCH(int, quality);
        QFETCH(int, threads);
        QFETCH(bool, png);
        PARSE_OR_FAIL(options, args);
        QCOMPARE(QString::fromStdString(options.input), input);
        QCOMPARE(QString::fromStdString(options.outdir), outdir);
        QCOMPARE(QString::fromStdString(options.prefix), prefix);
        QCOMPARE(options.dpi, dpi);
        QCOMPARE(options.quality, quality);
        QCOMPARE(options.threads, threads);
        QCOMPARE(options.format == Format::Png, png);
        QVERIFY(!options.help && !options.version);
    }

    // The window's line keeps every default the window relies on: one input,
    // unpadded names, RGB 4:4:4 baseline JPEG, nothing on stdout.
    void windowLineDefaults()
    {
        const Options options =
            parseCommandLine(toArgs({"/d/a.xps", "/out", "-f", "jpeg", "-d", "300", "-i", "a-"}));
        QCOMPARE(options.inputs, std::vector<std::string>{"/d/a.xps"});
        // The folder came as the second positional argument. The flag is true only when -o named
        // it, which changes how the remaining arguments are read.
        QVERIFY(!options.outdirGiven);
        // True although 300 is also the default: what counts is that -d was on the line. A box
        // given with -W or -H is limited by the resolution only in that case, as fitToBox shows.
        QVERIFY(options.dpiGiven);
        // Zero stands for no limit on that side. It cannot be asked for on the command line, where
        // -W 0 is an error.
        QCOMPARE(options.maxWidth, 0);
        QCOMPARE(options.maxHeight, 0);
        QVERIFY(!options.gray && !options.progressive && !options.optimize);
        QVERIFY(options.subsampling == Subsampling::S444);
        QCOMPARE(options.pngLevel, 1);
        QVERIFY(!options.pad && !options.json);
        QVERIFY(options.progress);
    }

    void severalInputs_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("outdir");
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QStringList>("prefixes");
        QTest::newRow("-o first") << QStringList({"-o", "out", "a.xps", "d/b.oxps", "c"}) << "out"
                                  << QStringList({"a.xps", "d/b.oxps", "c"})
                                  << QStringList({"a-", "b-", "c-"});
        QTest::newRow("-o last, attached")
            << QStringList({"a.xps", "b.xps", "-oout"}) << "out" << QStringList({"a.xps", "b.xps"})
            << QStringList({"a-", "b-"});
        QTest::newRow("-o with one input and -i")
            << QStringList({"-o", "out", "-i", "p", "a.xps"}) << "out" << QStringList({"a.xps"})
            << QStringList({"p"});
        QTest::newRow("names that only start alike")
            << QStringList({"-o", "out", "r.xps", "r-1.xps"}) << "out"
            << QStringList({"r.xps", "r-1.xps"}) << QStringList({"r-", "r-1-"});
        QTest::newRow("dash-named input after --")
            << QStringList({"-o", "out", "--", "-a.xps", "b.xps"}) << "out"
            << QStringList({"-a.xps", "b.xps"}) << QStringList({"-a-", "b-"});
    }
    void severalInputs()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, outdir);
        QFETCH(QStringList, inputs);
        QFETCH(QStringList, prefixes);
        PARSE_OR_FAIL(run, args);
        QVERIFY(run.outdirGiven);
        QCOMPARE(QString::fromStdString(run.outdir), outdir);
        QCOMPARE(run.inputs, toArgs(inputs));
        QStringList made;
        for (const std::string& input : run.inputs) {
            const Options one = forDocument(run, input);
            QCOMPARE(one.input, input);
            made << QString::fromStdString(one.prefix);
        }
        QCOMPARE(made, prefixes);
        QCOMPARE(run.input, run.inputs.front());
    }

    void imageOptions()
    {
        const Options options = parseCommandLine(
            toArgs({"-W", "640", "-H480", "--gray", "--progressive", "--optimize", "--subsampling",
                    "420", "--pad", "--json", "--no-progress", "a.xps", "out"}));
        QCOMPARE(options.maxWidth, 640);
        QCOMPARE(options.maxHeight, 480);
        // A box alone must not count as a resolution, or the default of 300 dpi would limit it.
        QVERIFY(!options.dpiGiven);
        QVERIFY(options.gray && options.progressive && options.optimize);
        QVERIFY(options.subsampling == Subsampling::S420);
        QVERIFY(options.pad && options.json);
        QVERIFY(!options.progress);
        // A long option takes its value after an equals sign or as the next argument.
        QVERIFY(parseCommandLine(toArgs({"--subsampling=422", "a", "b"})).subsampling ==
                Subsampling::S422);
        // When an option is repeated the last one wins, here 444 over 420, even if the two are
        // spelt in different forms.
        QVERIFY(parseCommandLine(toArgs({"--subsampling=420", "--subsampling", "444", "a", "b"}))
                    .subsampling == Subsampling::S444);
        QCOMPARE(parseCommandLine(toArgs({"--png-level", "9", "a", "b"})).pngLevel, 9);
        QCOMPARE(parseCommandLine(toArgs({"a", "b", "--png-level=0"})).pngLevel, 0);
    }

    void badCommandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("reason");
        QTest::newRow("-o without inputs") << QStringList({"-o", "out"}) << "missing FILE";
        QTest::newRow("-o empty") << QStringList({"-o", "", "a.xps"}) << "OUTDIR is empty";
        QTest::newRow("an empty input among several")
            << QStringList({"-o", "out", "a.xps", ""}) << "FILE is empty";
        QTest::newRow("-o missing value") << QStringList({"a.xps", "-o"}) << "-o: missing value";
        QTest::newRow("-i with several inputs")
            << QStringList({"-o", "out", "-i", "p", "a.xps", "b.xps"})
            << "-i: one prefix cannot name the pages of 2 documents; without -i each document's "
               "pages are named after it";
        QTest::newRow("two inputs, one name")
            << QStringList({"-o", "out", "x/r.xps", "a.xps", "y/r.oxps"})
            << "'x/r.xps' and 'y/r.oxps' would write the same image names (r-1...); convert them "
               "into different folders";
        QTest::newRow("one input twice") << QStringList({"-o", "out", "a.xps", "a.xps"})
                                         << "'a.xps' and 'a.xps' would write the same image names "
                                            "(a-1...); convert them into different folders";
        QTest::newRow("-W zero") << QStringList({"-W", "0", "a", "b"})
                                 << "-W: the width must be a whole number from 1 to 65500, not '0'";
        QTest::newRow("-H too big")
            << QStringList({"-H", "65501", "a", "b"})
            << "-H: the height must be a whole number from 1 to 65500, not '65501'";
        QTest::newRow("-W word") << QStringList({"-Wwide", "a", "b"})
                                 << "-W: the width must be a whole number from 1 to 65500, not "
                                    "'wide'";
        QTest::newRow("subsampling 411") << QStringList({"--subsampling", "411", "a", "b"})
                                         << "--subsampling: must be 444, 422 or 420, not '411'";
        QTest::newRow("subsampling empty") << QStringList({"--subsampling=", "a", "b"})
                                           << "--subsampling: must be 444, 422 or 420, not ''";
        QTest::newRow("subsampling missing")
            << QStringList({"a", "b", "--subsampling"}) << "--subsampling: missing value";
        QTest::newRow("png level 10")
            << QStringList({"--png-level", "10", "a", "b"})
            << "--png-level: the level must be a whole number from 0 to 9, not '10'";
        QTest::newRow("png level negative")
            << QStringList({"--png-level=-1", "a", "b"})
            << "--png-level: the level must be a whole number from 0 to 9, not '-1'";
        QTest::newRow("png level missing")
            << QStringList({"a", "b", "--png-level"}) << "--png-level: missing value";
        QTest::newRow("a switch with a value")
            << QStringList({"--gray=yes", "a", "b"}) << "--gray: takes no value";
        QTest::newRow("--help with a value")
            << QStringList({"--help=x", "a", "b"}) << "--help: takes no value";
        QTest::newRow("a short switch with more letters")
            << QStringList({"-hx", "a", "b"}) << "unknown option '-hx'";
        QTest::newRow("an option of one letter spelt long")
            << QStringList({"--q=5", "a", "b"}) << "unknown option '--q=5'";
        QTest::newRow("a long option spelt short")
            << QStringList({"-gray", "a", "b"}) << "unknown option '-gray'";
        QTest::newRow("unknown long option")
            << QStringList({"--grey", "a", "b"}) << "unknown option '--grey'";
        QTest::newRow("unknown short option")
            << QStringList({"-w", "5", "a", "b"}) << "unknown option '-w'";
        QTest::newRow("three without -o")
            << QStringList({"a", "b", "c"}) << "unexpected argument 'c'";
        QTest::newRow("-d below 1") << QStringList({"-d", "0.5", "a", "b"})
                                    << "-d: the resolution must be a number from 1 to 2400, not "
                                       "'0.5'";
        QTest::newRow("-d above 2400")
            << QStringList({"-d", "2400.5", "a", "b"})
            << "-d: the resolution must be a number from 1 to 2400, not '2400.5'";
        QTest::newRow("-d without digits before the point")
            << QStringList({"-d", ".5", "a", "b"})
            << "-d: the resolution must be a number from 1 to 2400, not '.5'";
        QTest::newRow("-d exponent") << QStringList({"-d", "1e3", "a", "b"})
                                     << "-d: the resolution must be a number from 1 to 2400, not "
                                        "'1e3'";
        QTest::newRow("-d two points")
            << QStringList({"-d", "7.2.5", "a", "b"})
            << "-d: the resolution must be a number from 1 to 2400, not '7.2.5'";
        QTest::newRow("-f jpe") << QStringList({"-f", "jpe", "a", "b"})
                                << "-f: the format must be jpeg (or jpg), png or pdf, not 'jpe'";
        QTest::newRow("base name too long")
            << QStringList({"d/" + QString(251, 'n') + ".xps", "out"})
            << "'d/" + QString(251, 'n') + ".xps': the name is too long for the images' names: '" +
                   QString(251, 'n') +
                   "-1.jpeg' would be 258 bytes, and a file name can have at "
                   "most 255";
        QTest::newRow("one base name among several too long")
            << QStringList({"-o", "out", "a.xps", QString(250, 'n') + ".oxps", "-f", "png"})
            << "'" + QString(250, 'n') + ".oxps': the name is too long for the images' names: '" +
                   QString(250, 'n') +
                   "-1.png' would be 256 bytes, and a file name can have at "
                   "most 255";
        QTest::newRow("a PDF's name too long")
            << QStringList({"d/" + QString(252, 'n') + ".xps", "out", "-f", "PDF"})
            << "'d/" + QString(252, 'n') + ".xps': the name is too long for the PDF's name: '" +
                   QString(252, 'n') +
                   ".pdf' would be 256 bytes, and a file name can have at "
                   "most 255";
        QTest::newRow("a page list that makes the name too long")
            << QStringList({QString(248, 'n') + ".xps", "out", "-p", "2,10-12"})
            << "'" + QString(248, 'n') + ".xps': the name is too long for the images' names: '" +
                   QString(248, 'n') +
                   "-12.jpeg' would be 256 bytes, and a file name can have "
                   "at most 255";
    }
    void badCommandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        try {
            parseCommandLine(toArgs(args));
            QFAIL("no UsageError");
        } catch (const UsageError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), reason);
        } catch (const std::exception& other) {
            QFAIL(other.what());
        }
    }

    void fitToBox_data()
    {
        QTest::addColumn<double>("widthUnits");
        QTest::addColumn<double>("heightUnits");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // A4 in XPS units; 300 dpi makes 2480 × 3508.
        const double a4w = 793.7;
        const double a4h = 1122.5;
        QTest::newRow("no box") << a4w << a4h << QStringList() << 2480 << 3508;
        QTest::newRow("width only") << a4w << a4h << QStringList({"-W", "200"}) << 200 << 283;
        QTest::newRow("height only") << a4w << a4h << QStringList({"-H", "200"}) << 141 << 200;
        QTest::newRow("box, height binds")
            << a4w << a4h << QStringList({"-W", "200", "-H", "200"}) << 141 << 200;
        QTest::newRow("landscape box, width binds")
            << a4h << a4w << QStringList({"-W", "200", "-H", "200"}) << 200 << 141;
        QTest::newRow("landscape, height binds")
            << a4h << a4w << QStringList({"-W", "300", "-H", "100"}) << 141 << 100;
        QTest::newRow("box larger than 300 dpi")
            << a4w << a4h << QStringList({"-W", "5000"}) << 5000 << 7071;
        QTest::newRow("-d smaller wins")
            << a4w << a4h << QStringList({"-W", "1000", "-d", "72"}) << 595 << 842;
        QTest::newRow("box smaller wins")
            << a4w << a4h << QStringList({"-W", "100", "-d", "300"}) << 100 << 141;
        QTest::newRow("exact fit") << 96.0 << 48.0 << QStringList({"-W", "37"}) << 37 << 19;
        // mutool draw -r 30 draws such a page one pixel high rather than not at all.
        QTest::newRow("a side under half a pixel")
            << 96.0 << 1.0 << QStringList({"-d", "30"}) << 30 << 1;
        QTest::newRow("no height at all") << 96.0 << 0.0 << QStringList({"-d", "30"}) << 30 << 0;
    }
    void fitToBox()
    {
        QFETCH(double, widthUnits);
        QFETCH(double, heightUnits);
        QFETCH(QStringList, args);
        QFETCH(int, width);
        QFETCH(int, height);
        PARSE_OR_FAIL(options, args << "a.xps"
                                    << "out");
        const PagePixels pixels = pagePixels(widthUnits, heightUnits, options);
        QCOMPARE(pixels.width, width);
        QCOMPARE(pixels.height, height);
    }

    // The width is the number of digits in the page count, so that names sort in page order: 10
    // pages give two digits and p-07, 100 give three and p-005. With 9 or 99 pages the highest
    // number still fits without another digit.
    void paddedNames_data()
    {
        QTest::addColumn<int>("pageCount");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("name");
        QTest::newRow("nine pages") << 9 << 7 << "p-7.jpeg";
        QTest::newRow("ten pages") << 10 << 7 << "p-07.jpeg";
        QTest::newRow("the widest") << 10 << 10 << "p-10.jpeg";
        QTest::newRow("hundred pages") << 100 << 5 << "p-005.jpeg";
        QTest::newRow("99 pages") << 99 << 99 << "p-99.jpeg";
    }
    void paddedNames()
    {
        QFETCH(int, pageCount);
        QFETCH(int, page);
        QFETCH(QString, name);
        QCOMPARE(QString::fromStdString(
                     outputName("p-", page, Format::Jpeg, pageNumberWidth(pageCount))),
                 name);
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
        PARSE_OR_FAIL(options, args);
        QCOMPARE(options.pageTimeout, pageTimeout);
        QCOMPARE(options.memoryLimit, memoryLimit);
    }

    void helpAndVersion()
    {
        QVERIFY(parseCommandLine(toArgs({"--help"})).help);
        QVERIFY(parseCommandLine(toArgs({"-h"})).help);
        // Help wins over missing files, but a bad value is still an error.
        QVERIFY(parseCommandLine(toArgs({"a.xps", "--help"})).help);
        // --help does not stop the parsing: the arguments after it are still read and checked, and
        // only the demand for files is dropped.
        QVERIFY_THROWS_EXCEPTION(UsageError, parseCommandLine(toArgs({"--help", "-d", "0"})));
        QVERIFY(parseCommandLine(toArgs({"--version"})).version);
        const std::string help = helpText();
        // These phrases are the facts a user looks up, such as the exit codes and the shape of the
        // names. The failure message is the phrase that was not found.
        for (const char* needed : {"PREFIX1.jpeg",
                                   "not padded",
                                   "-f FORMAT",
                                   "-q QUALITY",
                                   "--png-level LEVEL",
                                   "-p PAGES",
                                   "-j THREADS",
                                   "--version",
                                   "0  every page written",
                                   "1  some pages failed",
                                   "2  usage error",
                                   "3  the document cannot be opened",
                                   "4  the output cannot be written",
                                   "-o OUTDIR FILE...",
                                   "-W PIXELS",
                                   "-H PIXELS",
                                   "--gray",
                                   "--progressive",
                                   "--optimize",
                                   "--subsampling 444|422|420",
                                   "--pad",
                                   "--json",
                                   "--no-progress",
                                   "the largest of theirs",
                                   "--page-timeout SECONDS",
                                   "--memory-limit MB"})
            QVERIFY2(help.find(needed) != std::string::npos, needed);
    }

    // The program's own --help lists exactly the table's options, and the
    // parser takes every one it lists.
    void helpListsTheTable()
    {
        // This runs the program itself, so it also covers the path from its entry point to stdout
        // and the exit code. A run that did not finish is told apart from one that ended with an
        // error.
        const xpstest::RunResult run = xpstest::runConverter({"--help"});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        const QString help = QString::fromUtf8(run.out);
        const QStringList listed = listedInHelp(help);
        // Guards the comparison below: if the pattern matched nothing and the table were empty
        // too, two empty lists would be equal and prove nothing.
        QVERIFY2(listed.size() > 20, qPrintable(help));
        QCOMPARE(listed, listedInTable());
        for (const QString& name : listed) {
            try {
                // Each name is given alone, so most lines are incomplete and rejected, -d for its
                // missing value and --gray for its missing file. Those errors are expected; only
                // "unknown option" shows that the parser does not know the name.
                parseCommandLine({name.toStdString()});
            } catch (const UsageError& error) {
                QVERIFY2(!QString::fromUtf8(error.what()).startsWith("unknown option"),
                         qPrintable(name + ": " + error.what()));
            }
        }
        // Keeps the help readable in a terminal of 80 columns.
        for (const QString& line : help.split('\n'))
            QVERIFY2(line.size() <= 80, qPrintable(line));
    }

    // The help text, laid out from the table, is the committed one line for
    // line: a change to it is a change to this file too.
    // MuPDF's licence is the program's: whoever runs it is told, and where the source is.
    void versionSaysTheLicence()
    {
        const xpstest::RunResult run = xpstest::runConverter({"--version"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith("xps2img "), run.out.constData());
        QVERIFY2(run.out.contains("AGPL-3.0-or-later"), run.out.constData());
        QVERIFY2(run.out.contains("Source code: http"), run.out.constData());
    }

    void helpTextAsCommitted()
    {
        QFile committed(QStringLiteral(LUMENFOLD_TEST_DATA_DIR "/xps2img-help.txt"));
        QVERIFY2(committed.open(QIODevice::ReadOnly), "tests/data/xps2img-help.txt is missing");
        const xpstest::RunResult run = xpstest::runConverter({"--help"});
        QVERIFY(run.finished);
        QCOMPARE(QString::fromUtf8(run.out).split('\n'),
                 QString::fromUtf8(committed.readAll()).split('\n'));
    }

    // Every spelling names one option: a second row with it would never be read.
    void tableNamesEachOptionOnce()
    {
        QStringList names;
        for (const OptionRow& row : commandLineOptions()) {
            QVERIFY(!row.names().empty());
            // The help shows a value's name exactly when the parser takes a value, so neither can
            // be changed in the table without the other.
            QCOMPARE(row.valueName != nullptr, row.takesValue());
            for (const std::string& name : row.names())
                names << QString::fromStdString(name);
        }
        // The count is taken first because removeDuplicates shortens the list in place. Any
        // spelling used twice, in one row or across two, makes the second size smaller.
        const int count = names.size();
        names.removeDuplicates();
        QCOMPARE(names.size(), count);
    }

    void manualDescribesTheTable()
    {
        QFile page(QStringLiteral(XPS2IMG_MANUAL_PAGE));
        if (!page.open(QIODevice::ReadOnly))
            QSKIP("the manual page's source is missing: " XPS2IMG_MANUAL_PAGE);
        const QStringList described = describedInManual(QString::fromUtf8(page.readAll()));
        // Without this a changed layout of the page, from which no names can be read, would show
        // up only as a long difference between two lists.
        QVERIFY(described.size() > 20);
        QCOMPARE(described, listedInTable());
    }

    void pageList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pageCount");
        QTest::addColumn<std::vector<int>>("pages");
        // "10-" has no end of its own and runs to the last page, here 12.
        QTest::newRow("the example")
            << "1-3,7,10-" << 12 << std::vector<int>{1, 2, 3, 7, 10, 11, 12};
        QTest::newRow("one page") << "4" << 4 << std::vector<int>{4};
        QTest::newRow("open range from 1") << "1-" << 3 << std::vector<int>{1, 2, 3};
        // The result is in ascending order and holds a page once, however often it is listed.
        QTest::newRow("out of order, repeated") << "5,2,2-3" << 5 << std::vector<int>{2, 3, 5};
        QTest::newRow("single-page range") << "2-2" << 2 << std::vector<int>{2};
    }
    void pageList()
    {
        QFETCH(QString, text);
        QFETCH(int, pageCount);
        QFETCH(std::vector<int>, pages);
        // The text is parsed without knowing the document, and selectPages then applies the list
        // to a page count. Errors of form therefore come from the first call and pages out of
        // range from the second.
        QCOMPARE(selectPages(parsePageList(text.toStdString()), pageCount), pages);
    }

    // No list at all means all pages. The parentheses around the vector are needed, as the
    // preprocessor would otherwise split the macro's arguments at the commas inside the braces.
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
        } catch (const std::exception& other) {
            QFAIL(other.what());
        }
    }

    // A listed page that the document lacks is an error and is not silently left out. The two
    // cases also check the wording, "0 pages" but "1 page".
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

    // The prefix is the file name without its directory and last extension, plus a dash. A dot in
    // the directory's name is ignored, and a dot that starts the file name begins no extension, so
    // ".xps" stays whole.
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
        // Called without a width, outputName writes the number as it is, which is the form used
        // unless --pad is given.
        QCOMPARE(QString::fromStdString(outputName(prefix.toStdString(), 12, Format::Jpeg)),
                 prefix + "12.jpeg");
        QCOMPARE(QString::fromStdString(outputName(prefix.toStdString(), 1, Format::Png)),
                 prefix + "1.png");
    }
};

// Makes a main function with a core application only, so the tests run without a display. The moc
// output is included after it because the class with Q_OBJECT is declared in a source file and not
// in a header.
QTEST_GUILESS_MAIN(TestXps2imgOptions)
#include "tst_xps2img_options.moc"
