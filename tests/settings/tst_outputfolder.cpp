#include "FullDisk.h"
#include "Guard.h"
#include "LumenfoldError.h"
#include "OutputFolder.h"
#include "RecordingDesktop.h"
#include "SettingsFile.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace lumenfold;

namespace {

const QString Saved = QStringLiteral("保存成功!");
const QString Cleared = QStringLiteral("清理完毕!");

// The text goes in as typed, so a blank at either end must show up in the message.
QString saveFailed(const QString& text)
{
    return QStringLiteral("保存失败，目录(") + text + QStringLiteral(")不存在!");
}

// Puts another folder in a folder's place the moment the first change of the given
// kind (inotify's IN_DELETE, IN_MOVED_FROM, ...) is made inside it, as another program
// may at any time: the folder moves to `moved`, the replacement takes its path.
class FolderSwap {
public:
    FolderSwap(const QString& folder, const QString& moved, const QString& replacement,
               uint32_t change)
        : m_inotify(inotify_init1(IN_CLOEXEC))
    {
        inotify_add_watch(m_inotify, QFile::encodeName(folder).constData(), change);
        m_thread =
            std::thread([this, from = QFile::encodeName(folder), to = QFile::encodeName(moved),
                         in = QFile::encodeName(replacement)] {
                pollfd changed{m_inotify, POLLIN, 0};
                if (poll(&changed, 1, 20000) != 1)
                    return;
                m_swapped = rename(from.constData(), to.constData()) == 0 &&
                            rename(in.constData(), from.constData()) == 0;
            });
    }
    ~FolderSwap()
    {
        if (m_thread.joinable())
            m_thread.join();
        close(m_inotify);
    }
    FolderSwap(const FolderSwap&) = delete;
    FolderSwap& operator=(const FolderSwap&) = delete;

    // Waits for the swap; true when it was made.
    bool swapped()
    {
        m_thread.join();
        return m_swapped;
    }

private:
    int m_inotify;
    std::thread m_thread;
    bool m_swapped = false;
};

// A folder of many files named by number with the ending given.
void fillFolder(const QString& folder, int files, const QString& ending)
{
    QVERIFY(QDir().mkpath(folder));
    for (int i = 0; i < files; ++i)
        writeFile(folder + QStringLiteral("/p%1").arg(i) + ending, "x");
}

constexpr int kManyFiles = 2000;

} // namespace

class TestOutputFolder : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before and cleanup after every test and every row of a table, so no row
    // sees files left by another.
    void init();
    void cleanup();

    void save_data();
    void save();
    void saveWithUnwritableConfig();
    void saveOnFullDisk();

    void open_data();
    void open();

    void clearExampleFolder();
    void clearNothing_data();
    void clearNothing();
    void clearRelativeSavedir();
    void clearReadOnlyFolder();
    void clearActsOnTheFolderItOpened();

    void renamePass_data();
    void renamePass();
    void renamePassActsOnTheFolderItOpened();

private:
    QString at(const QString& name) const { return m_dir->path() + u'/' + name; }
    QString programDir() const { return at(QStringLiteral("program")); }

    // Held by pointer so that init can make a new folder per row; the test object itself lives
    // through the whole run.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousCurrent;
};

