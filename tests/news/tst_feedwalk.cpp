/*
 * Feeds hand-written XML bodies to walkFeed and compares the result with an expected list of ten
 * HTML anchor strings. Small helpers build the feed text and the expected anchors separately, so
 * the expectation never passes through the code under test. Nearly every case is a row of one data
 * table, and a single test function runs them all, treating a marker list as "the walk must fail".
 * A feed that is read but holds no items is a different result from a failed one: it gives ten
 * empty entries.
 */
#include "FeedWalk.h"

#include <QtTest>

using lumenfold::news::LinkTable;
using lumenfold::news::walkFeed;

namespace {

// Puts both texts in as they are, without escaping, because the table is expected to hold raw
// text. The two-argument arg() fills both places in one pass, so a "%1" inside an address would
// not be replaced again.
QString anchor(const char* address, const char* title)
{
    return QString::fromUtf8("<a href=\"%1\">%2</a>")
        .arg(QString::fromUtf8(address), QString::fromUtf8(title));
}

// The ten entries of a table: the given ones first, the rest empty.
QStringList entries(const QStringList& filled = {})
{
    // Called with no argument this gives ten empty strings, the expectation for a feed that was
    // read but had no items.
    QStringList all = filled;
    while (all.size() < 10)
        all.append(QString());
    return all;
}

// Title and link are inserted unescaped, so a caller writes entities, CDATA or raw bytes exactly
// as the walker should meet them.
QByteArray item(const char* title, const char* link)
{
    return QByteArray("<item><title>") + title + "</title><link>" + link + "</link></item>";
}

// The channel gets a title and a link of its own beside the items, so rows built with this also
// check that such siblings are not taken for items.
QByteArray rss(const QByteArray& items)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">\n<channel>\n"
           "<title>Lumenfold</title><link>http://lumenfold.example/</link>\n" +
           items + "\n</channel>\n</rss>\n";
}

// One entry can never equal a table of ten, so this marker cannot be confused with a real result.
const QStringList Failure{QStringLiteral("failure")};

} // namespace

class TestFeedWalk : public QObject {
    Q_OBJECT

private slots:
    void walk_data();
    void walk();
    void onlyTheFirstTenItemsCount();
};

