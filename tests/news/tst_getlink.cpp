// The news thread against a local HTTP server and a local proxy: each answer a
// server can give (success, errors, redirects, empty, oversized, silent), the
// proxy hand-over and the shutdown. One server fixture serves every table, so
// the file runs past 400 lines rather than splitting the thread's tests apart.
#include "CannedHttpServer.h"
#include "FeedWalk.h"
#include "TGetLink.h"

#include <QtTest>

#include <memory>

using lumenfold::news::FallbackLinks;
using lumenfold::news::LinkTable;
using lumenfold::news::NamedProxy;
using lumenfold::news::ProxyInfo;
using lumenfold::news::TGetLink;

namespace {

// Stands in for the window: takes the hand-over through a queued connection,
// as ApplyLinks does.
class Receiver : public QObject {
    Q_OBJECT

public:
    // One table for each delivered signal. The queued connection runs the slot on the test's own
    // thread, so the tests read this list without a lock.
    QList<LinkTable> handOvers;

public slots:
    void applyLinks(const LinkTable& links)
    {
        handOvers.append(links);
        emit applied();
    }

signals:
    void applied();
};

// Once the thread has ended, whatever it handed over is already queued for
// the receiver: delivering every posted event shows it, with no wait for it.
#define EXPECT_NO_HAND_OVER(receiver)                                                              \
    do {                                                                                           \
        QCoreApplication::sendPostedEvents();                                                      \
        QCOMPARE((receiver).handOvers.size(), 0);                                                  \
    } while (false)

// Replaces the system's proxy lookup with a fixed answer, so the result does not depend on the
// machine. The info is captured by value because the returned function outlives this call.
TGetLink::ProxyLookup fixedProxy(ProxyInfo info)
{
    return [info](const QUrl&) { return info; };
}

// With this answer the tests expect the request to go straight to the server.
const ProxyInfo Direct{1, QString()};

// The first title is written as UTF-8 bytes, so a wrong decoding shows up as a mismatch with
// feedLinks(). The two functions must be changed together.
QByteArray feed()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\"><channel>"
           "<title>Lumenfold</title>"
           "<item><title>\xE6\x96\xB0\xE7\x89\x88\xE6\x9C\xAC</title>"
           "<link>http://lumenfold.example/news/1.html</link></item>"
           "<item><title>Two</title><link>http://lumenfold.example/news/2.html</link></item>"
           "</channel></rss>";
}

// Only two entries are set. The others stay empty, as for a feed with fewer than ten items.
LinkTable feedLinks()
{
    LinkTable links;
    links[0] = QStringLiteral("<a href=\"http://lumenfold.example/news/1.html\">新版本</a>");
    links[1] = QStringLiteral("<a href=\"http://lumenfold.example/news/2.html\">Two</a>");
    return links;
}

// A valid feed padded with a comment to exactly `size` bytes.
QByteArray paddedFeed(qsizetype size)
{
    // This must be the exact end of feed(), since its length is what chop() removes below.
    const QByteArray end = "</channel></rss>";
    QByteArray head = feed();
    head.chop(end.size());
    // The comment opens inside the channel, after the second item, so it is a sibling of the items
    // and adds nothing to them.
    head += "<!--";
    const QByteArray tail = "-->" + end;
    // The filler "x" cannot close the comment early. The markers "<!--" and "-->" add seven bytes,
    // so size must be at least the length of feed() plus 7 for the result to have exactly that
    // size.
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

// Sends the body in pieces of 100 bytes, each after its size in hexadecimal: 250 bytes become
// chunks headed 64, 64 and 32. No total length is announced, so the receiver learns the size only
// as it reads.
QByteArray chunked(const QByteArray& body)
{
    QByteArray out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (qsizetype at = 0; at < body.size(); at += 100) {
        const QByteArray piece = body.mid(at, 100);
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    // A chunk of size zero marks the end of the body.
    return out + "0\r\n\r\n";
}

enum class Outcome { Feed, Fallback };

} // namespace

// Lets the enum travel through the data table as a column type. The macro specialises a template,
// so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Outcome)

class TestGetLink : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void paddedFeedIsTheFeed();
    void answers_data();
    void answers();
    void announcedOversizeIsRefusedAtOnce();
    void requestIsOnePlainGet();
    void redirectIsNotFollowed();
    void unreachableServerFallsBack();
    void proxyPortErrorHandsNothingOver_data();
    void proxyPortErrorHandsNothingOver();
    void unusableProxyPortFallsBack();
    void requestGoesThroughTheProxy();
    void requestGoesThroughTheEnvironmentProxy();
    void environmentProxyWithoutPortHandsNothingOver();
    void silentServerKeepsWaitingUntilShutdown();
    void destroyingAWaitingThreadIsSafe();
    void shutdownWaitsForASlowThreadPastTheProxyLookup();
    void shutdownDuringProxyLookupDetaches();
    void shutdownOfAThreadNeverStarted();

private:
    // Runs the thread to its end; the hand-overs it made are in receiver.
    void runToEnd(TGetLink& thread, Receiver& receiver);
};

