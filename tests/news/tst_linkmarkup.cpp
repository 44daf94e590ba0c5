/*
 * Checks the steps between a table entry and a click: turning a caption into rich text, deciding
 * whether an address may be opened, and picking an entry at random. Two data tables cover the
 * escaping and the address check. The test of the built-in links joins both, since each link must
 * pass the address check and go through the escaping unchanged. The random pick is tested with a
 * fixed seed for an even spread and with the global generator for its range.
 */
#include "LinkMarkup.h"
#include "LinkRotation.h"
#include "LinkTable.h"

#include <QtTest>

#include <set>

using lumenfold::news::FallbackLinks;
using lumenfold::news::HomePageUrl;
using lumenfold::news::linkLabelRichText;
using lumenfold::news::mayOpenLink;
using lumenfold::news::NewsFeedUrl;
using lumenfold::news::pickLinkEntry;

class TestLinkMarkup : public QObject {
    Q_OBJECT

private slots:
    void richText_data();
    void richText();
    void mayOpenLink_data();
    void mayOpenLink();
    void builtInAddresses();
    void fallbackLinks();
    void everyEntryComesUp();
    void picksStayInRange();
};

void TestLinkMarkup::richText_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("richText");

    QTest::newRow("empty caption") << ""
                                   << "";
    QTest::newRow("welcome text") << "欢迎使用Lumenfold！"
                                  << "欢迎使用Lumenfold！";
    // A caption is plain text except for anchors of exactly this form, which stay links.
    QTest::newRow("anchor becomes one link") << "<a href=\"http://a/1\">新闻</a>"
                                             << "<a href=\"http://a/1\">新闻</a>";
    // Only the anchor's own tags stay markup. The title inside is escaped, so no image is loaded
    // from it.
    QTest::newRow("image in a title is escaped") << "<a href=\"http://a/\"><img src=x></a>"
                                                 << "<a href=\"http://a/\">&lt;img src=x&gt;</a>";
    QTest::newRow("bold in plain text is escaped") << "<b>bold</b> & co"
                                                   << "&lt;b&gt;bold&lt;/b&gt; &amp; co";
    // An entity in the caption is text as well: "&amp;" becomes "&amp;amp;", and the label shows
    // the five characters.
    QTest::newRow("text around an anchor is escaped")
        << "<i>x</i><a href=\"h\">t</a>&amp;"
        << "&lt;i&gt;x&lt;/i&gt;<a href=\"h\">t</a>&amp;amp;";
    // The address runs up to the first quote followed by ">". So x" onclick="y is all address, and
    // its quotes are escaped instead of ending the attribute.
    QTest::newRow("quote in the address cannot add attributes")
        << "<a href=\"x\" onclick=\"y\">t</a>"
        << "<a href=\"x&quot; onclick=&quot;y\">t</a>";
    // The ">" after the 2 does not end the address, because no quote stands directly before it.
    QTest::newRow("ampersand and angle brackets in the address")
        << "<a href=\"http://a/?x=1&y=<2>\">t</a>"
        << "<a href=\"http://a/?x=1&amp;y=&lt;2&gt;\">t</a>";
    QTest::newRow("style tag in a title")
        << "<a href=\"h\"><style>*{color:red}</style></a>"
        << "<a href=\"h\">&lt;style&gt;*{color:red}&lt;/style&gt;</a>";
    QTest::newRow("two anchors") << "<a href=\"1\">a</a> <a href=\"2\">b</a>"
                                 << "<a href=\"1\">a</a> <a href=\"2\">b</a>";
    // Without the closing tag the whole caption is escaped, so half an anchor never reaches the
    // label as markup.
    QTest::newRow("unclosed anchor is text") << "<a href=\"h\">t"
                                             << "&lt;a href=&quot;h&quot;&gt;t";
    QTest::newRow("anchor without the end of its address is text")
        << "<a href=\"h</a>"
        << "&lt;a href=&quot;h&lt;/a&gt;";
    // The form is matched exactly, with double quotes and in lower case. Single quotes stay as
    // they are in the escaped text.
    QTest::newRow("single quotes are not our anchor") << "<a href='h'>t</a>"
                                                      << "&lt;a href='h'&gt;t&lt;/a&gt;";
    QTest::newRow("upper-case tag is not our anchor") << "<A HREF=\"h\">t</A>"
                                                      << "&lt;A HREF=&quot;h&quot;&gt;t&lt;/A&gt;";
    // The feed walk can produce an entry with an empty title, and it is kept as a link with no
    // text.
    QTest::newRow("empty title") << "<a href=\"h\"></a>"
                                 << "<a href=\"h\"></a>";
}

void TestLinkMarkup::richText()
{
    QFETCH(QString, caption);
    QFETCH(QString, richText);
    QCOMPARE(linkLabelRichText(caption), richText);
}

