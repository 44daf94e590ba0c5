/*
 * Checks the parsing and changing of INI text on bytes in memory, with no file on disk. The
 * reading table looks up savedir in the section config; the writing table sets that value,
 * compares the resulting bytes exactly and parses them again, so reading and writing must agree on
 * quotes, blanks and encoding. Further tests send awkward values through the same round trip,
 * check that a value too much for one line is refused, and check how the encoding is recognised.
 * Every test parses its own bytes, so nothing is shared but the two lookup names.
 */
#include "IniFile.h"

#include <QTest>

using lumenfold::IniFile;

namespace {

// The bytes of a UTF-16LE file: the byte-order mark, then the text's code units.
QByteArray utf16le(const QString& text)
{
    QByteArray bytes("\xFF\xFE", 2);
    // Code units are split directly, low byte first: 用 is U+7528 and gives 28 75. No text codec is
    // involved, so a lone surrogate passes through unchanged, which one of the write rows needs.
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// Lookups use these lower-case spellings while some rows write the names in capitals, so those
// rows test that case is ignored.
const QString Config = QStringLiteral("config");
const QString SaveDir = QStringLiteral("savedir");

} // namespace

class TestIniFile : public QObject {
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void write_data();
    void write();
    void writtenValueReadsBack_data();
    void writtenValueReadsBack();
    void valueThatOneLineCannotHold_data();
    void valueThatOneLineCannotHold();
    void encodingOfFile();
};

// An empty expected value stands for a missing section, a missing key and an empty value alike;
// the result does not tell them apart.
void TestIniFile::read_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("value");

    const QString a2047(2047, u'a');