// Runs once before the other tests. Proxy variables set on the machine would otherwise reach the
// tests that use the system's own lookup, which set http_proxy themselves.
void TestGetLink::initTestCase()
{
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                             "NO_PROXY", "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP"})
        qunsetenv(name);
}

void TestGetLink::runToEnd(TGetLink& thread, Receiver& receiver)
{
    // Connected before start(), so that no signal can be missed. The thread emits from outside the
    // test's thread, and the queued connection brings the table over to it.
    connect(&thread, &TGetLink::linksFetched, &receiver, &Receiver::applyLinks,
            Qt::QueuedConnection);
    thread.start();
    // This has to keep the event loop running while it waits. The server lives on the test's
    // thread, so a blocking wait() here would leave the request unanswered.
    QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), 20000);
    // Deliver a hand-over that is still queued.
    QCoreApplication::processEvents();
    // Leaves time for a second, unwanted hand-over to arrive, so that a count of 0 or 1 afterwards
    // means something.
    QTest::qWait(50);
}

void TestGetLink::paddedFeedIsTheFeed()
{
    // The size rows below rely on the padding leaving the feed's links intact.
    const QByteArray body = paddedFeed(TGetLink::MaxBodyBytes);
    QCOMPARE(body.size(), TGetLink::MaxBodyBytes);
    // A failed walk holds no table and compares unequal, so it fails here as well.
    QVERIFY(lumenfold::news::walkFeed(body) == feedLinks());
}

void TestGetLink::answers_data()
{
    QTest::addColumn<QByteArray>("response");
    // Fallback means that the built-in links are handed over in place of the feed's.
    QTest::addColumn<Outcome>("outcome");

    using S = CannedHttpServer;
    const qsizetype limit = TGetLink::MaxBodyBytes;
    QTest::newRow("200 with a feed") << S::response("200 OK", feed()) << Outcome::Feed;
    // Success is not tied to the code 200 alone.
    QTest::newRow("203 is a success too")
        << S::response("203 Non-Authoritative Information", feed()) << Outcome::Feed;
    // Without a length, only the closing of the connection marks the end of the body.
    QTest::newRow("feed without a length, to the close")
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + feed()) << Outcome::Feed;
    QTest::newRow("chunked feed") << chunked(feed()) << Outcome::Feed;
    // The helper already writes a Content-Type, so this answer carries two. Neither may change the
    // reading: as ISO-8859-1 the first title would no longer match.
    QTest::newRow("charset header is ignored")
        << S::response("200 OK", feed(), "Content-Type: text/xml; charset=ISO-8859-1\r\n")
        << Outcome::Feed;
    // The status decides before the body does: the same feed that is accepted with 200 is not used
    // here.
    QTest::newRow("404 with a feed body")
        << S::response("404 Not Found", feed()) << Outcome::Fallback;
    QTest::newRow("500") << S::response("500 Internal Server Error", "oops") << Outcome::Fallback;
    // A challenge for credentials ends like other errors, and the feed in its body is not used.
    QTest::newRow("401") << S::response("401 Unauthorized", feed(),
                                        "WWW-Authenticate: Basic realm=\"x\"\r\n")
                         << Outcome::Fallback;
    QTest::newRow("200 with an empty body") << S::response("200 OK", "") << Outcome::Fallback;
    // The transfer succeeds, but an item with one child makes walkFeed fail, and that also leads
    // to the built-in links.
    QTest::newRow("200 with an item short of a link")
        << S::response("200 OK", "<rss><channel><item><title>T</title></item></channel></rss>")
        << Outcome::Fallback;
    QTest::newRow("not HTTP at all") << QByteArray("hello\r\n\r\n") << Outcome::Fallback;
    // The limit itself is still accepted. One byte more, in the three rows after this, is refused.
    QTest::newRow("body of exactly 4 MiB")
        << S::response("200 OK", paddedFeed(limit)) << Outcome::Feed;
    QTest::newRow("body over 4 MiB, announced")
        << S::response("200 OK", paddedFeed(limit + 1)) << Outcome::Fallback;
    // With no length in the headers, only counting the bytes as they arrive can show the excess.
    QTest::newRow("body over 4 MiB, not announced")
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + paddedFeed(limit + 1))
        << Outcome::Fallback;
    QTest::newRow("body over 4 MiB, chunked")
        << chunked(paddedFeed(limit + 1)) << Outcome::Fallback;
}