void TestFeedWalk::walk_data()
{
    // The column names and types must match the QFETCH lines in walk().
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("expected"); // Failure, or the ten entries

    QTest::newRow("three items") << rss(item("One", "http://a/1") + item("Two", "http://a/2") +
                                        item("Three", "http://a/3"))
                                 << entries({anchor("http://a/1", "One"),
                                             anchor("http://a/2", "Two"),
                                             anchor("http://a/3", "Three")});
    // Numbering runs on across channels: A and B fill entries 0 and 1, and C from the second
    // channel fills entry 2.
    QTest::newRow("two channels, in document order")
        << QByteArray("<rss><channel>" + item("A", "a") + item("B", "b") + "</channel><channel>" +
                      item("C", "c") + "</channel></rss>")
        << entries({anchor("a", "A"), anchor("b", "B"), anchor("c", "C")});
    // Position decides, not the element name: child 0 is the title and child 1 the address, so "D"
    // is used and the link in third place is ignored.
    QTest::newRow("description second is the address")
        << rss("<item><title>T</title><description>D</description><link>L</link></item>")
        << entries({anchor("D", "T")});
    // The attribute takes place 0 and pushes the title element to place 1, where its text "T"
    // becomes the address.
    QTest::newRow("attribute is child 0")
        << rss("<item guid=\"g1\"><title>T</title><link>L</link></item>")
        << entries({anchor("T", "g1")});
    QTest::newRow("attributes in order before content")
        << rss("<item a=\"first\" b=\"second\"><title>T</title></item>")
        << entries({anchor("second", "first")});
    // The comment's own text counts as child 0, so "note" becomes the title.
    QTest::newRow("comment first shifts the children")
        << rss("<item><!--note--><title>T</title><link>L</link></item>")
        << entries({anchor("T", "note")});
    // The value of an instruction is its data, "2024", without the target "stamp".
    QTest::newRow("processing instruction is a child")
        << rss("<item><?stamp 2024?><link>L</link></item>") << entries({anchor("L", "2024")});
    QTest::newRow("text run is a child")
        << rss("<item> Loose text <link>L</link></item>") << entries({anchor("L", "Loose text")});
    // The name must match exactly, in case and without a prefix. The undeclared prefix must not
    // stop the reading either, since Z after it is still expected.
    QTest::newRow("Item and rss:item are not items")
        << rss("<Item><title>X</title><link>x</link></Item>"
               "<rss:item><title>Y</title><link>y</link></rss:item>" +
               item("Z", "z"))
        << entries({anchor("z", "Z")});
    QTest::newRow("instruction named item is no item")
        << QByteArray("<rss><channel><?item a b?>" + item("Z", "z") + "</channel></rss>")
        << entries({anchor("z", "Z")});
    // An attribute stands on the same level as the channel's elements and so counts as an item. It
    // has no children to give a title and an address, and that fails the whole feed although a
    // good item follows.
    QTest::newRow("attribute named item is an item without children")
        << QByteArray("<rss><channel item=\"x\">" + item("Z", "z") + "</channel></rss>") << Failure;
    // The extra group puts the item one level too deep. That is no error, just a feed without
    // items.
    QTest::newRow("items deeper than two levels are not items")
        << rss("<group>" + item("Deep", "d") + "</group>") << entries();
    // CDATA is taken literally, so "&amp;" stays five characters and the tags remain in the title.
    QTest::newRow("CDATA title with markup")
        << rss("<item><title><![CDATA[<b>Bold</b> &amp; <img "
               "src=x>]]></title><link>L</link></item>")
        << entries({anchor("L", "<b>Bold</b> &amp; <img src=x>")});
    QTest::newRow("CDATA keeps its white space")
        << rss("<item><title><![CDATA[  padded  ]]></title><link>L</link></item>")
        << entries({anchor("L", "  padded  ")});
    // Only amp, lt, gt, quot and apos are replaced. "&#38;", "&#x4E2D;" and "&nbsp;" stay as
    // written.
    QTest::newRow("five entities replaced, numeric references stay")
        << rss(item("Tom &amp; Jerry &#38; &lt;3&gt; &quot;q&quot; &apos;a&apos; &#x4E2D; &nbsp;",
                    "http://a/?x=1&amp;y=2"))
        << entries(
               {anchor("http://a/?x=1&y=2", "Tom & Jerry &#38; <3> \"q\" 'a' &#x4E2D; &nbsp;")});
    // A second pass would turn "&lt;" into "<".
    QTest::newRow("entities replaced once")
        << rss(item("&amp;lt;", "L")) << entries({anchor("L", "&lt;")});
    QTest::newRow("entities in an attribute")
        << rss("<item t=\"a&amp;b&#38;\"><link>L</link></item>")
        << entries({anchor("L", "a&b&#38;")});
    QTest::newRow("white space around a title is trimmed")
        << rss(item("\n \t  Spaced  title \r\n ", " http://a/ "))
        << entries({anchor("http://a/", "Spaced  title")});
    // The control characters ahead of the title must count as blank text. Taken as a child they
    // would fill place 0 and shift the title into the address.
    QTest::newRow("control characters count as white space")
        << rss("<item>\x01\x02<title>\x01T\x1F</title><link>L</link></item>")
        << entries({anchor("L", "T")});
    // The value is the first text that is not blank: the two spaces are skipped, "c" is taken and
    // " t " is ignored.
    QTest::newRow("blank text before CDATA is not the value")
        << rss("<item><title>  <![CDATA[c]]> t </title><link>L</link></item>")
        << entries({anchor("L", "c")});
    QTest::newRow("value skips child elements")
        << rss("<item><title><b>inner</b> tail </title><link>L</link></item>")
        << entries({anchor("L", "tail")});
    // An empty title is still a child, so the item has its two children and the walk succeeds.
    QTest::newRow("empty title") << rss("<item><title/><link>L</link></item>")
                                 << entries({anchor("L", "")});
    QTest::newRow("CR LF and lone CR become LF")
        << rss(item("Line one\r\nLine two\rLine three", "L"))
        << entries({anchor("L", "Line one\nLine two\nLine three")});
    // The decoded quotes go into the anchor raw. Escaping is the job of the link label, whose own
    // tests use an address of this shape.
    QTest::newRow("markup in the address reaches the anchor")
        << rss(item("T", "x&quot; onclick=&quot;y")) << entries({anchor("x\" onclick=\"y", "T")});
    // One short item discards the whole table, including the good entries before it.
    QTest::newRow("item with only a title fails after good items")
        << rss(item("A", "a") + item("B", "b") + "<item><title>Lonely</title></item>") << Failure;
    QTest::newRow("empty item fails") << rss("<item></item>") << Failure;
    // Blank text is no child, so this item is as empty as the one above.
    QTest::newRow("item with a blank text only fails") << rss("<item>  </item>") << Failure;
    QTest::newRow("Atom feed has no items")
        << QByteArray("<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\">"
                      "<entry><title>T</title><link href=\"http://a/\"/></entry></feed>")
        << entries();
    // One level too shallow: items count only two levels below the root.
    QTest::newRow("items directly under the root")
        << QByteArray("<rss>" + item("A", "a") + "</rss>") << entries();
    // The unclosed br makes the end tags mismatch, yet with a root read and no item seen the
    // result is an empty table and not a failure.
    QTest::newRow("web page") << QByteArray("<!DOCTYPE html><html><body><p>x<br></p></body></html>")
                              << entries();
    QTest::newRow("top-level comment, instruction and doctype before the root")
        << QByteArray("<!-- c --><?pi x?><!DOCTYPE rss><rss><channel>" + item("A", "a") +
                      "</channel></rss>")
        << entries({anchor("a", "A")});
    // This row and the next two never reach a root element, which is a failure.
    QTest::newRow("empty body") << QByteArray() << Failure;
    QTest::newRow("blank body") << QByteArray(" \r\n ") << Failure;
    QTest::newRow("text without markup") << QByteArray("Service unavailable") << Failure;
    // The stray end tag stops the reading, so C is not seen, but A and B were complete and are
    // kept.
    QTest::newRow("broken after two items: what was read counts")
        << rss(item("A", "a") + item("B", "b") + "</wrong>" + item("C", "c"))
        << entries({anchor("a", "A"), anchor("b", "B")});
    // The cut leaves the third item with a title and no address, so it is short and the whole feed
    // fails.
    QTest::newRow("cut inside the third item: that item is short")
        << QByteArray("<rss><channel>" + item("A", "a") + item("B", "b") + "<item><title>C</ti")
        << Failure;
    // Unlike the stray end tag above, this error falls inside an item's own tag, and the two good
    // items do not save the result.
    QTest::newRow("broken start tag of the third item")
        << rss(item("A", "a") + item("B", "b") + "<item <title>C</title><link>c</link></item>")
        << Failure;
    QTest::newRow("UTF-8 byte order mark")
        << QByteArray("\xEF\xBB\xBF" + rss(item("\xE6\x89\xB9\xE9\x87\x8F", "a")))
        << entries({anchor("a", "批量")});
    // Read as ISO-8859-1, the two bytes of "é" would come out as two characters and the comparison
    // would fail.
    QTest::newRow("declared encoding is ignored, UTF-8 is read")
        << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel>" +
                      item("\xE6\x89\xB9\xE9\x87\x8F \xC3\xA9", "a") + "</channel></rss>")
        << entries({anchor("a", "批量 é")});
    QTest::newRow("declared UTF-16 is ignored too")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-16\"?><rss><channel>" + item("T", "a") +
                      "</channel></rss>")
        << entries({anchor("a", "T")});
}

