// What a render process tells its supervisor, read back as the supervisor
// reads it; and the small sums of the supervisor's budget.
#include "render/Budget.h"
#include "render/Supervisor.h"
#include "report/RenderProtocol.h"

#include <QtTest>

#include <sched.h>
#include <unistd.h>

using xps2img::RenderMessage;
using Kind = xps2img::RenderMessage::Kind;

Q_DECLARE_METATYPE(RenderMessage)
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

RenderMessage message(Kind kind, int page, std::string text)
{
    RenderMessage m;
    m.kind = kind;
    m.page = page;
    m.text = std::move(text);
    return m;
}

std::string littleEndian32(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[size_t(i)] = char(value >> (8 * i) & 0xff);
    return bytes;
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
        opened.pages = {1, 2, 3, 119999};
        QTest::newRow("opened, with its pages") << opened;
        QTest::newRow("page started") << message(Kind::PageStarted, 2147483647, "");
        RenderMessage written = message(Kind::PageEnded, 3, "/out/p 3 é.jpeg");
        written.written = true;
        written.width = 2480;
        written.height = 3508;
        written.milliseconds = 1LL << 40;
        QTest::newRow("page written") << written;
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
            xps2img::RenderMessageReader reader;
            std::vector<RenderMessage> got;
            for (size_t at = 0; at < frame.size(); at += piece) {
                reader.feed(frame.data() + at, std::min(piece, frame.size() - at));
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
        const std::string good = xps2img::encodeMessage(message(Kind::Line, 1, "fine"));
        std::string unknownKind = good;
        unknownKind[4] = char(99);
        std::string zeroKind = good;
        zeroKind[4] = char(0);
        QTest::newRow("kind 99") << QByteArray::fromStdString(unknownKind);
        QTest::newRow("kind 0") << QByteArray::fromStdString(zeroKind);
        QTest::newRow("length 0") << QByteArray::fromStdString(littleEndian32(0) + "x");
        QTest::newRow("longer than any message")
            << QByteArray::fromStdString(littleEndian32(0x7fffffff) + "x");
        QTest::newRow("fields cut short")
            << QByteArray::fromStdString(littleEndian32(5) + std::string(5, '\1'));
        // A page list that claims more pages than the frame holds.
        RenderMessage opened = message(Kind::Opened, 0, "");
        opened.pages = {1};
        std::string claims = xps2img::encodeMessage(opened);
        claims[4 + 1 + 5 * 8] = char(0x7f);
        QTest::newRow("page count beyond the frame") << QByteArray::fromStdString(claims);
        RenderMessage page = message(Kind::PageStarted, 0, "");
        std::string wide = xps2img::encodeMessage(page);
        wide[4 + 1 + 7] = char(0x01); // the page number's top byte: beyond int
        QTest::newRow("page beyond int") << QByteArray::fromStdString(wide);
    }
    void garbage()
    {
        QFETCH(QByteArray, bytes);
        xps2img::RenderMessageReader reader;
        reader.feed(bytes.constData(), size_t(bytes.size()));
        const std::string after = xps2img::encodeMessage(message(Kind::Line, 1, "after"));
        reader.feed(after.data(), after.size());
        QVERIFY(!reader.next());
        QVERIFY(reader.broken());
        QVERIFY(!reader.next());
    }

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
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        xps2img::RenderReportPipe pipe(fds[1]);
        pipe.line(3, std::string(20000, 'a'));
        ::close(fds[1]);
        std::string bytes(65536, '\0');
        const ssize_t got = ::read(fds[0], bytes.data(), bytes.size());
        ::close(fds[0]);
        QVERIFY(got > 0);
        xps2img::RenderMessageReader reader;
        reader.feed(bytes.data(), size_t(got));
        const auto read = reader.next();
        QVERIFY(read);
        QCOMPARE(read->page, 3);
        QVERIFY(read->text.size() >= 4000 && read->text.size() < 20000);
        QVERIFY(read->text.find_first_not_of('a') == std::string::npos);
    }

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

    // What fits with -j1 fits by default: fewer threads when memory is short.
    void defaultThreads_data()
    {
        QTest::addColumn<int>("cpus");
        QTest::addColumn<qint64>("megabytes");
        QTest::addColumn<int>("threads");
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
        cpu_set_t before;
        QCOMPARE(::sched_getaffinity(0, sizeof before, &before), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &before)) {
                CPU_SET(cpu, &one);
                break;
            }
        QCOMPARE(::sched_setaffinity(0, sizeof one, &one), 0);
        const size_t cpus = xps2img::availableCpus();
        ::sched_setaffinity(0, sizeof before, &before);
        QCOMPARE(cpus, size_t(1));
    }
};

QTEST_GUILESS_MAIN(TestXps2imgProtocol)
#include "tst_xps2img_protocol.moc"