void TestGetLink::answers()
{
    QFETCH(QByteArray, response);
    QFETCH(Outcome, outcome);

    // The server must be listening before the thread is built, because the address contains the
    // port the system gave it.
    CannedHttpServer server(response);
    Receiver receiver;
    TGetLink thread(QUrl(server.url()), fixedProxy(Direct));
    runToEnd(thread, receiver);

    // Qt itself sends the request again when a connection closes without any
    // answer, so "not HTTP at all" may count more than one.
    QVERIFY(!server.requests().isEmpty());
    // Both outcomes come as exactly one hand-over through the same signal, so a receiver can tell
    // them apart only by the content.
    QCOMPARE(receiver.handOvers.size(), 1);
    QCOMPARE(receiver.handOvers.front(), outcome == Outcome::Feed ? feedLinks() : FallbackLinks());
}

void TestGetLink::announcedOversizeIsRefusedAtOnce()
{
    // The server announces more than 4 MiB and then sends nothing more: only
    // the announced length can end the wait.
    CannedHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: " +
                            QByteArray::number(TGetLink::MaxBodyBytes + 1) + "\r\n\r\n" + feed());
    // Closing the connection would also end the wait, and then the test could not show that the
    // announced length was enough.
    server.setKeepOpen(true);
    Receiver receiver;
    TGetLink thread(QUrl(server.url()), fixedProxy(Direct));
    runToEnd(thread, receiver);

    QCOMPARE(receiver.handOvers.size(), 1);
    QCOMPARE(receiver.handOvers.front(), FallbackLinks());
}

void TestGetLink::requestIsOnePlainGet()
{
    CannedHttpServer server(CannedHttpServer::response("200 OK", feed()));
    Receiver receiver;
    TGetLink thread(QUrl(server.url()), fixedProxy(Direct));
    runToEnd(thread, receiver);

    QCOMPARE(server.requests().size(), 1);
    // The lines end in CR LF, so splitting at LF leaves a CR that trimmed() removes.
    const QList<QByteArray> lines = server.requests().front().split('\n');
    QCOMPARE(lines.front().trimmed(), QByteArray("GET /rss.php HTTP/1.1"));
    // The stored head lacks its final line break, so this match also needs another header after
    // Host.
    QVERIFY(server.requests().front().contains(
        "\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n"));
    QVERIFY(!server.requests().front().contains("Content-Length"));
    QCOMPARE(receiver.handOvers.size(), 1);
}

void TestGetLink::redirectIsNotFollowed()
{
    // The target offers a good feed, so a followed redirect would show twice: as a connection here
    // and as the feed's links in the receiver.
    CannedHttpServer target(CannedHttpServer::response("200 OK", feed()));
    CannedHttpServer server(CannedHttpServer::response(
        "301 Moved Permanently", "", "Location: " + target.url().toUtf8() + "\r\n"));
    Receiver receiver;
    TGetLink thread(QUrl(server.url()), fixedProxy(Direct));
    runToEnd(thread, receiver);

    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(target.connections(), 0);
    QCOMPARE(receiver.handOvers.size(), 1);
    QCOMPARE(receiver.handOvers.front(), FallbackLinks());
}

void TestGetLink::unreachableServerFallsBack()
{
    quint16 closedPort = 0;
    {
        // The probe obtains a free port from the system and gives it back at the end of the block,
        // so that nothing is expected to listen there when the thread connects.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    Receiver receiver;
    TGetLink thread(QUrl(QStringLiteral("http://127.0.0.1:%1/rss.php").arg(closedPort)),
                    fixedProxy(Direct));
    runToEnd(thread, receiver);

    QCOMPARE(receiver.handOvers.size(), 1);
    QCOMPARE(receiver.handOvers.front(), FallbackLinks());
}

void TestGetLink::proxyPortErrorHandsNothingOver_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::newRow("host without a port") << "127.0.0.1";
    QTest::newRow("empty port") << "127.0.0.1:";
    QTest::newRow("per-protocol list") << "http=127.0.0.1:1;https=127.0.0.1:2";
}