    QTest::newRow("empty file") << QByteArray() << "";
    QTest::newRow("plain") << QByteArray("[config]\r\nsavedir=/home/u/out\r\n") << "/home/u/out";
    QTest::newRow("LF endings") << QByteArray("[config]\nsavedir=/a\n") << "/a";
    QTest::newRow("no final line end") << QByteArray("[config]\r\nsavedir=/a") << "/a";
    QTest::newRow("section in capitals") << QByteArray("[CONFIG]\r\nsavedir=/a\r\n") << "/a";
    QTest::newRow("key in capitals") << QByteArray("[config]\r\nSAVEDIR=/a\r\n") << "/a";
    QTest::newRow("mixed case") << QByteArray("[Config]\r\nSaveDir=/a\r\n") << "/a";
    QTest::newRow("double quotes dropped")
        << QByteArray("[config]\r\nsavedir=\"/a b\"\r\n") << "/a b";
    QTest::newRow("single quotes dropped")
        << QByteArray("[config]\r\nsavedir='/a b'\r\n") << "/a b";
    // Stripping happens once: ""/a"" loses its outer pair, and "/a" with its own quotes remains.
    QTest::newRow("only one pair of quotes dropped")
        << QByteArray("[config]\r\nsavedir=\"\"/a\"\"\r\n") << "\"/a\"";
    QTest::newRow("empty quotes") << QByteArray("[config]\r\nsavedir=\"\"\r\n") << "";
    QTest::newRow("mismatched quotes kept")
        << QByteArray("[config]\r\nsavedir=\"/a'\r\n") << "\"/a'";
    QTest::newRow("opening quote alone kept")
        << QByteArray("[config]\r\nsavedir=\"/a\r\n") << "\"/a";
    // A single mark is the first and the last character at once, so comparing the two ends is not
    // enough; a pair needs two characters.
    QTest::newRow("one quote mark is no pair") << QByteArray("[config]\r\nsavedir=\"\r\n") << "\"";
    QTest::newRow("blanks around key and value ignored")
        << QByteArray("[config]\r\n  savedir \t= \t/a b \t\r\n") << "/a b";
    // The order matters: blanks outside the quotes go first, then the quotes, and the blanks that
    // stood inside are not trimmed again.
    QTest::newRow("blanks inside quotes kept")
        << QByteArray("[config]\r\nsavedir= \" /a \" \r\n") << " /a ";
    QTest::newRow("blanks around section name")
        << QByteArray("  [ config ]  \r\nsavedir=/a\r\n") << "/a";
    QTest::newRow("text after the closing bracket")
        << QByteArray("[config] ; ours\r\nsavedir=/a\r\n") << "/a";
    QTest::newRow("backslashes as they are")
        << QByteArray("[config]\r\nsavedir=C:\\out\\new\\\r\n") << "C:\\out\\new\\";
    QTest::newRow("equals sign in value") << QByteArray("[config]\r\nsavedir=/a=b\r\n") << "/a=b";
    QTest::newRow("empty value") << QByteArray("[config]\r\nsavedir=\r\n") << "";
    QTest::newRow("key line without equals") << QByteArray("[config]\r\nsavedir\r\n") << "";
    QTest::newRow("key only in another section")
        << QByteArray("[other]\r\nsavedir=/x\r\n[config]\r\nfoo=1\r\n") << "";
    QTest::newRow("key before any section") << QByteArray("savedir=/x\r\n[config]\r\n") << "";
    QTest::newRow("no section config") << QByteArray("[other]\r\nfoo=1\r\n") << "";
    QTest::newRow("the next section ends it")
        << QByteArray("[config]\r\nfoo=1\r\n[next]\r\nsavedir=/x\r\n") << "";
    QTest::newRow("first key of the name counts")
        << QByteArray("[config]\r\nsavedir=/1\r\nSAVEDIR=/2\r\n") << "/1";
    // [CONFIG] names the section again, but the search stops with the first one even though it
    // lacks the key.
    QTest::newRow("only the first section of the name counts")
        << QByteArray("[config]\r\nfoo=1\r\n[other]\r\n[CONFIG]\r\nsavedir=/x\r\n") << "";
    QTest::newRow("commented key is another key")
        << QByteArray("[config]\r\n;savedir=/x\r\n") << "";
    QTest::newRow("key name is not a prefix") << QByteArray("[config]\r\nsavedir2=/x\r\n") << "";
    QTest::newRow("section name is not a prefix")
        << QByteArray("[config2]\r\nsavedir=/x\r\n") << "";
    // Without its closing bracket the line changes nothing, so savedir still belongs to [other].
    QTest::newRow("unterminated section line starts no section")
        << QByteArray("[other]\r\n[config\r\nsavedir=/x\r\n") << "";
    QTest::newRow("unterminated section line does not end the section")
        << QByteArray("[config]\r\n[other\r\nsavedir=/x\r\n") << "/x";
    QTest::newRow("UTF-8 text") << utf8(QStringLiteral("[config]\r\nsavedir=/home/用户/输出\r\n"))
                                << QStringLiteral("/home/用户/输出");
    QTest::newRow("UTF-8 byte-order mark skipped")
        << QByteArray("\xEF\xBB\xBF[config]\r\nsavedir=/a\r\n") << "/a";
    QTest::newRow("UTF-16LE") << utf16le(QStringLiteral("[config]\r\nsavedir=/home/用户\r\n"))
                              << QStringLiteral("/home/用户");
    QTest::newRow("UTF-16LE, capitals, quotes, LF")
        << utf16le(QStringLiteral("[CONFIG]\nSAVEDIR = '/a b'")) << "/a b";
    // The extra x is half a code unit; it must not disturb the text before it.
    QTest::newRow("UTF-16LE with an odd last byte")
        << utf16le(QStringLiteral("[config]\r\nsavedir=/a\r\n")) + 'x' << "/a";
    QTest::newRow("2047 characters kept")
        << QByteArray("[config]\r\nsavedir=") + a2047.toLatin1() << a2047;
    QTest::newRow("2048 characters cut to 2047")
        << QByteArray("[config]\r\nsavedir=") + a2047.toLatin1() + "bc" << a2047;
    // The raw text is 2050 characters with its quotes. Cutting it first would lose the closing
    // quote, and the opening one would then stay in the value.
    QTest::newRow("quotes dropped before the cut")
        << QByteArray("[config]\r\nsavedir=\"") + a2047.toLatin1() + "b\"" << a2047;
    // The emoji takes two code units, so the value is 2046 + 2 = 2048 units long. A cut at 2047
    // would leave half a pair, so the whole emoji goes and 2046 remain.
    QTest::newRow("cut never splits a surrogate pair")
        << utf8(QStringLiteral("[config]\r\nsavedir=") + QString(2046, u'a') + QStringLiteral("😀"))
        << QString(2046, u'a');
    QTest::newRow("invalid UTF-8 on other lines")
        << QByteArray("\xC3\x28\xA0\xFF\r\n[config]\r\n\x80\x80=\xFE\r\nsavedir=/a\r\n") << "/a";
    QTest::newRow("invalid UTF-8 in the value")
        << QByteArray("[config]\r\nsavedir=/a\xFF\r\n") << QStringLiteral("/a\uFFFD");
    QTest::newRow("NUL bytes on other lines")
        << QByteArrayLiteral("[config]\r\n\0\0\0\r\nsavedir=/a\r\n") << "/a";
    QTest::newRow("binary junk") << QByteArrayLiteral("\x00\x01\x02[\x5D\xFF\x00=\x1A\r\r\x89PNG")
                                 << "";
    // With the mark cut off, the bytes are read as 8-bit text in which a NUL follows each ASCII
    // character, so no section named config is found.
    QTest::newRow("UTF-16LE without its mark is junk")
        << utf16le(QStringLiteral("[config]\r\nsavedir=/a\r\n")).mid(2) << "";
    // The long line opens with a bracket but never closes it, so it is no section, and its length
    // must not keep the lines after it from being read.
    QTest::newRow("1 MB line before the section")
        << QByteArray(1 << 20, '[') + "\r\n[config]\r\nsavedir=/a\r\n"
        << "/a";
    QTest::newRow("1 MB value is cut")
        << QByteArray("[config]\r\nsavedir=") + QByteArray(1 << 20, 'a') << a2047;
}