void TestFeedWalk::walk()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, expected);

    const std::optional<LinkTable> links = walkFeed(body);
    if (expected == Failure) {
        // The message looks before it reads front(), because links holds no table when the check
        // passes.
        QVERIFY2(!links, qPrintable(links ? links->front() : QString()));
        return;
    }
    QVERIFY(links);
    // As string lists, a mismatch is reported with the index and text of the first entry that
    // differs.
    QCOMPARE(QStringList(links->begin(), links->end()), expected);
}

void TestFeedWalk::onlyTheFirstTenItemsCount()
{
    QByteArray items;
    QStringList expected;
    for (int i = 0; i < 12; ++i) {
        const QByteArray n = QByteArray::number(i);
        items += item("T" + n, "http://a/" + n);
        // Twelve good items go in, but only numbers 0 to 9 are expected back.
        if (i < 10)
            expected.append(QStringLiteral("<a href=\"http://a/%1\">T%1</a>").arg(i));
    }
    // An eleventh item that would fail on its own is never looked at.
    items += "<item><title>short</title></item>";

    const std::optional<LinkTable> links = walkFeed(rss(items));
    QVERIFY(links);
    QCOMPARE(QStringList(links->begin(), links->end()), expected);
}

QTEST_GUILESS_MAIN(TestFeedWalk)
#include "tst_feedwalk.moc"