void TestLinkMarkup::mayOpenLink_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("http") << "http://lumenfold.example/articles/a.html" << true;
    // The scheme is compared without regard to case.
    QTest::newRow("HTTPS upper case") << "HTTPS://lumenfold.example/" << true;
    QTest::newRow("http with port and query") << "http://a.example:8080/x?y=1#z" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    // A host does not make up for a scheme other than http or https.
    QTest::newRow("file with host") << "file://host/share" << false;
    // Without a scheme there is nothing to accept, for absolute and relative paths alike.
    QTest::newRow("bare path") << "/usr/bin/xterm" << false;
    QTest::newRow("relative path") << "articles/a.html" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("mailto") << "mailto:someone@example.com" << false;
    QTest::newRow("ftp") << "ftp://a.example/" << false;
    // The scheme is right but the host is empty, and both are needed. The next row has no host
    // either.
    QTest::newRow("http without host") << "http:///path" << false;
    QTest::newRow("http without slashes") << "http:path" << false;
    QTest::newRow("empty") << "" << false;
}

void TestLinkMarkup::mayOpenLink()
{
    QFETCH(QString, address);
    QFETCH(bool, allowed);
    // The test slot has the same name as the function, so the full name is needed. Unqualified,
    // the call would mean the slot itself.
    QCOMPARE(lumenfold::news::mayOpenLink(address), allowed);
}

void TestLinkMarkup::builtInAddresses()
{
    // The build settings, whatever this build set them to.
    QCOMPARE(NewsFeedUrl(), QStringLiteral(EXPECTED_NEWS_FEED_URL));
    // The expected values come in as macros, which must be string literals for QStringLiteral to
    // take them.
    QCOMPARE(HomePageUrl(), QStringLiteral(EXPECTED_HOME_PAGE_URL));
    // The built-in addresses have to pass the same check as any link, or they could not be opened.
    QVERIFY(lumenfold::news::mayOpenLink(NewsFeedUrl()));
    QVERIFY(lumenfold::news::mayOpenLink(HomePageUrl()));
}

void TestLinkMarkup::fallbackLinks()
{
    // Neither part may contain angle brackets, nor the address a quote. An "&" passes this pattern
    // but would be changed by the escaping, and the last check in the loop would catch it.
    static const QRegularExpression form(QStringLiteral("^<a href=\"([^\"<>]+)\">([^<>]+)</a>$"));
    // The articles sit in "articles/" under the home page, with one "/" between.
    QString articles = HomePageUrl();
    if (!articles.endsWith(QLatin1Char('/')))
        articles += QLatin1Char('/');
    articles += QStringLiteral("articles/");

    std::set<QString> addresses;
    for (const QString& link : FallbackLinks()) {
        const QRegularExpressionMatch match = form.match(link);
        QVERIFY2(match.hasMatch(), qPrintable(link));
        const QString address = match.captured(1);
        QVERIFY2(address.startsWith(articles), qPrintable(address));
        QVERIFY(address.endsWith(QStringLiteral(".html")));
        QVERIFY(lumenfold::news::mayOpenLink(address));
        // A set drops duplicates, so its size of ten after the loop proves that the ten addresses
        // differ.
        addresses.insert(address);
        // Each title is Chinese text: it holds at least one CJK ideograph.
        const QString title = match.captured(2);
        QVERIFY2(
            std::any_of(title.begin(), title.end(),
                        [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; }),
            qPrintable(title));
        // The label shows it as exactly one link, unchanged.
        QCOMPARE(linkLabelRichText(link), link);
    }
    QCOMPARE(addresses.size(), std::size_t{10});
    QCOMPARE(FallbackLinks().front(),
             QStringLiteral("<a href=\"") + articles +
                 QStringLiteral("batch-conversion.html\">"
                                "批量转换：一次把多个XPS文件转换为JPEG图片</a>"));
}

void TestLinkMarkup::everyEntryComesUp()
{
    // The fixed seed gives the same numbers on every run, so the limits below cannot fail by
    // chance.
    QRandomGenerator generator(20240601);
    // In 10000 picks each entry is expected 1000 times with a standard deviation of about 30. The
    // margin of 150 is therefore wide for an even pick and still narrow enough to catch a lopsided
    // one.
    std::array<int, 10> counts{};
    for (int i = 0; i < 10000; ++i) {
        const int entry = pickLinkEntry(generator);
        // Checked before the pick is used as an index into the counts.
        QVERIFY(entry >= 0 && entry <= 9);
        ++counts[static_cast<std::size_t>(entry)];
    }
    // Equally likely: each of the ten lands near a thousand.
    for (int count : counts)
        QVERIFY2(count > 850 && count < 1150, qPrintable(QString::number(count)));
}

void TestLinkMarkup::picksStayInRange()
{
    // The global generator the window uses, over many ticks.
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        // This generator is not seeded by the test, so only range and coverage are checked, not
        // the spread.
        const int entry = pickLinkEntry(*QRandomGenerator::global());
        QVERIFY(entry >= 0 && entry <= 9);
        seen.insert(entry);
    }
    // With 2000 picks the chance that an evenly picked entry never appears is negligible, so a
    // smaller set means that some entry cannot come up.
    QCOMPARE(seen.size(), std::size_t{10});
}

QTEST_GUILESS_MAIN(TestLinkMarkup)
#include "tst_linkmarkup.moc"
