// Bad inputs, bad command lines and outputs that cannot be written: each gives
// its exit code and one clear line, and leaves nothing behind in OUTDIR. Long
// because every failure has its own set-up (limits, full disk, signals) and
// its exact message.
#include "ConverterRun.h"
#include "SlowDocument.h"
#include "TestFiles.h"
#include "XpsWriter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace xpstest;

namespace {

// Runs the real converter on inputs, options and process limits that make it fail, then compares
// its exit code, its error lines and the names left in the output folder. Most tests come in
// pairs: a _data method fills a table, and the method of the same base name runs once for each
// row. The codes told apart are 1 for failed pages, 2 for usage, 3 for a document that does not
// open and 4 for output that cannot be written. Two tests instead expect success at a limit, and
// the last one ends the converter by a signal.
const QString kRed = QStringLiteral("#FFFF0000");
// Usage errors print these two lines before the reason. The tests compare the whole of stderr, so
// a change to the converter's usage text has to be repeated here.
const QStringList kUsage = {QStringLiteral("Usage: xps2img [OPTIONS] FILE OUTDIR [OPTIONS]"),
                            QStringLiteral("       xps2img [OPTIONS] -o OUTDIR FILE...")};

// The sound input for tests whose failure comes from elsewhere. Each page is 960 × 480 units, so
// at 30 dpi it is only 960 / 96 × 30 = 300 by 150 pixels and renders quickly.
QByteArray twoPages()
{
    XpsWriter writer;
    writer.addDocument(QList<Page>(2, Page{960, 480, filledRect(96, 96, 192, 192, kRed)}));
    return writer.package();
}

} // namespace

class TestXps2imgErrors : public ConverterTest {
    Q_OBJECT

private slots:
    // Qt Test calls init before each row of a table, not once per method. When startFresh fails,
    // the test body is not run for that row.
    void init() { QVERIFY(startFresh()); }

    // Inputs that cannot be rendered. %1 in a message is the input's path.
    void badInput_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // The names expected in the output folder afterwards: none when the document does not
        // open, the good pages when only one page fails.
        QTest::addColumn<QStringList>("written");

        const QByteArray good = twoPages();
        QTest::newRow("zero bytes")
            << QByteArray() << 3 << "xps2img: %1: cannot open the document: the file is empty"
            << QStringList();
        QTest::newRow("not a zip") << QByteArray("%PDF-1.4\nnot an XPS package\n") << 3
                                   << "xps2img: %1: cannot open the document as an XPS package: "
                                      "cannot recognize zip archive"
                                   << QStringList();
        // A zip keeps its central directory at the end, so the first half of a good package still
        // starts like a zip but has lost its index. That is why the message differs from the row
        // above.
        QTest::newRow("truncated zip")
            << good.left(good.size() / 2) << 3
            << "xps2img: %1: cannot open the document as an XPS package: cannot find end of "
               "central directory"
            << QStringList();
        // A valid archive gets past the zip checks and fails one stage later, when the XPS start
        // part is looked up.
        QTest::newRow("zip without XPS parts")
            << XpsWriter::zip({{QStringLiteral("readme.txt"), QByteArray("hello")}},
                              Compression::Deflated)
            << 3
            << "xps2img: %1: cannot open the document as an XPS package: cannot find fixed "
               "document sequence start part"
            << QStringList();
        // No document is added, so the package opens and the failure is the page count of zero. It
        // still gives 3, as for a file that does not open.
        XpsWriter empty;
        QTest::newRow("sequence without documents")
            << empty.package() << 3
            << "xps2img: %1: cannot open the document: it has no pages (no "
               "FixedDocumentSequence, or one that lists no pages)"
            << QStringList();