void TestGetLink::proxyPortErrorHandsNothingOver()
{
    QFETCH(QString, proxy);

    CannedHttpServer server(CannedHttpServer::response("200 OK", feed()));
    Receiver receiver;
    TGetLink thread(QUrl(server.url()), fixedProxy(ProxyInfo{NamedProxy, proxy}));
    runToEnd(thread, receiver);

    // The thread must not go round the bad proxy and contact the server directly.
    QCOMPARE(server.connections(), 0);
    // A port error is silent: not even the built-in links are handed over, unlike after a failed
    // request.
    QCOMPARE(receiver.handOvers.size(), 0);
}

void TestGetLink::unusableProxyPortFallsBack()
{
    CannedHttpServer server(CannedHttpServer::response("200 OK", feed()));
    Receiver receiver;
    // 70000 is a whole integer, so no port error, but no TCP port either.
    TGetLink thread(QUrl(server.url()), fixedProxy(ProxyInfo{NamedProxy, "127.0.0.1:70000"}));
    runToEnd(thread, receiver);

    // TCP ports end at 65535, so no connection can be made. This counts as a failed request and
    // yields the built-in links, where an unreadable port yields nothing.
    QCOMPARE(server.connections(), 0);
    QCOMPARE(receiver.handOvers.size(), 1);
    QCOMPARE(receiver.handOvers.front(), FallbackLinks());
}

void TestGetLink::requestGoesThroughTheProxy()
{
    // The canned server plays the proxy: it answers whatever it is asked for with the feed.
    CannedHttpServer proxy(CannedHttpServer::response("200 OK", feed()));
    Receiver receiver;
    TGetLink thread(
        QUrl(QStringLiteral("http://feed.invalid/rss.php")),
        fixedProxy(ProxyInfo{NamedProxy, QStringLiteral("127.0.0.1:%1").arg(proxy.port())}));
    runToEnd(thread, receiver);

    QCOMPARE(proxy.requests().size(), 1);
    // A proxy is sent the full address in the request line, where a direct request carries only
    // the path. The host name ends in "invalid", which is reserved and never resolves, so the feed
    // can only have come through the proxy.
    QVERIFY2(proxy.requests().front().startsWith("GET http://feed.invalid/rss.php HTTP/1.1\r\n"),
             proxy.requests().front().constData());
    QCOMPARE(receiver.handOvers.size(), 1);
    QCOMPARE(receiver.handOvers.front(), feedLinks());
}

void TestGetLink::requestGoesThroughTheEnvironmentProxy()
{
    CannedHttpServer proxy(CannedHttpServer::response("200 OK", feed()));
    // Set before the thread starts, so that its lookup finds the variable.
    qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1/").arg(proxy.port()).toUtf8());
    Receiver receiver;
    // The system's own proxy lookup, as the window's thread makes it.
    TGetLink thread(QUrl(QStringLiteral("http://feed.invalid/rss.php")));
    runToEnd(thread, receiver);
    // A timeout inside runToEnd returns only from that helper, so this line still runs and the
    // variable does not reach later tests.
    qunsetenv("http_proxy");

    QCOMPARE(proxy.requests().size(), 1);
    QVERIFY2(proxy.requests().front().startsWith("GET http://feed.invalid/rss.php HTTP/1.1\r\n"),
             proxy.requests().front().constData());
    QCOMPARE(receiver.handOvers.size(), 1);
    QCOMPARE(receiver.handOvers.front(), feedLinks());
}

void TestGetLink::environmentProxyWithoutPortHandsNothingOver()
{
    CannedHttpServer server(CannedHttpServer::response("200 OK", feed()));
    qputenv("http_proxy", "http://127.0.0.1");
    Receiver receiver;
    // With no lookup passed in, the thread reads the variable set above. The result must match a
    // named proxy without a port: no connection and no hand-over.
    TGetLink thread(QUrl(server.url()));
    runToEnd(thread, receiver);
    qunsetenv("http_proxy");

    QCOMPARE(server.connections(), 0);
    QCOMPARE(receiver.handOvers.size(), 0);
}