void TestIniFile::read()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, value);
    QCOMPARE(IniFile::fromBytes(bytes).value(Config, SaveDir), value);
}

void TestIniFile::write_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("new file") << QByteArray() << "/a" << QByteArray("[config]\r\nsavedir=/a\r\n");
    QTest::newRow("value replaced") << QByteArray("[config]\r\nsavedir=/old\r\n") << "/new"
                                    << QByteArray("[config]\r\nsavedir=/new\r\n");
    QTest::newRow("replaced line keeps its LF")
        << QByteArray("[config]\nsavedir=/old\nx=1\n") << "/new"
        << QByteArray("[config]\nsavedir=/new\nx=1\n");
    QTest::newRow("replaced last line stays without line end")
        << QByteArray("[config]\r\nsavedir=/old") << "/new"
        << QByteArray("[config]\r\nsavedir=/new");
    // Everything up to and including the equals sign is kept; the blank after it and the old
    // quotes go with the old value.
    QTest::newRow("replaced line keeps the key as spelt")
        << QByteArray("[CONFIG]\r\n  SaveDir = \"/old\"\r\n") << "/new"
        << QByteArray("[CONFIG]\r\n  SaveDir =/new\r\n");
    QTest::newRow("key line without equals gets one")
        << QByteArray("[config]\r\n savedir \r\n") << "/new"
        << QByteArray("[config]\r\n savedir=/new\r\n");
    // Reading takes the first key of the name, so replacing the second one instead would leave the
    // old value in force.
    QTest::newRow("only the first key of the name replaced")
        << QByteArray("[config]\r\nsavedir=/1\r\nSAVEDIR=/2\r\n") << "/new"
        << QByteArray("[config]\r\nsavedir=/new\r\nSAVEDIR=/2\r\n");

    // Gathers lines that are easily damaged: mixed line ends, stray bytes, a savedir in another
    // section, blanks around a value and a last line without an end. %s marks the one line that
    // differs between before and after. The FF FE near the end is not at the start of the file, so
    // it is no byte-order mark.
    const QByteArray others = "; comment before any section\n"
                              "\xC3\x28 stray bytes\r\n"
                              "[other]\r\n"
                              "savedir=/not this one\r\n"
                              "\r\n"
                              "[config]\r\n"
                              " name = keep me \t\r\n"
                              "%s\r\n"
                              "\tlast=1\n"
                              "\r\n"
                              "[tail]\r\n"
                              "x=\xFF\xFE\r\n"
                              "no line end";
    QTest::newRow("every other line kept byte for byte")
        << QByteArray(others).replace("%s", "savedir=/old") << "/new"
        << QByteArray(others).replace("%s", "savedir=/new");

    // The new key follows a=1, so the blank line still separates the two sections.
    QTest::newRow("missing key goes after the section's last line, before the blank")
        << QByteArray("[config]\r\na=1\r\n\r\n[other]\r\nb=2\r\n") << "/new"
        << QByteArray("[config]\r\na=1\r\nsavedir=/new\r\n\r\n[other]\r\nb=2\r\n");
    // The last line needs a line end first, or the file would read a=1savedir=/new.
    QTest::newRow("missing key in a section at the end without line end")
        << QByteArray("[config]\r\na=1") << "/new"
        << QByteArray("[config]\r\na=1\r\nsavedir=/new\r\n");
    // The added line ends in CRLF even though the file uses LF; the lines around it keep their own
    // endings.
    QTest::newRow("missing key in an empty section")
        << QByteArray("[Config]\n[other]\n") << "/new"
        << QByteArray("[Config]\nsavedir=/new\r\n[other]\n");
    QTest::newRow("missing section appended")
        << QByteArray("[other]\r\nb=2\r\n") << "/new"
        << QByteArray("[other]\r\nb=2\r\n[config]\r\nsavedir=/new\r\n");
    QTest::newRow("missing section after a last line without line end")
        << QByteArray("[other]\r\nb=2") << "/new"
        << QByteArray("[other]\r\nb=2\r\n[config]\r\nsavedir=/new\r\n");
    QTest::newRow("unterminated section line is no section")
        << QByteArray("[config\r\n") << "/new"
        << QByteArray("[config\r\n[config]\r\nsavedir=/new\r\n");
    QTest::newRow("junk kept, section appended")
        << QByteArrayLiteral("\x00\x01\xFF") << "/new"
        << QByteArrayLiteral("\x00\x01\xFF\r\n[config]\r\nsavedir=/new\r\n");
    QTest::newRow("value as it is: backslashes and blanks inside, no quotes")
        << QByteArray() << "C:\\my out\\" << QByteArray("[config]\r\nsavedir=C:\\my out\\\r\n");
    QTest::newRow("value with one quote mark as it is")
        << QByteArray() << "\"/a" << QByteArray("[config]\r\nsavedir=\"/a\r\n");
    QTest::newRow("empty value") << QByteArray("[config]\r\nsavedir=/old\r\n") << ""
                                 << QByteArray("[config]\r\nsavedir=\r\n");
    QTest::newRow("leading blank kept by quotes")
        << QByteArray() << " /a" << QByteArray("[config]\r\nsavedir=\" /a\"\r\n");
    QTest::newRow("trailing blank kept by quotes")
        << QByteArray() << "/a " << QByteArray("[config]\r\nsavedir=\"/a \"\r\n");
    // Written bare, '/a' would lose its quotes when read. With double quotes outside, that outer
    // pair is stripped and the value's own quotes survive.
    QTest::newRow("quoted value kept by another pair")
        << QByteArray() << "'/a'" << QByteArray("[config]\r\nsavedir=\"'/a'\"\r\n");
    QTest::newRow("8-bit file written as UTF-8")
        << QByteArray("[config]\r\n") << QStringLiteral("/home/用户")
        << utf8(QStringLiteral("[config]\r\nsavedir=/home/用户\r\n"));
    QTest::newRow("UTF-8 byte-order mark kept")
        << QByteArray("\xEF\xBB\xBF[config]\r\nsavedir=/old\r\n") << "/new"
        << QByteArray("\xEF\xBB\xBF[config]\r\nsavedir=/new\r\n");
    QTest::newRow("UTF-16LE stays UTF-16LE")
        << utf16le(QStringLiteral("[x]\r\ny=输\r\n[config]\r\nsavedir=/old\r\n"))
        << QStringLiteral("/新")
        << utf16le(QStringLiteral("[x]\r\ny=输\r\n[config]\r\nsavedir=/新\r\n"));
    QTest::newRow("UTF-16LE section added in UTF-16LE")
        << utf16le(QStringLiteral("[other]\nb=2")) << QStringLiteral("/新")
        << utf16le(QStringLiteral("[other]\nb=2\r\n[config]\r\nsavedir=/新\r\n"));
    // A detour through UTF-8 could not carry the lone surrogate, so the untouched line has to keep
    // its code units.
    QTest::newRow("UTF-16LE lone surrogate on another line kept")
        << utf16le(QStringLiteral("x=") + QChar(0xD800) + QStringLiteral("\r\n")) << "/a"
        << utf16le(QStringLiteral("x=") + QChar(0xD800) +
                   QStringLiteral("\r\n[config]\r\nsavedir=/a\r\n"));
    // The new line goes in before the odd byte. Placed after it, every new code unit would be
    // shifted by one byte.
    QTest::newRow("UTF-16LE odd last byte stays last")
        << utf16le(QStringLiteral("[config]\r\n")) + 'x' << "/a"
        << utf16le(QStringLiteral("[config]\r\nsavedir=/a\r\n")) + 'x';
}