        // Page 2 of three is broken; 1 and 3 are still written.
        auto withBadSecond = [](const Page& bad) {
            // Good pages stand on both sides of the bad one, so p3.jpeg shows that the run goes on
            // after the failure. The partial result is exit code 1, not 3.
            XpsWriter writer;
            writer.addDocument({Page{960, 480, filledRect(96, 96, 192, 192, kRed)}, bad,
                                Page{960, 480, filledRect(96, 96, 192, 192, kRed)}});
            return writer.package();
        };
        // The markup stops right after "Data=", where the XML parser needs an opening quote, so
        // the page fails while loading and not while drawing.
        QTest::newRow("malformed page XML")
            << withBadSecond(Page{960, 480, QStringLiteral("<Path Fill=\"#FF000000\" Data=")}) << 1
            << "xps2img: %1: page 2: cannot load the page: missing quote character"
            << QStringList({"p1.jpeg", "p3.jpeg"});
        // 96000000 units / 96 × 30 dpi = 30000000 pixels a side. The message depends on the "-d
        // 30" that badInput passes, so changing that resolution changes this text.
        QTest::newRow("huge declared page size")
            << withBadSecond(Page{96000000, 96000000, QString()}) << 1
            << "xps2img: %1: page 2: the page is too big: at 30 dpi it would be 30000000 × "
               "30000000 pixels, and an image can be at most 65500 pixels a side"
            << QStringList({"p1.jpeg", "p3.jpeg"});
        XpsWriter missingPage;
        missingPage.addDocument({Page{960, 480, filledRect(96, 96, 192, 192, kRed)},
                                 Page{960, 480, filledRect(96, 96, 192, 192, kRed)}});
        // Page 1 is still counted although its part is gone: the error names page 1, and the sound
        // page is written as p2.jpeg, not p1.jpeg.
        missingPage.omitPart(QStringLiteral("Documents/1/Pages/1.fpage"));
        const QByteArray package = missingPage.package();
        QTest::newRow("missing page part")
            << package << 1
            << "xps2img: %1: page 1: cannot load the page: cannot find all pieces for part "
               "'/Documents/1/Pages/1.fpage'"
            << QStringList({"p2.jpeg"});
    }
    void badInput()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QFETCH(QStringList, written);
        // The space in the name checks that the path stays one argument and comes back unchanged
        // in the message.
        const QString input = m_dir.filePath(QStringLiteral("bad input.xps"));
        writeFile(input, content);
        const RunResult run = runConverter({input, m_out, "-d", "30", "-i", "p"});
        QVERIFY(run.finished);
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, exitCode);
        // The whole list is compared, so a second line, such as a stray MuPDF warning, fails the
        // row too.
        QCOMPARE(run.errLines, QStringList({message.arg(input)}));
        QCOMPARE(entries(m_out), written);
    }

    void missingInput_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no such file") << "absent.xps"
                                      << "No such file or directory";
        // "." is a marker that missingInput replaces with the temporary folder itself.
        QTest::newRow("a directory") << "."
                                     << "it is a directory";
        // Opened without blocking: a FIFO with no writer would hold open() forever.
        QTest::newRow("a FIFO") << "fifo.xps"
                                << "it is not a regular file";
        // Reading this device never reaches an end, so it has to be refused by its type before its
        // content is read.
        QTest::newRow("a character device") << "/dev/zero"
                                            << "it is not a regular file";
    }
    void missingInput()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        // Three cases: "." becomes the temporary folder, an absolute name such as /dev/zero stays
        // as it is, and anything else is placed in the temporary folder, where absent.xps is never
        // created.
        const QString input = name == "."            ? m_dir.path()
                              : name.startsWith('/') ? name
                                                     : m_dir.filePath(name);
        if (name == "fifo.xps") {
            // mkfifo fails when the name already exists, so a leftover is removed first. The
            // result is ignored because normally there is nothing to remove.
            QFile::remove(input);
            QCOMPARE(::mkfifo(QFile::encodeName(input).constData(), 0600), 0);
        }
        const RunResult run = runConverter({input, m_out, "-d", "30"}, 20000);
        // A converter that blocked on the FIFO or read the device without end would fail here,
        // before its exit code is looked at.
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 3);
        QCOMPARE(
            run.errLines,
            QStringList(
                {QStringLiteral("xps2img: %1: cannot open the document: %2").arg(input, reason)}));
        QCOMPARE(entries(m_out), QStringList());
    }

    // The window's prefix for a file named with 80 CJK characters makes a
    // final name of 247 bytes: every name the file system takes is written,
    // since the image needs no longer name while it is being written; a
    // longer one is refused before anything is rendered.
    void longFinalName_data()
    {
        // The length of the complete final name in UTF-8 bytes, not characters, since the file
        // system limits a name by its bytes.
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("243 bytes") << 243 << 0;
        QTest::newRow("80 CJK characters") << 247 << 0;
        QTest::newRow("255 bytes") << 255 << 0;
        QTest::newRow("256 bytes, beyond the file system") << 256 << 2;
    }
    void longFinalName()
    {
        QFETCH(int, bytes);
        QFETCH(int, exitCode);
        // PREFIX "1.jpeg": CJK characters of three bytes each, padded with x.
        const int prefixBytes = bytes - 6;
        QString prefix(int((prefixBytes - 1) / 3), QChar(0x5B63));
        // Fills what the division by three left over. For 255 bytes the prefix has 249: 248 / 3
        // gives 82 characters or 246 bytes, so two x and the "-" complete it.
        prefix += QString(prefixBytes - 1 - prefix.toUtf8().size(), 'x') + "-";
        const QString name = prefix + "1.jpeg";
        // Checks the construction itself, so that a slip in the arithmetic is not mistaken for a
        // fault of the converter.
        QCOMPARE(name.toUtf8().size(), bytes);
        const QString input = m_dir.filePath(QStringLiteral("one.xps"));
        // One page only, so that its number is the single digit counted in the 6 bytes above.
        writeFile(input, singleRectPackage(960, 480, 96, 96, 192, kRed));
        const RunResult run = runConverter({input, m_out, "-d", "30", "-i", prefix});
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, exitCode);
        if (exitCode == 0) {
            QCOMPARE(run.errLines, QStringList());
            QCOMPARE(entries(m_out), QStringList({name}));
            QCOMPARE(QImage(m_out + "/" + name).size(), QSize(300, 150));
        } else {
            // The text holds a literal 256, which fits the one failing row. Another row that is
            // too long would need its own number here.
            QCOMPARE(run.errLines,
                     kUsage + QStringList({"xps2img: -i: the prefix is too long for the images' "
                                           "names: '" +
                                               name +
                                               "' would be 256 bytes, and a file name can have "
                                               "at most 255",
                                           "Try 'xps2img --help' for more information."}));
            QCOMPARE(entries(m_out), QStringList());
        }
    }

    // Under an address-space limit, at the default thread count: threads that
    // cannot start mean fewer workers, an allocation that fails fails its page
    // or the run with a message, and nothing but whole images is left.
    void memoryLimit_data()
    {
        QTest::addColumn<int>("megabytes");
        QTest::newRow("150 MB") << 150;
        QTest::newRow("400 MB") << 400;
        QTest::newRow("600 MB") << 600;
    }
    void memoryLimit()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer reserves terabytes of address space: no limit can be set under it");
