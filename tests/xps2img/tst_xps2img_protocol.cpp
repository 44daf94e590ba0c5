// What a render process tells its supervisor, read back as the supervisor
// reads it; the words for each way a render process ends, and what a fault
// does to the document's pages; and the small sums of the supervisor's
// budget.
#include "render/Budget.h"
#include "render/DocumentReport.h"
#include "render/Spread.h"
#include "render/Supervisor.h"
#include "report/RenderProtocol.h"

#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using xps2img::RenderMessage;
using Kind = xps2img::RenderMessage::Kind;

// Qt's metatype system has to know a type before a test table can carry it in a column, as
// roundTrip_data does here. The macro belongs at global scope, so it stands before the unnamed
// namespace.
Q_DECLARE_METATYPE(RenderMessage)
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// Fills in only the three fields that most rows need. The tests set pages, written, width, height
// and milliseconds on the result where a row is about them.
RenderMessage message(Kind kind, int page, std::string text)
{
    RenderMessage m;
    m.kind = kind;
    m.page = page;
    m.text = std::move(text);
    return m;
}

// Builds the length word that opens a frame, low byte first: 5 becomes 05 00 00 00 and 0x7fffffff
// becomes ff ff ff 7f. The garbage rows use it to claim lengths that do not suit what follows.
std::string littleEndian32(uint32_t value)
{
    std::string bytes(4, '\0');
    // The shift binds tighter than the mask, so round i picks out bits 8*i to 8*i+7.
    for (int i = 0; i < 4; ++i)
        bytes[size_t(i)] = char(value >> (8 * i) & 0xff);
    return bytes;
}

// The wait status of a process that ends by signal, as the supervisor ends
// itself, or with exitCode when signal is 0.
int statusOfAnEnd(int exitCode, int signal)
{
    // A real child gives a real wait status, so the tests need not put the system's encoding of
    // exit codes and signals together by hand.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // SIGABRT and SIGSYS dump core by default; a limit of zero keeps the child from leaving a
        // core file behind.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // With signal 0 the child goes straight to _exit, which skips the exit handlers and stdio
        // buffers it inherited from the test by the fork.
        if (signal != 0)
            xps2img::dieBySignal(signal);
        ::_exit(exitCode);
    }
    // Waiting for this pid also reaps the child, so no zombie is left for later rows.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// The lines written into file, a temporary file.
QStringList linesOf(std::FILE* file)
{
    // The same stream was just written to. Flushing and rewinding are what make it legal to read
    // from it, and they put the reading at the first line.
    std::fflush(file);
    std::rewind(file);
    QByteArray text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, qsizetype(got));
    // Skipping empty parts drops the piece after the last newline, and makes an untouched file an
    // empty list, which is what rows that expect no output compare with. A blank line in the
    // report would go unnoticed.
    return QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts);
}

// Stands for what describeEnd would say. It is handed to fault() and also built into the expected
// lines, so both sides share one wording.
const QString kCrash = QStringLiteral("the renderer crashed (SIGSEGV)");

// Takes its argument by value, so the document's own list keeps its order.
std::vector<int> sorted(std::vector<int> pages)
{
    std::sort(pages.begin(), pages.end());
    return pages;
}

} // namespace