void TestOutputFolder::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkdir(programDir()));
    m_previousCurrent = QDir::currentPath();
    // Relative texts resolve against the current directory: make it the fixture.
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void TestOutputFolder::cleanup()
{
    // The process has to leave the folder first, or its current directory would be one that no
    // longer exists.
    QDir::setCurrent(m_previousCurrent);
    // clearReadOnlyFolder takes write access from out, and without it the files inside could not
    // be deleted. Where there is no out, the call fails and its result is ignored.
    QFile::setPermissions(at(QStringLiteral("out")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_dir.reset();
}

void TestOutputFolder::save_data()
{
    QTest::addColumn<QString>("text"); // "@" stands for the fixture folder
    QTest::addColumn<bool>("saved");

    QTest::newRow("empty text") << "" << false;
    QTest::newRow("existing file") << "@/file.txt" << false;
    QTest::newRow("missing directory") << "@/missing" << false;
    // The blank in front turns the absolute path into a relative one, whose first folder is named
    // by a single blank and does not exist.
    QTest::newRow("leading blank is not trimmed") << " @/out" << false;
    QTest::newRow("trailing blank is not trimmed") << "@/out " << false;
    QTest::newRow("existing directory") << "@/out" << true;
    QTest::newRow("existing directory, trailing slash kept") << "@/out/" << true;
    QTest::newRow("relative directory kept relative") << "out" << true;
    // The reverse of the trimming rows: here the blank belongs to the real name, and trimming
    // would miss the folder.
    QTest::newRow("directory whose name ends in a blank") << "@/blank " << true;
    QTest::newRow("directory named in Chinese with quotes") << "@/\"输出\"" << true;
}

void TestOutputFolder::save()
{
    QFETCH(QString, text);
    QFETCH(bool, saved);
    text.replace(u'@', m_dir->path());

    QVERIFY(QDir().mkdir(at(QStringLiteral("out"))));
    QVERIFY(QDir().mkdir(at(QStringLiteral("blank "))));
    QVERIFY(QDir().mkdir(at(QStringLiteral("\"输出\""))));
    writeFile(at(QStringLiteral("file.txt")), "x");

    RecordingDesktop desktop;
    // saveOutputFolder changes savedir in place; the made-up old value shows whether a refused
    // save left it alone.
    QString savedir = QStringLiteral("/previous");
    saveOutputFolder(text, savedir, programDir(), desktop);

    if (saved) {
        QCOMPARE(desktop.messages(), QStringList{Saved});
        QCOMPARE(savedir, text);
        // The next start shows it exactly as typed.
        QCOMPARE(ReadSaveDir(programDir()), text);
    } else {
        QCOMPARE(desktop.messages(), QStringList{saveFailed(text)});
        QCOMPARE(savedir, QStringLiteral("/previous"));
        QVERIFY(!QFileInfo::exists(configIniPath(programDir())));
    }
    QCOMPARE(desktop.errors(), QStringList());
}

void TestOutputFolder::saveWithUnwritableConfig()
{
    QVERIFY(QDir().mkdir(at(QStringLiteral("out"))));
    QVERIFY(QDir().mkdir(configIniPath(programDir())));

    RecordingDesktop desktop;
    QString savedir = QStringLiteral("/previous");
    const QString text = at(QStringLiteral("out"));
    // The write's reason stays with the message: here a folder is in the file's way.
    const QString expected = QStringLiteral("Unable to write to ") + programDir() +
                             QStringLiteral("/config.ini. ") +
                             QString::fromLocal8Bit(std::strerror(EISDIR));
    try {
        saveOutputFolder(text, savedir, programDir(), desktop);
        QFAIL("no error");
    } catch (const LumenfoldError& error) {
        QCOMPARE(error.message(), expected);
    }
    // savedir is set before the write, so it keeps the new text; no success is claimed.
    QCOMPARE(savedir, text);
    QCOMPARE(desktop.messages(), QStringList());

    // Under the window's guard the user sees the error report.
    RecordingDesktop guardedDesktop;
    guarded(guardedDesktop, [&] { saveOutputFolder(text, savedir, programDir(), guardedDesktop); });
    QCOMPARE(guardedDesktop.errors(), QStringList{expected + u'.'});
    QCOMPARE(guardedDesktop.messages(), QStringList());
}

// The user is told the save failed, never "保存成功!", and config.ini stays whole.
void TestOutputFolder::saveOnFullDisk()
{
    const QString program = at(QStringLiteral("full program"));
    FullDisk disk(program);
    if (!disk.mounted())
        QSKIP("mounting a small file system needs root; CI runs this as root");
    QVERIFY(QDir().mkdir(at(QStringLiteral("out"))));
    const QByteArray before = "[config]\r\nsavedir=/previous\r\n";
    writeFile(configIniPath(program), before);
    QVERIFY(disk.fill());

    RecordingDesktop desktop;
    QString savedir = QStringLiteral("/previous");
    guarded(desktop,
            [&] { saveOutputFolder(at(QStringLiteral("out")), savedir, program, desktop); });
    QCOMPARE(desktop.errors(), QStringList{QStringLiteral("Unable to write to ") +
                                           configIniPath(program) + QStringLiteral(". ") +
                                           QString::fromLocal8Bit(std::strerror(ENOSPC)) + u'.'});
    QCOMPARE(desktop.messages(), QStringList());
    QCOMPARE(contentOf(configIniPath(program)), before);
}

// The folders named here are not created by the test: opening hands over a URL whether or not the
// folder exists.
void TestOutputFolder::open_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("localFile"); // "@" stands for the current directory

    QTest::newRow("absolute directory") << "/srv/图片/out"
                                        << "/srv/图片/out";
    QTest::newRow("relative directory") << "out/sub"
                                        << "@/out/sub";
    QTest::newRow("relative with dot-dot kept as typed") << "../x"
                                                         << "@/../x";
    QTest::newRow("leading blank kept") << " out"
                                        << "@/ out";
    // Parsed as a URL, # would start a fragment, ? a query, and %20 would turn into a blank.
    QTest::newRow("URL characters stay part of the name") << "/tmp/a b#c?d%20"
                                                          << "/tmp/a b#c?d%20";
    QTest::newRow("a web address is a local name too") << "http://example.com/"
                                                       << "@/http://example.com/";
    QTest::newRow("empty text is the current directory") << ""
                                                         << "@";
}

void TestOutputFolder::open()
{
    QFETCH(QString, text);
    QFETCH(QString, localFile);
    // QDir::currentPath may spell the fixture's path differently from m_dir when a symbolic link
    // is on the way, so the expected path is built from it.
    localFile.replace(u'@', QDir::currentPath());

    RecordingDesktop desktop;
    openOutputFolder(text, desktop);

    QCOMPARE(desktop.opened.size(), 1);
    const QUrl url = desktop.opened.front();
    QCOMPARE(url.scheme(), QStringLiteral("file"));
    QCOMPARE(url.toLocalFile(), localFile);
    QCOMPARE(url, QUrl::fromLocalFile(localFile));
    QVERIFY(desktop.shown.isEmpty());
}

void TestOutputFolder::clearExampleFolder()
{
    const QString out = at(QStringLiteral("out"));
    QVERIFY(QDir().mkdir(out));
    for (const char* name : {"a.jpg", "b.JPG", "c.jpeg", "d.jpg.txt", "e.png", ".jpg",
                             ".hidden.jpg", "noext", "x.jpg."})
        writeFile(out + u'/' + QString::fromLatin1(name), name);
    // A folder named like a picture stays, and so does the picture inside it: clearing neither
    // removes the folder nor goes into it.
    QVERIFY(QDir().mkpath(out + QStringLiteral("/f.jpg/inner")));
    writeFile(out + QStringLiteral("/f.jpg/inside.jpg"), "i");
    QVERIFY(QDir().mkdir(at(QStringLiteral("outside"))));
    writeFile(at(QStringLiteral("outside/target.jpg")), "t");
    // Links are removed themselves while their targets stay: one to a file, one to a folder and
    // one that leads nowhere, for which QFileInfo::exists would answer no.
    makeSymlink(at(QStringLiteral("outside/target.jpg")), out + QStringLiteral("/g.jpg"));
    makeSymlink(at(QStringLiteral("outside")), out + QStringLiteral("/h.jpeg"));
    makeSymlink(at(QStringLiteral("nowhere")), out + QStringLiteral("/i.jpg"));
    writeFile(out + QStringLiteral("/readonly.jpg"), "r");
    QVERIFY(QFile::setPermissions(out + QStringLiteral("/readonly.jpg"),
                                  QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    RecordingDesktop desktop;
    clearOutputFolder(out, desktop);

    // Gone are a.jpg, c.jpeg, .jpg, .hidden.jpg and the three links. The ending has to match in
    // lower case, so b.JPG stays. readonly.jpg stays too, although its folder's permissions alone
    // would let it be deleted.
    QCOMPARE(entries(out), (QStringList{"b.JPG", "d.jpg.txt", "e.png", "f.jpg", "noext",
                                        "readonly.jpg", "x.jpg."}));
    QCOMPARE(entries(out + QStringLiteral("/f.jpg")), (QStringList{"inner", "inside.jpg"}));
    QCOMPARE(entries(at(QStringLiteral("outside"))), QStringList{"target.jpg"});
    QCOMPARE(desktop.messages(), QStringList{Cleared});
}

void TestOutputFolder::clearNothing_data()
{
    QTest::addColumn<QString>("savedir"); // "@" stands for the fixture folder
    // The fixture is the current directory and holds a.jpg, so taking empty text for the current
    // directory would delete it.
    QTest::newRow("empty savedir is not the current directory") << "";
    QTest::newRow("missing savedir") << "@/missing";
    QTest::newRow("savedir names a file") << "@/a.jpg";
}

void TestOutputFolder::clearNothing()
{
    QFETCH(QString, savedir);
    savedir.replace(u'@', m_dir->path());
    writeFile(at(QStringLiteral("a.jpg")), "a");

    RecordingDesktop desktop;
    clearOutputFolder(savedir, desktop);

    QCOMPARE(entries(m_dir->path()), (QStringList{"a.jpg", "program"}));
    // The success message appears even when there was nothing to clear.
    QCOMPARE(desktop.messages(), QStringList{Cleared});
}

void TestOutputFolder::clearRelativeSavedir()
{
    QVERIFY(QDir().mkdir(at(QStringLiteral("out"))));
    writeFile(at(QStringLiteral("out/a.jpg")), "a");
    writeFile(at(QStringLiteral("out/b.txt")), "b");

    RecordingDesktop desktop;
    clearOutputFolder(QStringLiteral("out/"), desktop);

    QCOMPARE(entries(at(QStringLiteral("out"))), QStringList{"b.txt"});
    QCOMPARE(desktop.messages(), QStringList{Cleared});
}

void TestOutputFolder::clearReadOnlyFolder()
{
    SKIP_WHEN_ROOT();
    const QString out = at(QStringLiteral("out"));
    QVERIFY(QDir().mkdir(out));
    writeFile(out + QStringLiteral("/a.jpg"), "a");
    writeFile(out + QStringLiteral("/b.jpeg"), "b");
    // Deleting a file needs write access to its folder, so both files stay although they are
    // writable themselves.
    QVERIFY(QFile::setPermissions(out, QFile::ReadOwner | QFile::ExeOwner));

    RecordingDesktop desktop;
    clearOutputFolder(out, desktop);

    QCOMPARE(entries(out), (QStringList{"a.jpg", "b.jpeg"}));
    // Files that cannot be removed are passed over: the user gets the usual message and no error.
    QCOMPARE(desktop.messages(), QStringList{Cleared});
    QCOMPARE(desktop.errors(), QStringList());
}

void TestOutputFolder::renamePass_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("plain") << QStringList{"p.jpeg"} << QStringList{} << QStringList{"p.jpg"};
    QTest::newRow("existing jpg is never replaced")
        << QStringList{"a.jpeg", "a.jpg"} << QStringList{} << QStringList{"a.jpeg", "a.jpg"};
    // The ending matches in capitals too, unlike in the clearing, and becomes lower-case jpg; the
    // name before it keeps its capital.
    QTest::newRow("capitals") << QStringList{"B.JPEG"} << QStringList{} << QStringList{"B.jpg"};
    QTest::newRow("directory too")
        << QStringList{} << QStringList{"d.jpeg"} << QStringList{"d.jpg"};
    // A name that is nothing but the ending counts as well: .jpeg becomes .jpg, while the two
    // others stay.
    QTest::newRow("others stay") << QStringList{"x.jpeg.txt", "y.png", ".jpeg"} << QStringList{}
                                 << QStringList{".jpg", "x.jpeg.txt", "y.png"};
}

void TestOutputFolder::renamePass()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, after);
    QTemporaryDir dir;
    for (const QString& name : files)
        writeFile(dir.filePath(name), name.toUtf8());
    for (const QString& name : folders)
        QVERIFY(QDir(dir.path()).mkdir(name));
    renameJpegToJpg(dir.path());
    QCOMPARE(entries(dir.path()), after);
    // Files hold their own names as content, so an a.jpg replaced by a.jpeg would show the text
    // a.jpeg here.
    if (files.contains("a.jpg"))
        QCOMPARE(contentOf(dir.filePath("a.jpg")), QByteArray("a.jpg"));
}

