/*
 * Checks how proxy settings turn into a server name and a port number, both from hand-made
 * ProxyInfo values and from the lookup that reads the process environment. Table-driven tests pair
 * a _data() function with a test of the same name, which Qt Test runs once per row. Errors count
 * as results: a std::optional column holds the expected port, or nullopt where ProxyPortError must
 * be thrown. The environment is shared by the whole process, so initTestCase() clears the listed
 * variables once and init() clears again the ones that tests set.
 */
#include "ProxyLookup.h"

#include <QtTest>

#include <optional>

using lumenfold::news::GetProxyPort;
using lumenfold::news::GetProxyServer;
using lumenfold::news::NamedProxy;
using lumenfold::news::parseInteger;
using lumenfold::news::ProxyInfo;
using lumenfold::news::ProxyPortError;
using lumenfold::news::querySystemProxy;

// Makes std::optional<qint32> known to Qt's meta-type system, through which addColumn() and QFETCH
// pass values. The macro specializes a Qt template, so it has to stand outside the namespaces and
// ahead of the first use as a column.
Q_DECLARE_METATYPE(std::optional<qint32>)

namespace {

// The proxy variables libproxy reads from the environment, and the markers of a
// desktop session whose own proxy settings it would prefer.
const char* const ProxyVariables[] = {
    "http_proxy",       "HTTP_PROXY",
    "https_proxy",      "HTTPS_PROXY",
    "all_proxy",        "ALL_PROXY",
    "no_proxy",         "NO_PROXY",
    "DESKTOP_SESSION",  "GNOME_DESKTOP_SESSION_ID",
    "KDE_FULL_SESSION", "XDG_CURRENT_DESKTOP",
};

// Folds the thrown error into the return value, so that one QCOMPARE covers both outcomes: a port
// comes back as its number, a ProxyPortError as nullopt. Exceptions of other types pass through
// and fail the test.
std::optional<qint32> portOrError(const ProxyInfo& info)
{
    try {
        return GetProxyPort(info);
    } catch (const ProxyPortError&) {
        return std::nullopt;
    }
}

} // namespace

class TestProxyLookup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void serverAndPort_data();
    void serverAndPort();
    void parseInteger_data();
    void parseInteger();
    void portErrorNamesTheText();
    void systemProxyFromEnvironment_data();
    void systemProxyFromEnvironment();
    void noSystemProxyIsDirect();
};

// Runs once, before the first test. Without it the proxy or desktop settings of the machine that
// runs the tests could answer querySystemProxy() in place of the values set here.
void TestProxyLookup::initTestCase()
{
    for (const char* name : ProxyVariables)
        qunsetenv(name);
}

// Runs before each test function and before each data row. Only these two variables are set by
// tests here; the others stay unset from initTestCase() on.
void TestProxyLookup::init()
{
    qunsetenv("http_proxy");
    qunsetenv("no_proxy");
}

void TestProxyLookup::serverAndPort_data()
{
    QTest::addColumn<quint32>("accessType");
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("server");
    QTest::addColumn<std::optional<qint32>>("port"); // nullopt: GetProxyPort raises

    const std::optional<qint32> raises;
    QTest::newRow("direct") << 1u << ""
                            << "" << std::optional<qint32>(0);
    // The text counts only with NamedProxy. With access types 1, 0, 2 and 4 the same host:8080
    // must give an empty server and port 0, without an error.
    QTest::newRow("direct ignores a proxy text") << 1u << "host:8080"
                                                 << "" << std::optional<qint32>(0);
    QTest::newRow("access type 0") << 0u << "host:8080"
                                   << "" << std::optional<qint32>(0);
    QTest::newRow("access type 2") << 2u << "host:8080"
                                   << "" << std::optional<qint32>(0);
    QTest::newRow("access type 4") << 4u << "host:8080"
                                   << "" << std::optional<qint32>(0);
    QTest::newRow("named host and port") << NamedProxy << "host:8080"
                                         << "host" << std::optional<qint32>(8080);
    // Without a colon the text is not taken for a server: the server is empty and the port raises,
    // as with empty text. In the next row the colon is there, so the server is found and only the
    // port raises.
    QTest::newRow("named, host without colon") << NamedProxy << "host"
                                               << "" << raises;
    QTest::newRow("named, empty port") << NamedProxy << "host:"
                                       << "host" << raises;
    QTest::newRow("named, empty text") << NamedProxy << ""
                                       << "" << raises;
    QTest::newRow("named, only a port") << NamedProxy << ":3128"
                                        << "" << std::optional<qint32>(3128);
    QTest::newRow("leading spaces in port") << NamedProxy << "host:   8080"
                                            << "host" << std::optional<qint32>(8080);
    QTest::newRow("trailing space in port") << NamedProxy << "host:8080 "
                                            << "host" << raises;
    QTest::newRow("port then path") << NamedProxy << "host:8080/"
                                    << "host" << raises;
    // The text is split at its first colon. That leaves http=a as the server and 1;https=b:2 as
    // the port, which is no integer.
    QTest::newRow("per-protocol list") << NamedProxy << "http=a:1;https=b:2"
                                       << "http=a" << raises;
    // The first colon lies inside the brackets, so the server is a lone [ and the port text
    // :1]:8080 raises.
    QTest::newRow("IPv6 in brackets") << NamedProxy << "[::1]:8080"
                                      << "[" << raises;
    // Both $ and 0x mark hexadecimal: 1F90 is 1*4096 + 15*256 + 9*16 + 0 = 8080.
    QTest::newRow("hex port") << NamedProxy << "host:$1F90"
                              << "host" << std::optional<qint32>(8080);
    QTest::newRow("0x port") << NamedProxy << "host:0x1f90"
                             << "host" << std::optional<qint32>(8080);
    QTest::newRow("signed port") << NamedProxy << "host:+8080"
                                 << "host" << std::optional<qint32>(8080);
    QTest::newRow("negative port") << NamedProxy << "host:-1"
                                   << "host" << std::optional<qint32>(-1);
    // Above the qint32 maximum of 2147483647: the port must raise, not wrap round to some other
    // number.
    QTest::newRow("overflowing port") << NamedProxy << "host:99999999999"
                                      << "host" << raises;
    QTest::newRow("second colon is part of the port") << NamedProxy << "host:80:81"
                                                      << "host" << raises;
}