class TestXps2imgProtocol : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<RenderMessage>("sent");
        QTest::newRow("a line about page 7")
            << message(Kind::Line, 7, "warning: cannot load the font /Resources/a.odttf");
        QTest::newRow("a line about no file")
            << message(Kind::Line, xps2img::kNoFile, "xps2img: x");
        QTest::newRow("an empty line") << message(Kind::Line, 0, "");
        RenderMessage opened = message(Kind::Opened, 0, "");
        // The list varies in length from message to message, so this row checks that its count and
        // its entries both survive.
        opened.pages = {1, 2, 3, 119999};
        QTest::newRow("opened, with its pages") << opened;
        // The largest 32-bit int, the upper end of what a page number may be; the garbage rows
        // test a number beyond it.
        QTest::newRow("page started") << message(Kind::PageStarted, 2147483647, "");
        RenderMessage written = message(Kind::PageEnded, 3, "/out/p 3 é.jpeg");
        written.written = true;
        written.width = 2480;
        written.height = 3508;
        // 2^40 does not fit in 32 bits, so a duration narrowed on the way would come back
        // different.
        written.milliseconds = 1LL << 40;
        QTest::newRow("page written") << written;
        // The explicit length of 8 keeps the NUL and the four letters after it; built from the
        // bare literal, the string would stop at "bad".
        QTest::newRow("page failed, with a NUL in the text")
            << message(Kind::PageEnded, 4, std::string("bad\0text", 8));
        QTest::newRow("document failed") << message(Kind::DocumentFailed, 0, "no pages");
    }
    void roundTrip()
    {
        QFETCH(RenderMessage, sent);
        const std::string frame = xps2img::encodeMessage(sent);
        // Whole, and fed a byte at a time as a pipe may hand it over.
        for (size_t piece : {frame.size(), size_t(1)}) {
            // A new reader for each piece size, so nothing buffered in the first pass can help the
            // second.
            xps2img::RenderMessageReader reader;
            std::vector<RenderMessage> got;
            for (size_t at = 0; at < frame.size(); at += piece) {
                reader.feed(frame.data() + at, std::min(piece, frame.size() - at));
                // Drained after each feed, so a message handed out before its last byte, or handed
                // out twice, would show up in the count below.
                while (auto next = reader.next())
                    got.push_back(*next);
            }
            QVERIFY(!reader.broken());
            QVERIFY(!reader.partial());
            QCOMPARE(got.size(), size_t(1));
            QVERIFY(got.front() == sent);
        }
    }

    // The frames a crashed or hostile process may write: each is taken for
    // garbage, and nothing after it is read.
    void garbage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // A frame is a four-byte length, then the kind at index 4, then the fields. The rows below
        // spoil one part of a sound frame or write a false length, so each has a single reason to
        // be refused.
        const std::string good = xps2img::encodeMessage(message(Kind::Line, 1, "fine"));
        std::string unknownKind = good;
        unknownKind[4] = char(99);
        std::string zeroKind = good;
        zeroKind[4] = char(0);
        QTest::newRow("kind 99") << QByteArray::fromStdString(unknownKind);
        QTest::newRow("kind 0") << QByteArray::fromStdString(zeroKind);
        QTest::newRow("length 0") << QByteArray::fromStdString(littleEndian32(0) + "x");
        // The claim alone must condemn the frame. A reader that waited for the two gigabytes to
        // arrive would look merely partial, not broken.
        QTest::newRow("longer than any message")
            << QByteArray::fromStdString(littleEndian32(0x7fffffff) + "x");
        // The length is honest, since five bytes do follow. After the kind only four are left, too
        // few for the eight-byte page number.
        QTest::newRow("fields cut short")
            << QByteArray::fromStdString(littleEndian32(5) + std::string(5, '\1'));
        // A page list that claims more pages than the frame holds.
        RenderMessage opened = message(Kind::Opened, 0, "");
        opened.pages = {1};
        std::string claims = xps2img::encodeMessage(opened);
        // Index 45: four bytes of length, one of kind and five fields of eight bytes lie before
        // the page count. Writing 127 there claims far more than the one page the frame carries.
        claims[4 + 1 + 5 * 8] = char(0x7f);
        QTest::newRow("page count beyond the frame") << QByteArray::fromStdString(claims);
        RenderMessage page = message(Kind::PageStarted, 0, "");
        std::string wide = xps2img::encodeMessage(page);
        // Index 12 is the last of the eight bytes that hold the page number, low byte first.
        // Setting it to 1 turns page 0 into 2^56.
        wide[4 + 1 + 7] = char(0x01); // the page number's top byte: beyond int
        QTest::newRow("page beyond int") << QByteArray::fromStdString(wide);
    }
    void garbage()
    {
        QFETCH(QByteArray, bytes);
        xps2img::RenderMessageReader reader;
        reader.feed(bytes.constData(), size_t(bytes.size()));
        // A sound frame follows the bad one, so the test would catch a reader that skips the
        // damage and picks up again.
        const std::string after = xps2img::encodeMessage(message(Kind::Line, 1, "after"));
        reader.feed(after.data(), after.size());
        QVERIFY(!reader.next());
        QVERIFY(reader.broken());
        // Asked a second time, because being broken must last: the first refusal must not clear
        // the way to the frame behind it.
        QVERIFY(!reader.next());
    }

    // One byte short is no garbage: the reader has to call it partial and not broken. The row "a
    // report cut off" in endWords_data feeds a reader that ends in the same state.
    void cutOff()
    {
        const std::string frame = xps2img::encodeMessage(message(Kind::Line, 1, "cut"));
        xps2img::RenderMessageReader reader;
        reader.feed(frame.data(), frame.size() - 1);
        QVERIFY(!reader.next());
        QVERIFY(!reader.broken());
        QVERIFY(reader.partial());
    }

    // A text longer than a person reads is cut, on the stack, not refused.
    void longLineIsCut()
    {
        // Writer and reader are the same thread here, so the message has to fit in the pipe's
        // buffer; an uncut write larger than that would block for good.
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        xps2img::RenderReportPipe pipe(fds[1]);
        pipe.line(3, std::string(20000, 'a'));
        ::close(fds[1]);
        // The write end is closed by now, so if nothing was sent the read returns 0 and the check
        // on got fails, where an open end would leave the test hanging.
        std::string bytes(65536, '\0');
        const ssize_t got = ::read(fds[0], bytes.data(), bytes.size());
        ::close(fds[0]);
        QVERIFY(got > 0);
        xps2img::RenderMessageReader reader;
        reader.feed(bytes.data(), size_t(got));
        const auto read = reader.next();
        QVERIFY(read);
        QCOMPARE(read->page, 3);
        // The bounds are loose on purpose: enough text must survive to be useful and some must be
        // gone, but the exact limit may change without touching this test.
        QVERIFY(read->text.size() >= 4000 && read->text.size() < 20000);
        QVERIFY(read->text.find_first_not_of('a') == std::string::npos);
    }

    // A file's bytes come whole and in order, in frames a reader takes,
    // however they are cut into pieces and however many there are.
    void fileBytesWhole_data()
    {
        QTest::addColumn<std::vector<size_t>>("pieces");
        QTest::newRow("one piece") << std::vector<size_t>{1000};
        QTest::newRow("empty pieces among them") << std::vector<size_t>{0, 10, 0, 0, 5, 0};
        QTest::newRow("more than a frame holds") << std::vector<size_t>{9u << 20, 3};
        QTest::newRow("more pieces than a frame takes") << std::vector<size_t>(200, 7);
    }
    void fileBytesWhole()
    {
        QFETCH(std::vector<size_t>, pieces);
        std::string whole;
        for (size_t size : pieces)
            for (size_t i = 0; i < size; ++i)
                whole += static_cast<char>('a' + (whole.size() * 7) % 26);
        std::vector<std::span<const unsigned char>> spans;
        size_t at = 0;
        for (size_t size : pieces) {
            spans.emplace_back(reinterpret_cast<const unsigned char*>(whole.data()) + at, size);
            at += size;
        }
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        std::string received;
        std::thread reader([&] {
            char buffer[65536];
            for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
                received.append(buffer, size_t(got));
        });
        xps2img::RenderReportPipe pipe(fds[1]);
        const bool sent = pipe.sendBytes(7, spans);
        pipe.line(7, "after");
        ::close(fds[1]);
        reader.join();
        ::close(fds[0]);
        QVERIFY(sent);
        // Read as the supervisor reads: a piece at a time, and the bytes that
        // follow a frame's head taken from the stream by the caller.
        xps2img::RenderMessageReader frames;
        std::string bytes;
        std::vector<xps2img::RenderMessage> others;
        for (size_t readTo = 0; readTo < received.size();) {
            const size_t piece = std::min<size_t>(4096, received.size() - readTo);
            frames.feed(received.data() + readTo, piece);
            readTo += piece;
            while (std::optional<xps2img::RenderMessage> message = frames.next()) {
                if (message->kind != xps2img::RenderMessage::Kind::OutputBytes) {
                    others.push_back(*message);
                    continue;
                }
                QCOMPARE(message->page, 7);
                bytes += message->bytes;
                QVERIFY(message->following <= received.size() - readTo);
                bytes += received.substr(readTo, message->following);
                readTo += message->following;
            }
        }
        QVERIFY(!frames.partial());
        QCOMPARE(others.size(), size_t(1));
        QCOMPARE(others[0].text, std::string("after"));
        QVERIFY(bytes == whole);
    }

    // Neighbouring numbers join into a run, even just two of them: 1, 2, 4 gives "1-2,4". The rows
    // list their pages in ascending order.
    void pageList_data()
    {
        QTest::addColumn<std::vector<int>>("pages");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << std::vector<int>{} << "";
        QTest::newRow("one") << std::vector<int>{7} << "7";
        QTest::newRow("a run") << std::vector<int>{1, 2, 3} << "1-3";
        QTest::newRow("runs and single pages")
            << std::vector<int>{1, 2, 4, 6, 7, 8, 10} << "1-2,4,6-8,10";
    }
    void pageList()
    {
        QFETCH(std::vector<int>, pages);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(xps2img::pageListText(pages)), text);
    }

    // Each way a render process can end, in the words of its page's line;
    // nothing for an end of its own with an exit code of ours.
    void endWords_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("stop"); // Child::Stop
        QTest::addColumn<QByteArray>("leftOver");
        QTest::addColumn<QString>("words");
        const int timeout = int(xps2img::Child::Stop::Timeout);
        const int garbled = int(xps2img::Child::Stop::Garbled);
        QTest::newRow("done") << 0 << 0 << 0 << QByteArray() << "";
        QTest::newRow("pages failed: told by itself") << 1 << 0 << 0 << QByteArray() << "";
        QTest::newRow("output failed: told by itself") << 4 << 0 << 0 << QByteArray() << "";
        QTest::newRow("out of memory outside MuPDF")
            << 70 << 0 << 0 << QByteArray() << "over the memory budget of 512 MB";
        QTest::newRow("an exit code not ours")
            << 99 << 0 << 0 << QByteArray() << "the renderer ended unexpectedly (exit code 99)";
        QTest::newRow("a report cut off") << 0 << 0 << 0 << QByteArray("\x05\x00", 2)
                                          << "the renderer ended unexpectedly (exit code 0)";
        QTest::newRow("aborted") << 0 << SIGABRT << 0 << QByteArray()
                                 << "the renderer crashed (SIGABRT)";
        // Not by the supervisor, which asks first: by the OOM killer or a person.
        QTest::newRow("killed") << 0 << SIGKILL << 0 << QByteArray()
                                << "the renderer was killed from outside (SIGKILL)";
        QTest::newRow("a signal without a name")
            << 0 << SIGRTMIN + 1 << 0 << QByteArray()
            << QStringLiteral("the renderer crashed (signal %1)").arg(SIGRTMIN + 1);
        QTest::newRow("the sandbox's filter") << 0 << SIGSYS << 0 << QByteArray()
                                              << "the renderer was stopped by its sandbox (SIGSYS)";
        QTest::newRow("stopped for its time, whatever its end")
            << 0 << SIGKILL << timeout << QByteArray() << "stopped after 120 s";
        QTest::newRow("stopped for a garbled report")
            << 0 << SIGTERM << garbled << QByteArray()
            << "the renderer sent a report that cannot be read";
    }
    void endWords()
    {
        QFETCH(int, exitCode);
        QFETCH(int, signal);
        QFETCH(int, stop);
        QFETCH(QByteArray, leftOver);
        QFETCH(QString, words);
        xps2img::Child child;
        child.memory = size_t{512} << 20;
        child.status = statusOfAnEnd(exitCode, signal);
        child.reader.feed(leftOver.constData(), size_t(leftOver.size()));
        const auto how = xps2img::Child::Stop(stop);
        QCOMPARE(QString::fromStdString(xps2img::describeEnd(child, how, 120)), words);
    }

    // A render process died of a crash while the document had pages 1 to 5
    // and page 1 was written: what it was on fails, or is tried again alone
    // when the culprit is not known, and what it never started goes to a
    // fresh process. -f pdf writes the whole file again instead, with the
    // pages that failed blank.
    void fault_data()
    {
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<std::vector<int>>("assigned"); // one page: a process of its own
        QTest::addColumn<std::vector<int>>("inFlight");
        QTest::addColumn<int>("overdue");           // failed for its time, or 0
        QTest::addColumn<std::vector<int>>("late"); // out of time after it
        QTest::addColumn<bool>("endedAPage");       // this process wrote page 1
        QTest::addColumn<int>("fruitless");         // processes before that ended none
        QTest::addColumn<QStringList>("told");
        QTest::addColumn<int>("worst");
        QTest::addColumn<std::vector<int>>("isolated");
        QTest::addColumn<std::vector<int>>("retry");
        QTest::addColumn<std::vector<int>>("blank");
        QTest::addColumn<bool>("again");
        using Pages = std::vector<int>;
        const auto page = [](int number) {
            return QStringLiteral("xps2img: a.xps: page %1: %2").arg(number).arg(kCrash);
        };
        QTest::newRow("one page in flight: it fails")
            << true << false << Pages{} << Pages{2} << 0 << Pages{} << true << 0
            << QStringList{page(2)} << 1 << Pages{} << Pages{3, 4, 5} << Pages{} << false;
        QTest::newRow("two in flight: each tried again alone")
            << true << false << Pages{} << Pages{2, 3} << 0 << Pages{} << true << 0 << QStringList{}
            << 0 << Pages{2, 3} << Pages{4, 5} << Pages{} << false;
        QTest::newRow("alone: it is the culprit")
            << true << false << Pages{3} << Pages{3} << 0 << Pages{} << true << 0
            << QStringList{page(3)} << 1 << Pages{} << Pages{} << Pages{} << false;
        QTest::newRow("stopped for its time: the others tried again")
            << true << false << Pages{} << Pages{2, 3} << 2 << Pages{} << true << 0 << QStringList{}
            << 0 << Pages{} << Pages{3, 4, 5} << Pages{} << false;
        QTest::newRow("late behind the stuck one: tried again alone")
            << true << false << Pages{} << Pages{2, 3, 4} << 2 << Pages{3} << true << 0
            << QStringList{} << 0 << Pages{3} << Pages{4, 5} << Pages{} << false;
        QTest::newRow("the first to end no page: tried again")
            << true << false << Pages{} << Pages{} << 0 << Pages{} << false << 0 << QStringList{}
            << 0 << Pages{} << Pages{2, 3, 4, 5} << Pages{} << false;
        QTest::newRow("the second in a row to end no page: the rest fail")
            << true << false << Pages{} << Pages{} << 0 << Pages{} << false << 1
            << QStringList{page(2), page(3), page(4), page(5)} << 1 << Pages{} << Pages{} << Pages{}
            << false;
        QTest::newRow("-f pdf: the page blank in the file written again")
            << true << true << Pages{} << Pages{3} << 0 << Pages{} << true << 0
            << QStringList{page(3)} << 1 << Pages{} << Pages{} << Pages{3} << true;
        QTest::newRow("-f pdf, stopped for its time: the stuck page blank too")
            << true << true << Pages{} << Pages{2, 3} << 2 << Pages{} << true << 0
            << QStringList{page(3)} << 1 << Pages{} << Pages{} << Pages{2, 3} << true;
        QTest::newRow("-f pdf, twice without a page: the document fails")
            << true << true << Pages{} << Pages{} << 0 << Pages{} << false << 1
            << QStringList{"xps2img: a.xps: cannot write the PDF: " + kCrash} << 3 << Pages{}
            << Pages{} << Pages{} << false;
        QTest::newRow("not open yet: the document fails")
            << false << false << Pages{} << Pages{} << 0 << Pages{} << false << 0
            << QStringList{"xps2img: a.xps: cannot open the document: " + kCrash} << 3 << Pages{}
            << Pages{} << Pages{} << false;
    }
    void fault()
    {
        QFETCH(bool, opened);
        QFETCH(bool, pdf);
        QFETCH(std::vector<int>, assigned);
        QFETCH(std::vector<int>, inFlight);
        QFETCH(int, overdue);
        QFETCH(std::vector<int>, late);
        QFETCH(bool, endedAPage);
        QFETCH(int, fruitless);
        QFETCH(QStringList, told);
        QFETCH(int, worst);
        QFETCH(std::vector<int>, isolated);
        QFETCH(std::vector<int>, retry);
        QFETCH(std::vector<int>, blank);
        QFETCH(bool, again);
        xps2img::SupervisedDocument document;
        document.input = "a.xps";
        document.log = std::make_unique<xps2img::DocumentLog>(document.input, nullptr);
        document.opened = opened;
        if (opened)
            document.pages = {1, 2, 3, 4, 5};
        document.ended = {1};
        document.fruitless = fruitless;
        xps2img::Child child;
        child.assigned = assigned;
        child.alone = assigned.size() == 1;
        child.endedAPage = endedAPage;
        for (int number : inFlight)
            child.inFlight[number] = std::chrono::steady_clock::now();
        if (overdue > 0) {
            child.overdue = overdue;
            child.stop = xps2img::Child::Stop::Timeout;
            document.ended.insert(overdue);
        }
        child.late.insert(late.begin(), late.end());
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
        QVERIFY(file);
        xps2img::Reporter reporter(file.get());
        const std::optional<xps2img::OutputDir> noOutdir;
        xps2img::DocumentReport report(reporter, pdf ? xps2img::Format::Pdf : xps2img::Format::Jpeg,
                                       noOutdir);
        report.fault(child, document, kCrash.toStdString());
        QCOMPARE(linesOf(file.get()), told);
        QCOMPARE(document.worst, worst);
        QCOMPARE(sorted(document.isolated), isolated);
        QCOMPARE(document.retry, retry);
        QCOMPARE(document.blank, blank);
        QCOMPARE(document.again, again);
    }

    // The text is a quota and a period, and their quotient is rounded up: 150000 / 100000 is 1.5
    // and gives 2, 10000 / 100000 is 0.1 and gives 1. A result of 0 means no bound, also for text
    // that cannot be read and for a period of 0, which must not be divided by.
    void cgroupQuota_data()
    {
        QTest::addColumn<QString>("cpuMax");
        QTest::addColumn<int>("cpus");
        QTest::newRow("no bound") << "max 100000\n" << 0;
        QTest::newRow("two CPUs") << "200000 100000\n" << 2;
        QTest::newRow("one and a half: two") << "150000 100000\n" << 2;
        QTest::newRow("a tenth: one") << "10000 100000" << 1;
        QTest::newRow("garbage") << "lots" << 0;
        QTest::newRow("no period") << "100000 0" << 0;
    }
    void cgroupQuota()
    {
        QFETCH(QString, cpuMax);
        QFETCH(int, cpus);
        QCOMPARE(int(xps2img::cpusOfQuota(cpuMax.toStdString())), cpus);
    }

    // A quota anywhere above the process's group holds it, as the kernel
    // holds a group to every ancestor's cpu.max: the smallest one counts.
    void cgroupQuotaOfParents_data()
    {
        QTest::addColumn<QStringList>("limits"); // "group=cpu.max", the root as ""
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("cpus");
        QTest::newRow("none") << QStringList({"=max 100000", "/a=max 100000"}) << "/a/b" << 0;
        QTest::newRow("the leaf's") << QStringList({"/a/b=200000 100000"}) << "/a/b" << 2;
        QTest::newRow("a parent's, the leaf unbound")
            << QStringList({"/a=300000 100000", "/a/b=max 100000"}) << "/a/b" << 3;
        QTest::newRow("the smaller of two")
            << QStringList({"/a=100000 100000", "/a/b=400000 100000"}) << "/a/b" << 1;
        QTest::newRow("the root's") << QStringList({"=200000 100000"}) << "/a" << 2;
        QTest::newRow("a group without the file")
            << QStringList({"/a=500000 100000"}) << "/a/b/c" << 5;
    }
    void cgroupQuotaOfParents()
    {
        QFETCH(QStringList, limits);
        QFETCH(QString, group);
        QFETCH(int, cpus);
        QTemporaryDir mount;
        QVERIFY(QDir().mkpath(mount.path() + group));
        for (const QString& limit : limits) {
            const QString folder = mount.path() + limit.section('=', 0, 0);
            QFile file(folder + "/cpu.max");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(limit.section('=', 1).toUtf8() + "\n");
        }
        QCOMPARE(int(xps2img::cgroupCpus(mount.path().toStdString(), group.toStdString())), cpus);
    }

    // What fits with -j1 fits by default: fewer threads when memory is short.
    void defaultThreads_data()
    {
        QTest::addColumn<int>("cpus");
        QTest::addColumn<qint64>("megabytes");
        QTest::addColumn<int>("threads");
        // 12 << 10 is 12288 MB, enough for the CPU count to decide. In the next two rows memory
        // decides: 512 MB allows 4 threads, and 150 MB still allows 1.
        QTest::newRow("plenty of memory") << 15 << qint64(12 << 10) << 15;
        QTest::newRow("ulimit -v 200 MB") << 15 << qint64(150) << 1;
        QTest::newRow("--memory-limit 512") << 15 << qint64(512) << 4;
        QTest::newRow("one CPU") << 1 << qint64(12 << 10) << 1;
    }
    void defaultThreads()
    {
        QFETCH(int, cpus);
        QFETCH(qint64, megabytes);
        QFETCH(int, threads);
        QCOMPARE(xps2img::defaultThreads(size_t(cpus), size_t(megabytes) << 20), threads);
    }

    // taskset -c 0: one CPU, whatever the machine has.
    void affinity()
    {
        // Kept to be put back, since the mask belongs to the thread that also runs the other
        // tests.
        cpu_set_t before;
        QCOMPARE(::sched_getaffinity(0, sizeof before, &before), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        // Takes the first CPU this thread may already use. CPU 0 can be outside the allowed set,
        // in a container for instance, and asking for it alone would then fail.
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &before)) {
                CPU_SET(cpu, &one);
                break;
            }
        QCOMPARE(::sched_setaffinity(0, sizeof one, &one), 0);
        // Stored first and compared only after the old mask is back: a failing QCOMPARE returns at
        // once and would leave the thread pinned to one CPU.
        const size_t cpus = xps2img::availableCpus();
        ::sched_setaffinity(0, sizeof before, &before);
        QCOMPARE(cpus, size_t(1));
    }
};

// Runs with a QCoreApplication, so no display is needed. The class is defined in this source file,
// which is why its moc output is included after it.
QTEST_GUILESS_MAIN(TestXps2imgProtocol)
#include "tst_xps2img_protocol.moc"
