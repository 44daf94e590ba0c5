#include "ConverterCommand.h"

#include <QTest>

using lumenfold::ConverterCommand;
using lumenfold::converterCommand;
using lumenfold::distinctPrefixes;
using lumenfold::namePrefix;

class TestConverterCommand : public QObject {
    Q_OBJECT

private slots:
    // --- name prefix ---------------------------------------------------------

    void namePrefixOfPath_data()
    {
        // Cells are streamed in the order of the columns, path before prefix. Plain literals are
        // read as UTF-8 into QString columns, which keeps the CJK and emoji rows intact.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("report.xps") << "/home/u/docs/report.xps"
                                    << "report-";
        QTest::newRow("extension in capitals") << "/home/u/REPORT.XPS"
                                               << "REPORT-";
        QTest::newRow("spaces kept") << "/home/u/my docs/annual  report .xps"
                                     << "annual  report -";
        QTest::newRow("CJK name") << "/home/用户/文档/季度报告.xps"
                                  << "季度报告-";
        // Five characters less four leave "a". The next two rows go down to lengths four and
        // three, where nothing is left of the name and the prefix is the dash alone.
        QTest::newRow("five characters") << "/tmp/a.xps"
                                         << "a-";
        QTest::newRow("exactly four characters") << "/tmp/.xps"
                                                 << "-";
        QTest::newRow("fewer than four") << "/tmp/x.x"
                                         << "-";
        // The name is what follows the last slash, here an empty string, so there is nothing to
        // cut.
        QTest::newRow("path ends in a slash") << "/tmp/dir/"
                                              << "-";
        QTest::newRow("no folder at all") << "report.xps"
                                          << "report-";
        // Nine characters less four leave "scan." with its dot: the cut goes by length and does
        // not look for where this extension begins.
        QTest::newRow("four characters go whatever they are") << "/tmp/scan.docx"
                                                              << "scan.-";
        // Five characters go for this extension; a cut of four would leave "report." and give
        // "report.-".
        QTest::newRow("report.oxps") << "/home/u/docs/report.oxps"
                                     << "report-";
        QTest::newRow("OpenXPS extension in capitals") << "/home/u/SCAN.OXPS"
                                                       << "SCAN-";
        QTest::newRow("OpenXPS name of exactly five characters") << "/tmp/.oxps"
                                                                 << "-";
        QTest::newRow("OpenXPS name of six characters") << "/tmp/a.oxps"
                                                        << "a-";
        // Ten characters less four leave "a.oxps"; the longer cut applies to an ending, not to a
        // match inside the name.
        QTest::newRow(".oxps not at the end is four characters") << "/tmp/a.oxps.bak"
                                                                 << "a.oxps-";
        // Ten less four leave "report", while a cut of five would also take the "t".
        QTest::newRow("oxps without its dot is four characters") << "/tmp/reportoxps"
                                                                 << "report-";
        QTest::newRow("emoji before .oxps stays whole") << "/tmp/\U0001F600.oxps"
                                                        << "\U0001F600-";
        QTest::newRow("several slashes") << "//srv//share///scan.xps"
                                         << "scan-";
        QTest::newRow("dotted folder") << "/home/u/archive.old/letter.xps"
                                       << "letter-";
        // The name is "notes", so five less four leave "n"; the folder's .xps plays no part.
        QTest::newRow("folder named like a file") << "/home/u/box.xps/notes"
                                                  << "n-";
        QTest::newRow("colon belongs to the name") << "/home/u/C:report.xps"
                                                   << "C:report-";
        QTest::newRow("backslash belongs to the name") << "/home/u/a\\report.xps"
                                                       << "a\\report-";
        QTest::newRow("double quote kept") << "/tmp/say \"hi\".xps"
                                           << "say \"hi\"-";
        // Lengths count UTF-16 units, and this emoji takes two of them: 5 + 2 - 4 = 3, which
        // leaves "pho".
        QTest::newRow("emoji at the end") << "/tmp/photo\U0001F600"
                                          << "pho-";
        QTest::newRow("emoji before the extension stays whole") << "/tmp/\U0001F600.xps"
                                                                << "\U0001F600-";
        // Here 1 + 2 + 3 = 6 units less four leave "a" and the first half of the emoji. Half a
        // surrogate pair is not valid text, so that unit has to go too.
        QTest::newRow("emoji cut through goes whole") << "/tmp/a\U0001F600xps"
                                                      << "a-";
        // The same cut with 2 + 3 = 5 units leaves one unit, half the emoji, and dropping it
        // empties the name.
        QTest::newRow("only an emoji is left to cut") << "/tmp/\U0001F600xps"
                                                      << "-";
    }