#endif
        QFETCH(int, megabytes);
        // Millimetres to XPS units of 1/96 inch: 210 mm is about 793.7 units and 297 mm about
        // 1122.5. No -d is given, and the 2480 × 3508 pixels expected below are this page at 300
        // dpi.
        const double a4Width = 210 / 25.4 * 96, a4Height = 297 / 25.4 * 96;
        XpsWriter writer;
        QList<Page> pages;
        // The square moves down 20 units a page. On the last one it starts at 96 + 32 × 20 = 736
        // and ends at 1036, still inside the page.
        for (int i = 0; i < 33; ++i)
            pages.append(Page{a4Width, a4Height, filledRect(96, 96 + i * 20, 300, 300, kRed)});
        writer.addDocument(pages);
        const QString input = m_dir.filePath(QStringLiteral("a4.xps"));
        writeFile(input, writer.package());
        // The shift turns megabytes into bytes: 150 becomes 157286400. The cast comes first so
        // that the shift is done in the limit's own type.
        const rlim_t limit = rlim_t(megabytes) << 20;
        const RunResult run = runConverter({input, m_out, "-i", "p"}, 120000, [limit] {
            struct rlimit address {};
            // Soft and hard limit are lowered together, so an ordinary process cannot raise its
            // own limit again.
            address.rlim_cur = address.rlim_max = limit;
            ::setrlimit(RLIMIT_AS, &address);
        });
        QVERIFY(run.finished);
        QCOMPARE(run.status, QProcess::NormalExit);
        // How far the run gets depends on which allocation fails, so success, failed pages and a
        // stopped run are all accepted. A crash is not: the status check above rules it out.
        QVERIFY2(run.exitCode == 0 || run.exitCode == 1 || run.exitCode == 4,
                 qPrintable(QString::number(run.exitCode)));
        for (const QString& line : run.errLines)
            QVERIFY2(line.startsWith(QStringLiteral("xps2img: %1: ").arg(input)), qPrintable(line));
        const QStringList left = entries(m_out);
        // Only a run that reports success has to deliver all 33 pages. After a failure fewer are
        // allowed, but what is there must still pass the checks below.
        if (run.exitCode == 0)
            QCOMPARE(left.size(), 33);
        // Accepts p1.jpeg to p33.jpeg without leading zeros, so a leftover temporary file under
        // another name fails the test.
        const QRegularExpression finalName(QStringLiteral("^p([1-9]|[12][0-9]|3[0-3])\\.jpeg$"));
        for (const QString& name : left) {
            QVERIFY2(finalName.match(name).hasMatch(), qPrintable(name));
            QCOMPARE(QImage(m_out + "/" + name).size(), QSize(2480, 3508));
        }
    }

    // A missing or unusable OUTDIR is found once, before any document is
    // read: one line, exit 4, nothing on the report, however many documents
    // (one of them missing, which is never told).
    void badOutputDirectory_data()
    {
        QTest::addColumn<QString>("outdir");
        QTest::addColumn<bool>("several");
        QTest::addColumn<QString>("message");
        for (const bool several : {false, true}) {
            const char* form = several ? "-o, three documents" : "one document";
            QTest::addRow("missing, %s", form)
                << "missing/deeper" << several
                << "%1: cannot use the output directory: No such file or directory";
            QTest::addRow("a file, %s", form)
                << "file.txt" << several << "%1: cannot use the output directory: Not a directory";
        }
    }
    void badOutputDirectory()
    {
        QFETCH(QString, outdir);
        QFETCH(bool, several);
        QFETCH(QString, message);
        const QString input = m_dir.filePath(QStringLiteral("good.xps"));
        writeFile(input, twoPages());
        const QString other = m_dir.filePath(QStringLiteral("other.xps"));
        writeFile(other, twoPages());
        writeFile(m_dir.filePath("file.txt"), "text");
        const QString path = m_dir.filePath(outdir);
        const QStringList args =
            several
                ? QStringList{"--json", "-d", "30", "-o", path, input, m_dir.filePath("absent.xps"),
                              other}
                : QStringList{input, path, "-d", "30"};
        const RunResult run = runConverter(args);
        QCOMPARE(run.errLines, QStringList({"xps2img: " + message.arg(path)}));
        QCOMPARE(run.exitCode, 4);
        QCOMPARE(run.out, QByteArray());
        QVERIFY(!QFileInfo::exists(m_dir.filePath("missing")));
    }

    void unwritableOutputDirectory()
    {
        QString outdir = m_out;
        if (::geteuid() == 0) {
            // Permissions do not stop root; sysfs refuses it new files.
            outdir = QStringLiteral("/sys");
        } else {
            // Read and execute permission stay, so that entries can still list the folder while
            // new files in it are refused.
            QVERIFY(QFile::setPermissions(m_out, QFile::ReadOwner | QFile::ExeOwner));
        }
        // The folder used for root is not empty, so the test compares the listing before and after
        // instead of expecting nothing.
        const QStringList before = entries(outdir);
        const QString input = m_dir.filePath(QStringLiteral("good.xps"));
        writeFile(input, twoPages());
        const RunResult run = runConverter({input, outdir, "-d", "30", "-i", "p"});
        // Restored before the checks, because a failing check returns at once and would leave the
        // folder without write permission.
        QFile::setPermissions(m_out, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(run.exitCode, 4);
        QVERIFY(!run.errLines.isEmpty());
        // Found up front by access(), or at the first temporary file when
        // access() answers yes for root: that of page 1 or page 2, whichever
        // worker gets there first.
        const QString atPage =
            QStringLiteral("xps2img: %1: page %3: %2/p%3.jpeg: cannot create a temporary file: "
                           "Permission denied");
        // The first arg call fills %1 and %2, and the second puts the page number at both %3
        // marks, so page 2 reads "page 2:" and ends its path in "p2.jpeg".
        const QStringList expected = {
            QStringLiteral("xps2img: %1: cannot write to the output directory: Permission denied")
                .arg(outdir),
            atPage.arg(input, outdir).arg(1), atPage.arg(input, outdir).arg(2)};
        // Only the first line is compared, since what follows it depends on how far the workers
        // got.
        QVERIFY2(expected.contains(run.errLines[0]), qPrintable(run.errLines[0]));
        QCOMPARE(entries(outdir), before);
    }

    // A full disk, made with a file size limit: the write fails, the run stops
    // with 4, and neither the temporary file nor a part of the image is left.
    void diskFull()
    {
        const QString input = m_dir.filePath(QStringLiteral("good.xps"));
        writeFile(input, twoPages());
        // At 100 dpi a page is 1000 × 500 pixels, meant to exceed the 1000 bytes allowed. One
        // worker makes page 1 the page that fails, so that the messages can be compared exactly.
        const RunResult run =
            runConverter({input, m_out, "-d", "100", "-i", "p", "-j", "1"}, 120000, [] {
                struct rlimit limit {};
                // Writing past this limit raises SIGXFSZ, which by default ends the process. The
                // normal exit expected below therefore needs the converter to keep that signal
                // from ending it, so that the write returns the error "File too large".
                limit.rlim_cur = limit.rlim_max = 1000;
                ::setrlimit(RLIMIT_FSIZE, &limit);
            });
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 4);
        // Page 2 has no line of its own: the second line speaks for all the pages left, because a
        // failed write stops the run, unlike a page that cannot be loaded.
        QCOMPARE(run.errLines,
                 QStringList({QStringLiteral(
                                  "xps2img: %1: page 1: %2/p1.jpeg: cannot write: File too large")
                                  .arg(input, m_out),
                              QStringLiteral("xps2img: %1: stopped: the output cannot be written, "
                                             "so the remaining pages were not rendered")
                                  .arg(input)}));
        QCOMPARE(entries(m_out), QStringList());
    }

    // No thread can start: each would need a stack (RLIMIT_STACK) larger than
    // the address space left. The main thread then does the workers' work,
    // between pages, and every page is written.
    void noThreadStarts_data()
    {
        QTest::addColumn<QString>("threads");
        QTest::newRow("one worker") << "1";
        QTest::newRow("four workers") << "4";
    }
    void noThreadStarts()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer reserves terabytes of address space: no limit can be set under it");