void TestGetLink::silentServerKeepsWaitingUntilShutdown()
{
    CannedHttpServer server;
    server.setSilent(true);
    QSignalSpy requested(&server, &CannedHttpServer::requestReceived);
    Receiver receiver;
    TGetLink thread(QUrl(server.url()), fixedProxy(Direct));
    connect(&thread, &TGetLink::linksFetched, &receiver, &Receiver::applyLinks,
            Qt::QueuedConnection);
    thread.start();

    QVERIFY(requested.wait(10000));
    QTest::qWait(300);
    // The thread's own event loop answers a call made after that time: it has
    // had its turns since the request, however busy the machine, and is
    // waiting still.
    bool answered = false;
    QVERIFY(QMetaObject::invokeMethod(
        thread.eventDispatcher(), [&answered] { answered = true; }, Qt::BlockingQueuedConnection));
    QVERIFY(answered);
    QVERIFY(thread.isRunning());
    QCOMPARE(receiver.handOvers.size(), 0);

    QVERIFY(thread.shutdown());
    QVERIFY(thread.isFinished());
    EXPECT_NO_HAND_OVER(receiver);
}

void TestGetLink::destroyingAWaitingThreadIsSafe()
{
    CannedHttpServer server;
    server.setSilent(true);
    QSignalSpy requested(&server, &CannedHttpServer::requestReceived);
    Receiver receiver;
    QObject window;
    QPointer<TGetLink> thread = new TGetLink(QUrl(server.url()), fixedProxy(Direct), &window);
    connect(thread, &TGetLink::linksFetched, &receiver, &Receiver::applyLinks,
            Qt::QueuedConnection);
    thread->start();
    QVERIFY(requested.wait(10000));

    // The window owns the thread; deleting it with the window must neither abort
    // ("Destroyed while thread is still running") nor hand anything over.
    delete thread.data();
    QVERIFY(thread.isNull());
    EXPECT_NO_HAND_OVER(receiver);
}

void TestGetLink::shutdownWaitsForASlowThreadPastTheProxyLookup()
{
    CannedHttpServer server;
    server.setSilent(true);
    QSignalSpy requested(&server, &CannedHttpServer::requestReceived);
    QObject window;
    // The window owns the thread and deletes it when the test ends, so the test does not.
    auto* thread = new TGetLink(QUrl(server.url()), fixedProxy(Direct), &window);
    // Stands in for a busy machine: the thread needs well over half a second to end
    // once its request is abandoned. It is still ended, never left running.
    connect(
        thread, &QThread::finished, thread, [] { QThread::msleep(1500); }, Qt::DirectConnection);
    // The direct connection above runs the sleep on the ending thread itself, which holds back its
    // end by 1.5 seconds. shutdown() has to wait that long and still report success.
    thread->start();
    QVERIFY(requested.wait(10000));

    QVERIFY(thread->shutdown());
    QVERIFY(thread->isFinished());
    // A thread that has ended keeps its owner. Only one that cannot be ended is detached, as the
    // next test shows.
    QCOMPARE(thread->parent(), &window);
}

void TestGetLink::shutdownDuringProxyLookupDetaches()
{
    QSemaphore lookupEntered;
    QSemaphore lookupMayReturn;
    QObject window;
    auto* thread = new TGetLink(
        QUrl(QStringLiteral("http://127.0.0.1:9/rss.php")),
        [&](const QUrl&) {
            lookupEntered.release();
            lookupMayReturn.acquire();
            return Direct;
        },
        &window);
    Receiver receiver;
    connect(thread, &TGetLink::linksFetched, &receiver, &Receiver::applyLinks,
            Qt::QueuedConnection);
    thread->start();
    QVERIFY(lookupEntered.tryAcquire(1, 10000));

    // Stuck in a call that cannot be cut short: shutdown gives up waiting and
    // takes the thread away from its owner, so deleting the owner is safe.
    QVERIFY(!thread->shutdown());
    QVERIFY(thread->isRunning());
    QCOMPARE(thread->parent(), nullptr);
    std::unique_ptr<TGetLink> detached(thread);

    // When the call returns, the thread ends without a request or a hand-over.
    lookupMayReturn.release();
    QVERIFY(detached->wait(10000));
    EXPECT_NO_HAND_OVER(receiver);
}

void TestGetLink::shutdownOfAThreadNeverStarted()
{
    TGetLink thread(QUrl(QStringLiteral("http://127.0.0.1:9/rss.php")), fixedProxy(Direct));
    // There is nothing to wait for, so this must report success at once and not start the thread.
    QVERIFY(thread.shutdown());
    QVERIFY(!thread.isRunning());
}

QTEST_GUILESS_MAIN(TestGetLink)
#include "tst_getlink.moc"
