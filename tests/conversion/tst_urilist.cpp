#include "UriList.h"

#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using lumenfold::localFilesFromUriList;

class TestUriList : public QObject {
    Q_OBJECT

private slots:
    void localFiles_data()
    {
        QTest::addColumn<QByteArray>("uriList");
        QTest::addColumn<QStringList>("files");

        // Asked for at run time, as a file URI may carry the name of the machine it comes from and
        // then still means a local file.
        const QByteArray host = QSysInfo::machineHostName().toUtf8();
        QTest::newRow("empty host")
            << QByteArray("file:///home/u/a.xps\r\n") << QStringList{"/home/u/a.xps"};
        QTest::newRow("localhost")
            << QByteArray("file://localhost/home/u/a.xps\r\n") << QStringList{"/home/u/a.xps"};
        QTest::newRow("localhost in capitals")
            << QByteArray("file://LOCALHOST/home/u/a.xps\r\n") << QStringList{"/home/u/a.xps"};
        QTest::newRow("this machine's name") << "file://" + host + "/home/u/a.xps\r\n"
                                             << QStringList{"/home/u/a.xps"};
        // Host names do not depend on case, so the capitals must match as well.
        QTest::newRow("this machine's name in capitals")
            << "file://" + host.toUpper() + "/home/u/a.xps\r\n"
            << QStringList{"/home/u/a.xps"};
        QTest::newRow("another host")
            << QByteArray("file://fileserver.example/home/u/a.xps\r\n") << QStringList{};
        QTest::newRow("another scheme")
            << QByteArray("http://localhost/a.xps\r\nsmb://srv/share/b.xps\r\n") << QStringList{};
        // Of the four lines only the third counts: a line starting with "#" is a comment even when
        // a file URI follows.
        QTest::newRow("comments and blank lines")
            << QByteArray("# from the file manager\r\n\r\nfile:///a.xps\r\n#file:///b.xps\r\n")
            << QStringList{"/a.xps"};
        QTest::newRow("LF line ends, no final end")
            << QByteArray("file:///a.xps\nfile:///b.xps") << QStringList{"/a.xps", "/b.xps"};
        // Decoding comes after the URI is split: %23 becomes "#" in the file name, while a bare
        // "#" would start a fragment and cut the path short.
        QTest::newRow("percent-decoded UTF-8")
            << QByteArray("file:///home/%E7%94%A8%E6%88%B7/my%20report%23.xps\r\n")
            << QStringList{QStringLiteral("/home/用户/my report#.xps")};
        QTest::newRow("order kept") << QByteArray("file:///c.xps\r\nfile:///a.xps\r\nfile:///b.xps")
                                    << QStringList{"/c.xps", "/a.xps", "/b.xps"};
        QTest::newRow("not a URI at all")
            << QByteArray("\x01\xff garbage :: \r\n") << QStringList{};
        QTest::newRow("nothing") << QByteArray() << QStringList{};
    }

    void localFiles()
    {
        QFETCH(QByteArray, uriList);
        QFETCH(QStringList, files);
        QCOMPARE(localFilesFromUriList(uriList).files, files);
        QCOMPARE(localFilesFromUriList(uriList).undecodable, QStringList());
    }

    // Names whose bytes are not valid in the locale's encoding (UTF-8 here): set apart,
    // shown as a file manager shows them, one U+FFFD a byte that cannot be read.
    void undecodableNames_data()
    {
        QTest::addColumn<QByteArray>("uriList");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("undecodable");
        QTest::newRow("Latin-1 name")
            << QByteArray("file:///home/u/caf%E9.xps\r\n") << QStringList{}
            << QStringList{QStringLiteral("/home/u/caf\uFFFD.xps")};
        QTest::newRow("Latin-1 folder, valid file after it")
            << QByteArray("file:///home/%E9t%E9/a.xps\r\nfile:///home/u/report.oxps\r\n")
            << QStringList{"/home/u/report.oxps"}
            << QStringList{QStringLiteral("/home/\uFFFDt\uFFFD/a.xps")};
        QTest::newRow("a cut UTF-8 sequence")
            << QByteArray("file:///a%E7%94.xps\r\n") << QStringList{}
            << QStringList{QStringLiteral("/a\uFFFD\uFFFD.xps")};
        // A drag source that made text of a Latin-1 name sends U+FFFD in its place.
        QTest::newRow("U+FFFD in a name that names nothing")
            << QByteArray("file:///nowhere/caf%EF%BF%BD.xps\r\n") << QStringList{}
            << QStringList{QStringLiteral("/nowhere/caf\uFFFD.xps")};
        QTest::newRow("U+FFFD in the name of a file that exists")
            << QByteArray("file://TEMP/a%EF%BF%BD.xps\r\n")
            << QStringList{QStringLiteral("TEMP/a\uFFFD.xps")} << QStringList{};
    }

    void undecodableNames()
    {
        QFETCH(QByteArray, uriList);
        QFETCH(QStringList, files);
        QFETCH(QStringList, undecodable);
        QTemporaryDir temp;
        QFile(temp.filePath(QStringLiteral("a\uFFFD.xps"))).open(QIODevice::WriteOnly);
        uriList.replace("TEMP", QFile::encodeName(temp.path()));
        files.replaceInStrings(QStringLiteral("TEMP"), temp.path());
        const lumenfold::NamedFiles named = localFilesFromUriList(uriList);
        QCOMPARE(named.files, files);
        QCOMPARE(named.undecodable, undecodable);
    }
};

QTEST_MAIN(TestUriList)
#include "tst_urilist.moc"