void TestIniFile::write()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    IniFile file = IniFile::fromBytes(before);
    QVERIFY(file.setValue(Config, SaveDir, value));
    QCOMPARE(file.toBytes(), after);
    QCOMPARE(IniFile::fromBytes(file.toBytes()).value(Config, SaveDir), value);
}

void TestIniFile::writtenValueReadsBack_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << "/home/u/out";
    QTest::newRow("blanks at both ends") << " /a b ";
    QTest::newRow("tab at the end") << "/a\t";
    QTest::newRow("double-quoted") << "\"/a\"";
    QTest::newRow("single-quoted") << "'/a'";
    // Written bare, two marks would be read as an empty quoted value, so they need a further pair
    // around them.
    QTest::newRow("two quote marks") << "\"\"";
    QTest::newRow("mixed quote marks") << "'/a\"";
    QTest::newRow("looks like a section") << "[config]";
    QTest::newRow("equals signs") << "=/a=";
    QTest::newRow("Chinese") << QStringLiteral("/输出/图片");
    // QChar counts U+3000 as a space, so this blank is at risk from trimming just like an ASCII
    // one.
    QTest::newRow("ideographic space at the end") << QStringLiteral("/输出\u3000");
}

void TestIniFile::writtenValueReadsBack()
{
    QFETCH(QString, value);
    // Three starting points: an empty file where the section is added, one where a line is
    // replaced, and a UTF-16LE file made of its mark alone.
    for (const QByteArray& before :
         {QByteArray(), QByteArray("[config]\r\nsavedir=/old\r\n"), utf16le(QString())}) {
        IniFile file = IniFile::fromBytes(before);
        QVERIFY(file.setValue(Config, SaveDir, value));
        QCOMPARE(IniFile::fromBytes(file.toBytes()).value(Config, SaveDir), value);
    }
}