    void namePrefixOfPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, prefix);
        const QString result = namePrefix(path);
        QCOMPARE(result, prefix);
        // The comparison alone would accept a lone surrogate if the expected cell held the same
        // one; this check does not depend on the table.
        QVERIFY(result.isValidUtf16());
    }

    // --- prefixes of one batch ----------------------------------------------

    void batchPrefixesNeverClash_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("prefixes");
        QTest::newRow("different names keep theirs")
            << QStringList{"/a/one.xps", "/b/two.xps"} << QStringList{"one-", "two-"};
        QTest::newRow("same name in two folders")
            << QStringList{"/A/same.xps", "/B/same.xps"} << QStringList{"same-", "same(2)-"};
        QTest::newRow("three of the same name")
            << QStringList{"/A/same.xps", "/B/same.xps", "/C/same.xps"}
            << QStringList{"same-", "same(2)-", "same(3)-"};
        QTest::newRow("XPS and OpenXPS of one name")
            << QStringList{"/a/same.xps", "/a/same.oxps"} << QStringList{"same-", "same(2)-"};
        QTest::newRow("names differing in case only")
            << QStringList{"/a/Same.xps", "/a/same.xps"} << QStringList{"Same-", "same(2)-"};
        QTest::newRow("a later file already named like the second")
            << QStringList{"/A/same.xps", "/B/same.xps", "/C/same(2).xps"}
            << QStringList{"same-", "same(3)-", "same(2)-"};
        QTest::newRow("names too short for a stem")
            << QStringList{"/a/.xps", "/b/.xps"} << QStringList{"-", "(2)-"};
        QTest::newRow("the same file listed twice")
            << QStringList{"/a/same.xps", "/a/same.xps"} << QStringList{"same-", "same(2)-"};
    }

    void batchPrefixesNeverClash()
    {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, prefixes);
        QCOMPARE(distinctPrefixes(paths), prefixes);
    }

    void commandLineWithGivenPrefix()
    {
        const ConverterCommand command =
            converterCommand("/opt/lumenfold", "/B/same.xps", "/out", "same(2)-");
        QCOMPARE(command.arguments,
                 QStringList({"/B/same.xps", "/out", "-f", "jpeg", "-d", "300", "-i", "same(2)-"}));
        QCOMPARE(command.text, QStringLiteral("\"/opt/lumenfold/xps2img\" \"/B/same.xps\" \"/out\" "
                                              "-f jpeg -d 300 -i \"same(2)-\""));
    }

    // --- command line --------------------------------------------------------

    void commandLine_data()
    {
        // Three inputs, then two forms of one command: the arguments as separate strings and the
        // whole as a single printable line.
        QTest::addColumn<QString>("programDir");
        QTest::addColumn<QString>("xpsPath");
        QTest::addColumn<QString>("outputDir");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("text");

        QTest::newRow("plain") << "/opt/lumenfold"
                               << "/home/u/report.xps"
                               << "/home/u/out" << QStringList{"/home/u/report.xps",
                                                               "/home/u/out",
                                                               "-f",
                                                               "jpeg",
                                                               "-d",
                                                               "300",
                                                               "-i",
                                                               "report-"}
                               << "\"/opt/lumenfold/xps2img\" \"/home/u/report.xps\" "
                                  "\"/home/u/out\" -f jpeg -d 300 -i \"report-\"";
        // List elements need no quoting for their spaces, since the borders between arguments are
        // the borders between strings.
        QTest::newRow("spaces")
            << "/opt/lumen fold"
            << "/home/u/my docs/annual report.xps"
            << "/home/u/my images"
            << QStringList{"/home/u/my docs/annual report.xps",
                           "/home/u/my images",
                           "-f",
                           "jpeg",
                           "-d",
                           "300",
                           "-i",
                           "annual report-"}
            << "\"/opt/lumen fold/xps2img\" \"/home/u/my docs/annual report.xps\" \"/home/u/my "
               "images\" -f jpeg -d 300 -i \"annual report-\"";
        QTest::newRow("CJK") << "/opt/程序"
                             << "/home/用户/报告.xps"
                             << "/home/用户/图片" << QStringList{"/home/用户/报告.xps",
                                                                 "/home/用户/图片",
                                                                 "-f",
                                                                 "jpeg",
                                                                 "-d",
                                                                 "300",
                                                                 "-i",
                                                                 "报告-"}
                             << "\"/opt/程序/xps2img\" \"/home/用户/报告.xps\" \"/home/用户/图片\" "
                                "-f jpeg -d 300 -i \"报告-\"";
        // Inner quotes are not escaped, so the text is for reading and cannot be split back into
        // arguments reliably; the list keeps the borders.
        QTest::newRow("double quotes recorded as they are")
            << "/opt/lumenfold"
            << "/home/u/say \"hi\".xps"
            << "/home/u/out\"put" << QStringList{"/home/u/say \"hi\".xps",
                                                 "/home/u/out\"put",
                                                 "-f",
                                                 "jpeg",
                                                 "-d",
                                                 "300",
                                                 "-i",
                                                 "say \"hi\"-"}
            << "\"/opt/lumenfold/xps2img\" \"/home/u/say \"hi\".xps\" \"/home/u/out\"put\" -f jpeg "
               "-d 300 -i \"say \"hi\"-\"";
        // A relative folder stays relative and keeps its trailing slash in both forms.
        QTest::newRow("output folder exactly as stored")
            << "/opt/lumenfold"
            << "/home/u/a.xps"
            << "out/" << QStringList{"/home/u/a.xps", "out/", "-f", "jpeg", "-d", "300", "-i", "a-"}
            << "\"/opt/lumenfold/xps2img\" \"/home/u/a.xps\" \"out/\" -f jpeg -d 300 -i \"a-\"";
        // The empty argument keeps its place. If it were dropped, "-f" would move up to where the
        // output folder belongs.
        QTest::newRow("empty output folder")
            << "/opt/lumenfold"
            << "/home/u/a.xps"
            << "" << QStringList{"/home/u/a.xps", "", "-f", "jpeg", "-d", "300", "-i", "a-"}
            << "\"/opt/lumenfold/xps2img\" \"/home/u/a.xps\" \"\" -f jpeg -d 300 -i \"a-\"";

        // 6 + 300 = 306 characters for the folder; with a slash, 250 letters and ".xps" the path
        // below comes to 561.
        const QString deep = QStringLiteral("/data/") + QString(300, QLatin1Char('d'));
        const QString longPath =
            deep + QStringLiteral("/") + QString(250, QLatin1Char('n')) + QStringLiteral(".xps");
        const QString longPrefix = QString(250, QLatin1Char('n')) + QStringLiteral("-");
        const QString longText =
            QStringLiteral("\"/opt/lumenfold/xps2img\" \"") + longPath + QStringLiteral("\" \"") +
            deep + QStringLiteral("\" -f jpeg -d 300 -i \"") + longPrefix + QStringLiteral("\"");
        // Guards the row's own premise: the text comes to 1169 characters, so a result cut at 512
        // could not match it.
        QVERIFY(longText.size() > 512);
        QTest::newRow("over 512 characters")
            << "/opt/lumenfold" << longPath << deep
            << QStringList{longPath, deep, "-f", "jpeg", "-d", "300", "-i", longPrefix} << longText;
    }

    void commandLine()
    {
        QFETCH(QString, programDir);
        QFETCH(QString, xpsPath);
        QFETCH(QString, outputDir);
        QFETCH(QStringList, arguments);
        QFETCH(QString, text);
        const ConverterCommand command = converterCommand(programDir, xpsPath, outputDir);
        // The program stays unquoted even when its folder has spaces; the quotes belong to the
        // text form.
        QCOMPARE(command.program, programDir + QStringLiteral("/xps2img"));
        QCOMPARE(command.arguments, arguments);
        QCOMPARE(command.text, text);
    }
};

// A core application is enough for comparing strings, so this test needs no display. Widgets would
// need QTEST_MAIN.
QTEST_GUILESS_MAIN(TestConverterCommand)
#include "tst_convertercommand.moc"