void TestProxyLookup::serverAndPort()
{
    QFETCH(quint32, accessType);
    QFETCH(QString, proxy);
    QFETCH(QString, server);
    QFETCH(std::optional<qint32>, port);

    const ProxyInfo info{accessType, proxy};
    // Server and port are judged apart. For host:80:81 the server is still host, although the port
    // text 80:81 raises.
    QCOMPARE(GetProxyServer(info), server);
    QCOMPARE(portOrError(info), port);
}

// The accepted form is leading spaces, one sign, one hex prefix ($, x, X, 0x or 0X), each
// optional, then at least one digit and nothing after the digits. A tab, a trailing space, a
// second sign or a second prefix raises.
void TestProxyLookup::parseInteger_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<qint32>>("value"); // nullopt: raises

    const std::optional<qint32> raises;
    QTest::newRow("zero") << "0" << std::optional<qint32>(0);
    QTest::newRow("decimal") << "8080" << std::optional<qint32>(8080);
    QTest::newRow("leading zeros") << "0008080" << std::optional<qint32>(8080);
    QTest::newRow("leading spaces") << "  42" << std::optional<qint32>(42);
    QTest::newRow("leading tab") << "\t42" << raises;
    QTest::newRow("trailing space") << "42 " << raises;
    QTest::newRow("space after sign") << "- 42" << raises;
    QTest::newRow("plus") << "+42" << std::optional<qint32>(42);
    QTest::newRow("minus") << "-42" << std::optional<qint32>(-42);
    QTest::newRow("two signs") << "--42" << raises;
    QTest::newRow("empty") << "" << raises;
    QTest::newRow("spaces only") << "   " << raises;
    QTest::newRow("sign alone") << "+" << raises;
    QTest::newRow("minus alone") << "-" << raises;
    QTest::newRow("dollar alone") << "$" << raises;
    QTest::newRow("0x alone") << "0x" << raises;
    QTest::newRow("x alone") << "x" << raises;
    QTest::newRow("dollar hex") << "$1F" << std::optional<qint32>(31);
    QTest::newRow("lower-case hex digits") << "$ff" << std::optional<qint32>(255);
    QTest::newRow("x hex") << "x10" << std::optional<qint32>(16);
    QTest::newRow("X hex") << "X10" << std::optional<qint32>(16);
    QTest::newRow("0x hex") << "0x10" << std::optional<qint32>(16);
    QTest::newRow("0X hex") << "0X10" << std::optional<qint32>(16);
    QTest::newRow("minus hex") << "-$10" << std::optional<qint32>(-16);
    QTest::newRow("spaces, sign, hex") << "  +0x10" << std::optional<qint32>(16);
    QTest::newRow("sign after prefix") << "$-10" << raises;
    QTest::newRow("hex digit in decimal") << "1F" << raises;
    QTest::newRow("g in hex") << "$1G" << raises;
    QTest::newRow("two prefixes") << "$0x10" << raises;
    QTest::newRow("double zero then x") << "00x10" << raises;
    QTest::newRow("semicolon after") << "8080;https=b:2" << raises;
    // Full-width digits are decimal digits in Unicode as well, so a digit test covering all of
    // Unicode would let this text through.
    QTest::newRow("full-width digit") << QString::fromUtf8("８０") << raises;
    QTest::newRow("largest") << "2147483647" << std::optional<qint32>(2147483647);
    QTest::newRow("one past largest") << "2147483648" << raises;
    // Written as a subtraction because 2147483648 does not fit an int, and the minus would be
    // applied only after the literal had been given a wider type.
    QTest::newRow("smallest") << "-2147483648" << std::optional<qint32>(-2147483647 - 1);
    QTest::newRow("one past smallest") << "-2147483649" << raises;
    QTest::newRow("many leading zeros") << "000000000000000000001" << std::optional<qint32>(1);
    QTest::newRow("hex largest positive") << "$7FFFFFFF" << std::optional<qint32>(2147483647);
    // Hex digits fill the 32 bits as a pattern, so a set high bit makes the value negative:
    // $80000000 is the minimum and $FFFFFFFF is -1. A minus sign then negates that result, which
    // turns -$FFFFFFFF into 1.
    QTest::newRow("hex high bit") << "$80000000" << std::optional<qint32>(-2147483647 - 1);
    QTest::newRow("hex all ones") << "$FFFFFFFF" << std::optional<qint32>(-1);
    QTest::newRow("minus hex all ones") << "-$FFFFFFFF" << std::optional<qint32>(1);
    QTest::newRow("hex leading zeros") << "$000000000010" << std::optional<qint32>(16);
    // The value needs 33 bits. The limit is on the value, not on the number of digits: the row
    // above has twelve digits and still gives 16.
    QTest::newRow("hex 33 bits") << "$100000000" << raises;
}