// Another program puts a folder of its own in savedir's place while the clear runs:
// the clear goes on in the folder it opened, and the other folder keeps every file.
void TestOutputFolder::clearActsOnTheFolderItOpened()
{
    const QString savedir = at(QStringLiteral("out"));
    fillFolder(savedir, kManyFiles, QStringLiteral(".jpg"));
    fillFolder(at(QStringLiteral("other")), kManyFiles, QStringLiteral(".jpg"));
    FolderSwap swap(savedir, at(QStringLiteral("opened")), at(QStringLiteral("other")), IN_DELETE);

    RecordingDesktop desktop;
    clearOutputFolder(savedir, desktop);

    QVERIFY(swap.swapped());
    QCOMPARE(desktop.messages(), QStringList{Cleared});
    QCOMPARE(entries(at(QStringLiteral("opened"))), QStringList());
    QCOMPARE(entries(savedir).size(), kManyFiles);
}

// The same for the rename pass: the other folder's images keep their names.
void TestOutputFolder::renamePassActsOnTheFolderItOpened()
{
    const QString folder = at(QStringLiteral("out"));
    fillFolder(folder, kManyFiles, QStringLiteral(".jpeg"));
    fillFolder(at(QStringLiteral("other")), kManyFiles, QStringLiteral(".jpeg"));
    FolderSwap swap(folder, at(QStringLiteral("opened")), at(QStringLiteral("other")),
                    IN_MOVED_FROM);

    renameJpegToJpg(folder);

    QVERIFY(swap.swapped());
    const QStringList renamed = entries(at(QStringLiteral("opened")));
    QCOMPARE(renamed.size(), kManyFiles);
    QVERIFY(std::all_of(renamed.begin(), renamed.end(),
                        [](const QString& name) { return name.endsWith(u".jpg"); }));
    const QStringList untouched = entries(folder);
    QCOMPARE(untouched.size(), kManyFiles);
    QVERIFY(std::all_of(untouched.begin(), untouched.end(),
                        [](const QString& name) { return name.endsWith(u".jpeg"); }));
}

QTEST_GUILESS_MAIN(TestOutputFolder)
#include "tst_outputfolder.moc"