void TestIniFile::valueThatOneLineCannotHold_data()
{
    QTest::addColumn<QString>("value");
    // Written as it is, this value would put a section line of its own into the file.
    QTest::newRow("LF") << "/a\n[evil]";
    QTest::newRow("CR") << "/a\rb";
    QTest::newRow("NUL") << QStringLiteral("/a") + QChar(u'\0') + QStringLiteral("b");
}

void TestIniFile::valueThatOneLineCannotHold()
{
    QFETCH(QString, value);
    const QByteArray before("[config]\r\nsavedir=/old\r\n");
    IniFile file = IniFile::fromBytes(before);
    // setValue refuses by returning false, and the next check shows that the old line is still
    // there byte for byte.
    QVERIFY(!file.setValue(Config, SaveDir, value));
    QCOMPARE(file.toBytes(), before);
}

void TestIniFile::encodingOfFile()
{
    QCOMPARE(IniFile().encoding(), IniFile::Encoding::Local8Bit);
    QCOMPARE(IniFile().toBytes(), QByteArray());
    QCOMPARE(IniFile::fromBytes(utf16le(QString())).encoding(), IniFile::Encoding::Utf16LE);
    // The big-endian mark is not recognised; such a file is taken as 8-bit text.
    QCOMPARE(IniFile::fromBytes("\xFE\xFF").encoding(), IniFile::Encoding::Local8Bit);
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