void TestProxyLookup::parseInteger()
{
    QFETCH(QString, text);
    QFETCH(std::optional<qint32>, value);

    std::optional<qint32> actual;
    try {
        // The full name is needed: inside this class a plain parseInteger means the test slot,
        // which hides the function under test. If the call throws, actual keeps its initial
        // nullopt.
        actual = lumenfold::news::parseInteger(text);
    } catch (const ProxyPortError&) {
    }
    QCOMPARE(actual, value);
}

void TestProxyLookup::portErrorNamesTheText()
{
    try {
        GetProxyPort(ProxyInfo{NamedProxy, QStringLiteral("host:80x")});
        // Without this line a call that returns normally would skip the only comparison, and the
        // test would pass.
        QFAIL("GetProxyPort accepted \"80x\"");
    } catch (const ProxyPortError& error) {
        // The message quotes just the port text after the colon, not the whole proxy text.
        QCOMPARE(error.message(), QStringLiteral("'80x' is not a valid integer value"));
    }
}

// The proxy column shows what the lookup must make of the variable: the scheme and a trailing
// slash are dropped, while host and port stay. In the last row no colon is left, so the server is
// empty and the port raises.
void TestProxyLookup::systemProxyFromEnvironment_data()
{
    QTest::addColumn<QByteArray>("httpProxy");
    QTest::addColumn<QString>("feedUrl");
    QTest::addColumn<quint32>("accessType");
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("server");
    QTest::addColumn<std::optional<qint32>>("port");

    QTest::newRow("host and port")
        << QByteArray("http://proxy.test:3128") << "http://lumenfold.example/rss.php" << NamedProxy
        << "proxy.test:3128"
        << "proxy.test" << std::optional<qint32>(3128);
    QTest::newRow("address and port")
        << QByteArray("http://127.0.0.1:8888/") << "http://lumenfold.example/rss.php" << NamedProxy
        << "127.0.0.1:8888"
        << "127.0.0.1" << std::optional<qint32>(8888);
    // A proxy named without a port: the thread must end without links.
    QTest::newRow("no port") << QByteArray("http://proxy.test")
                             << "http://lumenfold.example/rss.php" << NamedProxy << "proxy.test"
                             << "" << std::optional<qint32>();
}

void TestProxyLookup::systemProxyFromEnvironment()
{
    QFETCH(QByteArray, httpProxy);
    QFETCH(QString, feedUrl);
    QFETCH(quint32, accessType);
    QFETCH(QString, proxy);
    QFETCH(QString, server);
    QFETCH(std::optional<qint32>, port);

    // Has to precede the query, which finds the proxy through the environment. The init() call
    // before the next row removes it again.
    qputenv("http_proxy", httpProxy);
    const ProxyInfo info = querySystemProxy(QUrl(feedUrl));
    QCOMPARE(info.accessType, accessType);
    QCOMPARE(info.proxy, proxy);
    QCOMPARE(GetProxyServer(info), server);
    QCOMPARE(portOrError(info), port);
}

void TestProxyLookup::noSystemProxyIsDirect()
{
    const ProxyInfo none =
        querySystemProxy(QUrl(QStringLiteral("http://lumenfold.example/rss.php")));
    // Any type but NamedProxy will do, since the server and port checks below must then give an
    // empty text and 0.
    QVERIFY(none.accessType != NamedProxy);
    QCOMPARE(GetProxyServer(none), QString());
    QCOMPARE(GetProxyPort(none), 0);

    // An address the environment exempts from the proxy connects directly.
    qputenv("http_proxy", "http://proxy.test:3128");
    // http_proxy is set along with it on purpose: with no proxy configured, a direct connection
    // would say nothing about the exemption.
    qputenv("no_proxy", "lumenfold.example");
    const ProxyInfo exempt =
        querySystemProxy(QUrl(QStringLiteral("http://lumenfold.example/rss.php")));
    QVERIFY(exempt.accessType != NamedProxy);
    QCOMPARE(GetProxyServer(exempt), QString());
    QCOMPARE(GetProxyPort(exempt), 0);
}

// Runs the tests under a QCoreApplication, without a display. The moc file is included here
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestProxyLookup)
#include "tst_proxylookup.moc"