#endif
        QFETCH(QString, threads);
        const QString input = m_dir.filePath(QStringLiteral("good.xps"));
        writeFile(input, twoPages());
        const RunResult run =
            runConverter({input, m_out, "-d", "30", "-i", "p", "-j", threads}, 120000, [] {
                // The current limits are read first because setrlimit sets soft and hard together,
                // and the hard one has to be passed back unchanged.
                struct rlimit stack {};
                ::getrlimit(RLIMIT_STACK, &stack); // the hard limit stays: nobody may not raise it
                // On Linux a new thread's default stack size is taken from this soft limit. 4 GiB
                // cannot fit in the 3 GiB of address space set below, so creating the thread
                // fails.
                stack.rlim_cur = rlim_t(4) << 30;
                ::setrlimit(RLIMIT_STACK, &stack);
                struct rlimit address {};
                address.rlim_cur = address.rlim_max = rlim_t(3) << 30;
                ::setrlimit(RLIMIT_AS, &address);
            });
        QCOMPARE(run.status, QProcess::NormalExit);
        // Falling back to the main thread is not reported: stderr stays empty and the exit code is
        // 0.
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(entries(m_out), QStringList({"p1.jpeg", "p2.jpeg"}));
    }

    // Usage errors: the usage and the reason on stderr, exit code 2, nothing written.
    void usageError_data()
    {
        // These are put after FILE and OUTDIR, so a row may end in an option without its value, as
        // "missing value" does.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("reason");
        QTest::newRow("resolution 0")
            << QStringList({"-d", "0"})
            << "-d: the resolution must be a number from 1 to 2400, not '0'";
        QTest::newRow("resolution 2401")
            << QStringList({"-d", "2401"})
            << "-d: the resolution must be a number from 1 to 2400, not '2401'";
        // A number followed by text is refused as a whole, not read as 300.
        QTest::newRow("resolution not a number")
            << QStringList({"-d", "300dpi"})
            << "-d: the resolution must be a number from 1 to 2400, not '300dpi'";
        QTest::newRow("quality 0")
            << QStringList({"-q", "0"})
            << "-q: the quality must be a whole number from 1 to 100, not '0'";
        QTest::newRow("quality 101")
            << QStringList({"-q", "101"})
            << "-q: the quality must be a whole number from 1 to 100, not '101'";
        QTest::newRow("threads 0")
            << QStringList({"-j", "0"})
            << "-j: the thread count must be a whole number from 1 to 1024, not '0'";
        QTest::newRow("format") << QStringList({"-f", "gif"})
                                << "-f: the format must be jpeg (or jpg), png or pdf, not 'gif'";
        // Common number parsers read "72." as 72, so the refusal has to come from a stricter check
        // of the text.
        QTest::newRow("resolution with a bare point")
            << QStringList({"-d", "72."})
            << "-d: the resolution must be a number from 1 to 2400, not '72.'";
        // 250 letters and the 6 bytes of "1.jpeg" make 256, one more than a name can have.
        QTest::newRow("prefix too long for a file name")
            << QStringList({"-i", QString(250, 'p')})
            << "-i: the prefix is too long for the images' names: '" + QString(250, 'p') +
                   "1.jpeg' would be 256 bytes, and a file name can have at most 255";
        QTest::newRow("blank pages without pdf")
            << QStringList({"--blank-pages", "1"}) << "--blank-pages: only with -f pdf";
        // The 2 is acceptable, and the message names only the item at fault, not the whole list.
        QTest::newRow("blank page 0") << QStringList({"-f", "pdf", "--blank-pages", "2,0"})
                                      << "--blank-pages: '0' is not a page number";
        QTest::newRow("blank pages empty item") << QStringList({"-f", "pdf", "--blank-pages=1,,2"})
                                                << "--blank-pages: '' is not a page number";
        QTest::newRow("empty pdf name")
            << QStringList({"-f", "pdf", "-i", ""}) << "-i: the PDF's name must not be empty";
        QTest::newRow("unknown option") << QStringList({"-x"}) << "unknown option '-x'";
        QTest::newRow("unknown long option")
            << QStringList({"--dpi=300"}) << "unknown option '--dpi=300'";
        QTest::newRow("missing value") << QStringList({"-d"}) << "-d: missing value";
        // This can only be found once the document is open and its pages are counted. It still
        // counts as a usage error with code 2, and nothing is rendered, not even page 1.
        QTest::newRow("page beyond the document")
            << QStringList({"-p", "1,3"})
            << "-p: page 3 is outside the document, which has 2 pages";
        QTest::newRow("open range beyond the document")
            << QStringList({"-p", "5-"}) << "-p: page 5 is outside the document, which has 2 pages";
        QTest::newRow("page 0") << QStringList({"-p", "0"})
                                << "-p: page numbers start at 1 in page list '0'";
        // The message gives the item and then the whole list, which are the same text here because
        // the list has one item.
        QTest::newRow("backward range")
            << QStringList({"-p", "2-1"}) << "-p: '2-1' ends before it starts in page list '2-1'";
        QTest::newRow("prefix with a slash")
            << QStringList({"-i", "../p"}) << "-i: the prefix must not contain '/': '../p'";
        // FILE and OUTDIR are already given, so a further plain argument has no place to go.
        QTest::newRow("third file") << QStringList({"extra"}) << "unexpected argument 'extra'";
    }
    void usageError()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, reason);
        const QString input = m_dir.filePath(QStringLiteral("good.xps"));
        writeFile(input, twoPages());
        const RunResult run = runConverter(QStringList({input, m_out}) + options);
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.errLines,
                 kUsage + QStringList({"xps2img: " + reason,
                                       "Try 'xps2img --help' for more information."}));
        QCOMPARE(entries(m_out), QStringList());
    }

    // The longest name a file can have leaves no room for "-1.jpeg": refused
    // before the document is even read, so an unreadable one says the same.
    void baseNameTooLong()
    {
        // 251 letters and ".xps" are exactly 255 bytes, so the input can be created. With the 7
        // bytes of "-1.jpeg" the image's name would be 258.
        const QString base = QString(251, QChar(u'a'));
        const QString input = m_dir.filePath(base + ".xps");
        // Opened, this content would give exit code 3, so the 2 below shows that the name is
        // checked first.
        writeFile(input, "not an XPS package");
        const RunResult run = runConverter({input, m_out});
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.errLines,
                 kUsage +
                     QStringList({"xps2img: '" + input +
                                      "': the name is too long for the images' names: '" + base +
                                      "-1.jpeg' would be 258 bytes, and a file name "
                                      "can have at most 255",
                                  "Try 'xps2img --help' for more information."}));
        QCOMPARE(entries(m_out), QStringList());
    }

    void missingArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("reason");
        QTest::newRow("nothing") << QStringList() << "missing FILE and OUTDIR";
        QTest::newRow("only FILE") << QStringList({"a.xps"}) << "missing OUTDIR";
        // The 300 belongs to -d and must not be taken for FILE, so both arguments are still
        // reported missing.
        QTest::newRow("only options") << QStringList({"-d", "300"}) << "missing FILE and OUTDIR";
    }
    void missingArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        // None of the rows creates a file: missing arguments are reported without looking for
        // a.xps.
        const RunResult run = runConverter(args);
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.errLines,
                 kUsage + QStringList({"xps2img: " + reason,
                                       "Try 'xps2img --help' for more information."}));
    }

    // The window ends the converter with SIGTERM when the user closes it
    // during a batch, and with SIGKILL when it does not end within 3 s: either
    // way, OUTDIR holds only final names, each a whole image.
    void killedMidway_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("threads");
        QTest::newRow("SIGTERM, two threads") << int(SIGTERM) << "2";
        // "0" is a marker of this table: killedMidway leaves out -j for it, since the converter
        // refuses a thread count of 0.
        QTest::newRow("SIGINT, every core") << int(SIGINT) << "0";
        QTest::newRow("SIGKILL, one thread") << int(SIGKILL) << "1";
        QTest::newRow("SIGKILL, two threads") << int(SIGKILL) << "2";
        QTest::newRow("SIGKILL, every core") << int(SIGKILL) << "0";
    }
    void killedMidway()
    {
        QFETCH(int, signal);
        QFETCH(QString, threads);
        const QString input = m_dir.filePath(QStringLiteral("long.xps"));
        writeFile(input, slowDocument(40));
        QStringList args = {input, m_out, "-d", "300", "-i", "p"};
        if (threads != "0")
            args << "-j" << threads;
        // The process is started directly here because the signal has to be sent while the
        // converter is still running.
        QProcess process;
        process.start(converterPath(), args);
        QVERIFY(process.waitForStarted());
        // Wait until the first image is written: the others are in flight.
        QElapsedTimer timer;
        timer.start();
        // The wait ends at the first image, after 60 seconds or when the converter ends by itself.
        // The check after the loop tells the first case from the other two.
        while (entries(m_out).isEmpty() && timer.elapsed() < 60000 &&
               process.state() == QProcess::Running)
            QThread::usleep(500);
        QVERIFY(!entries(m_out).isEmpty());
        ::kill(pid_t(process.processId()), signal);
        // SIGKILL cannot be caught, so no cleanup can run in those rows. A half-written image must
        // therefore never have had a visible name.
        QVERIFY(process.waitForFinished(30000));
        // Ended by the signal itself, after its cleanup, as a shell loop
        // must see it to stop.
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        // Listed only after the process has ended, so no worker can still add a file between the
        // listing and the checks.
        const QStringList left = entries(m_out);
        // All 40 images would mean that the signal came too late and that the test had shown
        // nothing about an interrupted run.
        QVERIFY(left.size() < 40);
        const QRegularExpression finalName(QStringLiteral("^p([1-9]|[1-3][0-9]|40)\\.jpeg$"));
        for (const QString& name : left) {
            QVERIFY2(finalName.match(name).hasMatch(), qPrintable(name));
            const QImage image(m_out + "/" + name);
            // An image that does not load has an empty size and fails here. At 300 dpi, 3000
            // pixels correspond to pages of 960 units a side.
            QCOMPARE(image.size(), QSize(3000, 3000));
        }
    }
};

QTEST_GUILESS_MAIN(TestXps2imgErrors)
#include "tst_xps2img_errors.moc"
