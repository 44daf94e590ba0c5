// The one window, driven headless: layout, wiring of every handler, drops, the popup
// menu, the batch as the window runs it, and the start-up. One fixture serves all, so
// the file runs past 400 lines rather than splitting the window's tests apart.
#include "CannedHttpServer.h"
#include "FakeConverter.h"
#include "Processes.h"
#include "RecordingDesktop.h"
#include "TestFiles.h"
#include "Tfrmmain.h"
#include "XpsWriter.h"

#include <QAccessible>
#include <QDropEvent>
#include <QFile>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>

#include <memory>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace lumenfold;

namespace {

// A program directory with a stand-in converter, so the start-up check passes.
struct ProgramDir {
    // Removed with everything in it when the ProgramDir goes, so one test's config.ini or
    // debug.txt is not there for the next.
    QTemporaryDir dir;
    // With the config the saved folder is empty and the first-run hint stays away. Tests of the
    // start-up pass false and then write their own config.ini, or leave it out to get the hint.
    ProgramDir(bool withConfig = true)
    {
        installFakeConverter(dir.path());
        if (withConfig)
            writeFile(dir.filePath("config.ini"), "[config]\r\nsavedir=\r\n");
    }
    QString path() const { return dir.path(); }
};

// Sends a drag enter and, when accepted, the drop, as the desktop would.
// Sends a drag enter and, when accepted, the drop of what the mime data offers.
bool dropMimeOn(QWidget* target, QMimeData* mime)
{
    // The point has to lie inside the target; the smallest widgets dropped on here are a little
    // over 20 pixels high, so a y of 10 fits them too.
    const QPoint pos(20, 10);
    QDragEnterEvent enter(pos, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent returns after the handlers have run, so the mime data can live on the caller's
    // stack, and the accepted flag can be read right away.
    QApplication::sendEvent(target, &enter);
    // A desktop sends no drop to a target that refused the enter. Stopping here keeps a test from
    // passing data to a widget that would not get it in real use.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(pos), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

bool dropUrlsOn(QWidget* target, const QList<QUrl>& urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    return dropMimeOn(target, &mime);
}

// The URLs keep the order and the duplicates of the given names, which the tests of row order and
// of files named twice rely on.
bool dropOn(QWidget* target, const QStringList& files)
{
    QList<QUrl> urls;
    for (const QString& f : files)
        urls.append(QUrl::fromLocalFile(f));
    return dropUrlsOn(target, urls);
}

} // namespace

class TestFrmmain : public QObject {
    Q_OBJECT

    std::unique_ptr<ProgramDir> m_programDir;
    // Declared before the window, which is given a reference to it, so that it also outlives the
    // window if the fixture is destroyed without cleanup.
    std::unique_ptr<RecordingDesktop> m_desktop;
    std::unique_ptr<Tfrmmain> m_window;
    QTemporaryDir m_files;
    QTemporaryDir m_cache; // the user's cache folder, where thumbnails go

    // Finds a widget, menu or timer by its object name at any depth below the window. A wrong name
    // or type aborts the whole run through qFatal, so callers use the result without a null check.
    template <typename T> T* child(const char* name) const
    {
        T* found = m_window->findChild<T*>(QLatin1String(name));
        if (!found)
            qFatal("no child %s", name);
        return found;
    }

    QTreeView* list() const { return child<QTreeView>("ListView1"); }

    QString xpsFile(const QString& name, const QByteArray& bytes = "PK")
    {
        const QString path = m_files.filePath(name);
        writeFile(path, bytes);
        return path;
    }

    void clickHeader(int section)
    {
        QHeaderView* header = list()->header();
        // Five pixels into the section keeps the press off its left edge, where a header can take
        // it as the start of a column resize instead of a click.
        const QPoint pos(header->sectionViewportPosition(section) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, pos);
    }

private slots:
    // Set once, before init makes the first window, so that thumbnails go to m_cache and not to
    // the cache of whoever runs the tests.
    void initTestCase() { qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path())); }

    void init()
    {
        // The directory must be filled before FormCreate runs, since the start-up checks look
        // there for config.ini and xps2img.
        m_programDir = std::make_unique<ProgramDir>();
        m_desktop = std::make_unique<RecordingDesktop>();
        // Port 9 refuses at once: the news thread falls back without any network.
        m_window = std::make_unique<Tfrmmain>(*m_desktop,
                                              WindowSettings{besideProgram(m_programDir->path()),
                                                             QUrl("http://127.0.0.1:9/rss.php"),
                                                             QUrl("http://lumenfold.example/")});
        // FormCreate comes before show, the order that startUpMessagesComeBeforeTheWindow relies
        // on too: the start-up messages are given while the window is still hidden.
        m_window->FormCreate();
        m_window->show();
        // Positions, visual rectangles and grabs in the tests need a window that is laid out and
        // on screen. A failure here makes Qt Test skip the test function.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        // The window goes first because it was given a reference to the desktop and works with
        // files in the program directory; the reverse order would leave it with dangling ones
        // while it shuts down.
        m_window.reset();
        m_desktop.reset();
        m_programDir.reset();
    }

    // One row for each widget: its object name, its parent's name, its place within that parent
    // and its text. The three strips below each other add up to the window height that layout
    // checks: 41 + 407 + 56 = 504.
    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::newRow("Panel1") << "Panel1"
                                << "frmmain" << QRect(0, 0, 771, 41) << "";
        QTest::newRow("BitBtn1") << "BitBtn1"
                                 << "Panel1" << QRect(8, 8, 105, 25) << "导入XPS文件";
        QTest::newRow("BitBtn2") << "BitBtn2"
                                 << "Panel1" << QRect(119, 8, 106, 25) << "转换";
        QTest::newRow("SpeedButton4") << "SpeedButton4"
                                      << "Panel1" << QRect(741, 8, 23, 22) << "?";
        QTest::newRow("ListView1") << "ListView1"
                                   << "frmmain" << QRect(0, 41, 771, 407) << "";
        QTest::newRow("Panel2") << "Panel2"
                                << "frmmain" << QRect(0, 448, 771, 56) << "";
        QTest::newRow("Label1") << "Label1"
                                << "Panel2" << QRect(16, 10, 48, 13) << "输出目录";
        QTest::newRow("Edit1") << "Edit1"
                               << "Panel2" << QRect(70, 6, 459, 21) << "";
        QTest::newRow("SpeedButton1") << "SpeedButton1"
                                      << "Panel2" << QRect(535, 6, 72, 22) << "保存目录";
        QTest::newRow("SpeedButton2") << "SpeedButton2"
                                      << "Panel2" << QRect(614, 6, 72, 22) << "打开目录";
        QTest::newRow("SpeedButton3") << "SpeedButton3"
                                      << "Panel2" << QRect(692, 6, 72, 22) << "清空目录";
        QTest::newRow("Bevel1") << "Bevel1"
                                << "Panel2" << QRect(1, 31, 769, 24) << "";
    }

    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        // Checked first, since the geometries in the rows hold only at this size;
        // resizeGrowsOnlyTheList covers another one.
        QCOMPARE(m_window->size(), QSize(771, 504));
        QWidget* widget = child<QWidget>(name.toLatin1().constData());
        QCOMPARE(widget->parentWidget()->objectName(), parent);
        QCOMPARE(widget->geometry(), geometry);
        QString shown;
        // Push buttons and tool buttons are both QAbstractButtons, so one cast serves them. A
        // panel, the list or the bevel matches none of the three casts and leaves the text empty,
        // as its row expects.
        if (auto* b = qobject_cast<QAbstractButton*>(widget))
            shown = b->text();
        else if (auto* l = qobject_cast<QLabel*>(widget))
            shown = l->text();
        else if (auto* e = qobject_cast<QLineEdit*>(widget))
            shown = e->text();
        QCOMPARE(shown, text);
    }

    void windowAndControlSettings()
    {
        QCOMPARE(m_window->windowTitle(), u"Lumenfold");
        QVERIFY(!child<QToolButton>("SpeedButton4")->autoRaise());
        // The loop names the button in QVERIFY2's message, since the failing line alone would not
        // tell which of the three it was.
        for (const char* flat : {"SpeedButton1", "SpeedButton2", "SpeedButton3"})
            QVERIFY2(child<QToolButton>(flat)->autoRaise(), flat);
        auto* panel = child<QFrame>("Panel1");
        QCOMPARE(panel->frameShadow(), QFrame::Raised);
        auto* bevel = child<QFrame>("Bevel1");
        QCOMPARE(bevel->frameShape(), QFrame::Box);
        QCOMPARE(bevel->frameShadow(), QFrame::Sunken);
        auto* label = child<QLabel>("LinkLabel1");
        // The label is checked here and not among the rows of layout_data because its width and
        // height depend on the font; only its position is fixed.
        QCOMPARE(label->pos(), QPoint(13, 38));
        QVERIFY(label->text().contains(u"欢迎使用Lumenfold！"));
        // Milliseconds, so 20 seconds between two ticks. Whether the timer is running is left out
        // here, as that depends on how far the news thread has come.
        QCOMPARE(child<QTimer>("Timer1")->interval(), 20000);
    }

    void rotationWaitsForTheHandOver()
    {
        // A feed that takes the request and never answers: the news thread is known to
        // be waiting, so nothing can have been handed over, however the threads run.
        CannedHttpServer feed;
        feed.setSilent(true);
        // The spy is connected before the window exists, so a request that comes early cannot be
        // missed.
        QSignalSpy asked(&feed, &CannedHttpServer::requestReceived);
        RecordingDesktop desktop;
        // Declared after the feed and the desktop and therefore destroyed before them, while both
        // can still be used.
        Tfrmmain window(desktop, {besideProgram(m_programDir->path()), QUrl(feed.url()), QUrl()});
        window.FormCreate();
        // wait runs the event loop, which the feed's signal needs, and gives false when no request
        // has come within 30 seconds.
        QVERIFY(asked.wait(30000));
        // With the request taken but unanswered the timer must be off, the link table empty and
        // the label still on its first text. An early start of the rotation would show empty
        // entries.
        QVERIFY(!window.findChild<QTimer*>("Timer1")->isActive());
        QVERIFY(window.adstr()[0].isEmpty());
        QVERIFY(window.findChild<QLabel*>("LinkLabel1")->text().contains(u"欢迎使用Lumenfold！"));
    }

    void listSettings()
    {
        QTreeView* view = list();
        QHeaderView* header = view->header();
        QCOMPARE(header->count(), 3);
        QCOMPARE(header->sectionSize(0), 550);
        QCOMPARE(header->sectionSize(1), 100);
        QCOMPARE(header->sectionSize(2), 100);
        QCOMPARE(view->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
        // The list's font is set in pixels and the window's in points, so each is read in its own
        // unit; the other getter would return -1.
        QCOMPARE(view->font().pixelSize(), 12);
        QCOMPARE(m_window->font().pointSize(), 8);
    }

    void resizeGrowsOnlyTheList()
    {
        m_window->resize(1000, 700);
        // Both panels keep their heights and the list takes the rest: 700 - 41 - 56 = 603. That
        // puts the lower panel at 41 + 603 = 644, the value checked below.
        QCOMPARE(list()->geometry(), QRect(0, 41, 1000, 700 - 41 - 56));
        QCOMPARE(child<QWidget>("Panel1")->geometry(), QRect(0, 0, 1000, 41));
        QCOMPARE(child<QWidget>("Panel2")->geometry(), QRect(0, 644, 1000, 56));
        // The bevel follows its panel's width with one pixel free on each side: 1000 - 2 = 998.
        // The buttons and the edit box keep their places.
        QCOMPARE(child<QWidget>("Bevel1")->geometry(), QRect(1, 31, 998, 24));
        QCOMPARE(child<QWidget>("SpeedButton4")->pos(), QPoint(741, 8));
        QCOMPARE(child<QWidget>("Edit1")->geometry(), QRect(70, 6, 459, 21));
        QCOMPARE(child<QWidget>("SpeedButton3")->pos(), QPoint(692, 6));
    }

    // A window narrower than designed (a small screen, a large scale factor): every
    // control stays whole inside it, the right-hand buttons moving in with the edge.
    void narrowWindowCutsOffNoControl_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("640: 1280 pixels at scale 2") << 640;
        QTest::newRow("700") << 700;
        QTest::newRow("450") << 450;
    }

    void narrowWindowCutsOffNoControl()
    {
        QFETCH(int, width);
        m_window->resize(width, 400);
        for (const char* name : {"BitBtn1", "BitBtn2", "SpeedButton4", "Label1", "Edit1",
                                 "SpeedButton1", "SpeedButton2", "SpeedButton3"}) {
            const QWidget* control = child<QWidget>(name);
            const QRect inWindow(control->mapTo(m_window.get(), QPoint(0, 0)), control->size());
            QVERIFY2(m_window->rect().contains(inWindow), name);
        }
        // Nothing overlaps in the output row, and the buttons keep their spacing.
        QVERIFY(child<QWidget>("Edit1")->geometry().right() < child<QWidget>("SpeedButton1")->x());
        QCOMPARE(child<QWidget>("SpeedButton3")->x() - child<QWidget>("SpeedButton1")->x(),
                 692 - 535);
        QCOMPARE(child<QWidget>("SpeedButton3")->geometry().right(), width - 771 + 763);
        // Back at the designed width, every control is where it was designed.
        m_window->resize(771, 504);
        QCOMPARE(child<QWidget>("Edit1")->geometry(), QRect(70, 6, 459, 21));
        QCOMPARE(child<QWidget>("SpeedButton4")->pos(), QPoint(741, 8));
    }

    // The window fits the screen's available area, whatever the scale factor makes of
    // it, and is centred there.
    void placedWithinTheAvailableArea_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("roomy screen") << QRect(0, 0, 1280, 800) << QRect(254, 148, 771, 504);
        QTest::newRow("1280x800 at scale 2, a panel on top")
            << QRect(0, 16, 640, 384) << QRect(0, 16, 640, 384);
        QTest::newRow("wide but low") << QRect(100, 0, 1000, 300) << QRect(214, 0, 771, 300);
    }

    void placedWithinTheAvailableArea()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, geometry);
        Tfrmmain window(*m_desktop, {besideProgram(m_programDir->path()), QUrl(), QUrl()});
        window.placeWithin(available);
        QCOMPARE(window.geometry(), geometry);
    }

    // What a screen reader says for each control: never nothing, never a bare "?".
    void screenReaderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("BitBtn1") << "BitBtn1"
                                 << "导入XPS文件";
        QTest::newRow("BitBtn2") << "BitBtn2"
                                 << "转换";
        QTest::newRow("SpeedButton4") << "SpeedButton4"
                                      << "帮助";
        QTest::newRow("ListView1") << "ListView1"
                                   << "待转换的XPS文件";
        QTest::newRow("Edit1, named by its label") << "Edit1"
                                                   << "输出目录";
        QTest::newRow("SpeedButton1") << "SpeedButton1"
                                      << "保存目录";
        QTest::newRow("SpeedButton2") << "SpeedButton2"
                                      << "打开目录";
        QTest::newRow("SpeedButton3") << "SpeedButton3"
                                      << "清空目录";
    }

    void screenReaderNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, spoken);
        QAccessibleInterface* control =
            QAccessible::queryAccessibleInterface(child<QWidget>(name.toLatin1().constData()));
        QVERIFY(control);
        QCOMPARE(control->text(QAccessible::Name), spoken);
        if (name != u"BitBtn1" && name != u"SpeedButton1" && name != u"SpeedButton2")
            QVERIFY(!control->text(QAccessible::Description).isEmpty());
    }

    // The help button's tip tells the program's licence and where its source is.
    void helpButtonTellsTheLicence()
    {
        const QString tip = child<QWidget>("SpeedButton4")->toolTip();
        QVERIFY2(tip.contains(QStringLiteral("AGPL-3.0-or-later")), qPrintable(tip));
        QVERIFY2(tip.contains(QStringLiteral("源代码：http")), qPrintable(tip));
    }

    void outputBoxIsLabelledByItsLabel()
    {
        QCOMPARE(child<QLabel>("Label1")->buddy(), child<QWidget>("Edit1"));
        QAccessibleInterface* box = QAccessible::queryAccessibleInterface(child<QWidget>("Edit1"));
        const auto labels = box->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first().first->object(), child<QObject>("Label1"));
    }

    // Each row's state, which the eye reads from its image, is said in words.
    void screenReaderHearsEachRowsState()
    {
        JobListModel& jobs = m_window->jobs();
        addDroppedFiles(jobs, {xpsFile("waits.xps"), xpsFile("runs.xps"), xpsFile("broke.xps")});
        jobs.setState(1, StateConverting, QStringLiteral("转换中"));
        jobs.setState(2, StateFailed, QStringLiteral("失败"), QStringLiteral("无法打开文档"));
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list());
        QAccessibleTableInterface* cells = table->tableInterface();
        QVERIFY(cells);
        // The view lays out its rows once it gets to them.
        QTRY_COMPARE(cells->rowCount(), 3);
        QTRY_VERIFY(cells->cellAt(2, JobListModel::StatusColumn));
        const QStringList states{"等待转换", "转换中", "失败"};
        for (int row = 0; row < 3; ++row) {
            QAccessibleInterface* status = cells->cellAt(row, JobListModel::StatusColumn);
            QVERIFY(status);
            QCOMPARE(status->text(QAccessible::Name), states.at(row));
        }
        QAccessibleInterface* path = cells->cellAt(2, JobListModel::PathColumn);
        QCOMPARE(path->text(QAccessible::Name), m_files.filePath("broke.xps"));
        QCOMPARE(path->text(QAccessible::Description), u"状态：失败。无法打开文档");
    }

    void tabOrder()
    {
        QStringList chain;
        // The walk starts at the first expected stop and notes four names, moving on after each
        // one.
        QWidget* w = child<QWidget>("BitBtn1");
        for (int i = 0; i < 4; ++i) {
            chain.append(w->objectName());
            // The focus chain also links widgets that Tab passes over and unnamed inner ones such
            // as viewports; both are skipped. The chain is a ring, so the loop ends at BitBtn1 at
            // the latest.
            do {
                w = w->nextInFocusChain();
            } while (!(w->focusPolicy() & Qt::TabFocus) || w->objectName().isEmpty());
        }
        QCOMPARE(chain, QStringList({"BitBtn1", "BitBtn2", "ListView1", "Edit1"}));
        // Compared separately because the walk stops after four names and would not notice a
        // further tab stop behind Edit1.
        for (const char* noStop :
             {"SpeedButton1", "SpeedButton2", "SpeedButton3", "SpeedButton4", "LinkLabel1"})
            QVERIFY2(!(child<QWidget>(noStop)->focusPolicy() & Qt::TabFocus), noStop);
    }

    void dropOnListAddsRows()
    {
        const QString a = xpsFile("a.xps", "12345");
        const QString b = xpsFile("b.XPS");
        // Three names, one row: "b.XPS" is ignored because the extension is compared with its
        // case, and the second a.xps is dropped as a duplicate. Neither brings up a message.
        QVERIFY(dropOn(list()->viewport(), {a, b, a}));
        QCOMPARE(m_window->jobs().paths(), QStringList({a}));
        // Column 1 shows the size in bytes, 5 for the content "12345".
        QCOMPARE(m_window->jobs().index(0, 1).data().toString(), u"5");
        QVERIFY(m_desktop->shown.isEmpty());
    }

    void dropTakesOpenXpsFiles()
    {
        const QString oxps = xpsFile("doc.oxps", "1234");
        const QString capital = xpsFile("SCAN.OXPS");
        const QString other = xpsFile("notes.txt");
        QVERIFY(dropOn(list()->viewport(), {oxps, capital, other}));
        // The case rule is the same as for .xps: "doc.oxps" is taken, while "SCAN.OXPS" and the
        // text file are left out without making the drop as a whole fail.
        QCOMPARE(m_window->jobs().paths(), QStringList({oxps}));
        QCOMPARE(m_window->jobs().index(0, 1).data().toString(), u"4");
    }

    // The edit box has to tell dropped files from dropped text by the formats on offer. The first
    // row is the hard one: file managers add the address as plain text, which a line edit would
    // take by itself.
    void editBoxRefusesFileDrops_data()
    {
        QTest::addColumn<bool>("withUris");
        QTest::addColumn<bool>("withText");
        QTest::addColumn<bool>("taken");
        QTest::newRow("uri-list and text/plain, as file managers offer") << true << true << false;
        QTest::newRow("uri-list only") << true << false << false;
        QTest::newRow("text only is typed in") << false << true << true;
    }

    void editBoxRefusesFileDrops()
    {
        QFETCH(bool, withUris);
        QFETCH(bool, withText);
        QFETCH(bool, taken);
        const QString file = xpsFile("simple.xps");
        auto* edit = child<QLineEdit>("Edit1");
        // A known text in the box lets the refused rows prove that nothing was inserted or
        // replaced.
        edit->setText(QStringLiteral("/out"));
        QMimeData mime;
        if (withUris)
            mime.setUrls({QUrl::fromLocalFile(file)});
        // The text is the file's address written out, the same string a file manager would send
        // along, and not a bare path.
        if (withText)
            mime.setText(QUrl::fromLocalFile(file).toString());
        QCOMPARE(dropMimeOn(edit, &mime), taken);
        if (taken)
            QVERIFY(edit->text().contains(QUrl::fromLocalFile(file).toString()));
        else
            QCOMPARE(edit->text(), u"/out");
        // Holds for the refused rows as well as the accepted one: a drop on the edit box must not
        // reach the job list by a detour.
        QCOMPARE(m_window->jobs().rowCount(), 0);
    }

    // A file address may name the host it belongs to. QUrl::toLocalFile turns such an address into
    // "//host/path", so the window has to recognise its own machine's names to get a usable path.
    void dropNamingThisMachine_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("localhost") << "localhost";
        QTest::newRow("this machine's name") << QSysInfo::machineHostName();
    }

    void dropNamingThisMachine()
    {
        QFETCH(QString, host);
        const QString a = xpsFile("a.xps", "123");
        QUrl url = QUrl::fromLocalFile(a);
        url.setHost(host);
        QVERIFY(dropUrlsOn(list()->viewport(), {url}));
        QCOMPARE(m_window->jobs().paths(), QStringList({a}));
        QCOMPARE(m_window->jobs().index(0, 1).data().toString(), u"3");
        QVERIFY(m_desktop->shown.isEmpty());
    }

    // Covers the edit box, both panels and a button on each. Qt offers a drag that a widget does
    // not take to its parents too, so these rows also show that neither the panels nor the window
    // behind them accept it.
    void dropElsewhereIsRefused_data()
    {
        QTest::addColumn<QString>("target");
        for (const char* name : {"Edit1", "BitBtn1", "Panel1", "Panel2", "SpeedButton1"})
            QTest::newRow(name) << name;
    }

    void dropElsewhereIsRefused()
    {
        QFETCH(QString, target);
        const QString a = xpsFile("a.xps");
        QVERIFY(!dropOn(child<QWidget>(target.toLatin1().constData()), {a}));
        QCOMPARE(m_window->jobs().rowCount(), 0);
    }

    void dropOfUnreadableFileReportsOnce()
    {
        const QString a = xpsFile("a.xps");
        const QString missing = m_files.filePath("gone.xps");
        const QString c = xpsFile("c.xps");
        QVERIFY(dropOn(list()->viewport(), {a, missing, c}));
        // The row of the missing file stays, as it is added before its size is asked for, and the
        // failure ends the drop, so c.xps is not reached. An import treats the failing file
        // differently, see importErrorKeepsEarlierRows.
        QCOMPARE(m_window->jobs().paths(), QStringList({a, missing}));
        // The drop was reported done before the box: the drag source never waits on it.
        QCOMPARE(m_desktop->errors().size(), 0);
        // The report arrives through the event loop, so the test waits for it; the later pause
        // gives a second report the time to show up before the count is checked again.
        QTRY_COMPARE(m_desktop->errors().size(), 1);
        QTest::qWait(50);
        QCOMPARE(m_desktop->errors().size(), 1);
        QVERIFY(m_desktop->errors().first().contains(missing));
    }

    // A name in Latin-1 bytes on a UTF-8 desktop, dropped with a valid file after it:
    // the valid one is listed, the other named in Chinese as the file manager shows it.
    void dropOfUndecodableNameListsTheOthers()
    {
        const QByteArray folder = QFile::encodeName(m_files.path());
        const QByteArray latin1 = folder + "/caf\xE9.xps";
        const int fd = ::open(latin1.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        // QTemporaryDir cannot remove it: no text names it.
        const auto remove = qScopeGuard([&] { ::unlink(latin1.constData()); });
        const QString report = xpsFile("report.oxps");
        QMimeData mime;
        mime.setData("text/uri-list", "file://" + QUrl::toPercentEncoding(folder, "/") +
                                          "/caf%E9.xps\r\n" +
                                          QUrl::fromLocalFile(report).toEncoded() + "\r\n");
        QVERIFY(dropMimeOn(list()->viewport(), &mime));
        QCOMPARE(m_window->jobs().paths(), QStringList({report}));
        QCOMPARE(m_window->jobs().entry(0).sizeText, std::optional<QString>(QStringLiteral("2")));
        const QString expected =
            QStringLiteral("以下文件的文件名不是本系统的编码，无法添加，请先重命名：\n") +
            m_files.path() + QStringLiteral("/caf\uFFFD.xps");
        QTRY_COMPARE(m_desktop->messages(), QStringList({expected}));
        QCOMPARE(m_desktop->errors(), QStringList());
    }

    void importThroughTheDialog()
    {
        // A row that is already there shows the difference between the two answers: a cancelled
        // dialog keeps it, a confirmed one replaces it.
        const QString dropped = xpsFile("dropped.xps");
        dropOn(list()->viewport(), {dropped});
        const QString a = xpsFile("a.xps");
        const QString b = xpsFile("b.xps");

        // nullopt is the answer of a cancelled dialog, as opposed to a list of names.
        m_desktop->dialogAnswers = {std::nullopt};
        QTest::mouseClick(child<QPushButton>("BitBtn1"), Qt::LeftButton);
        QCOMPARE(m_window->jobs().paths(), QStringList({dropped}));

        m_desktop->dialogAnswers = {QStringList{b, a}};
        QTest::mouseClick(child<QPushButton>("BitBtn1"), Qt::LeftButton);
        // The chosen files take the place of the earlier row and keep the order in which the
        // dialog gave them, b before a, without sorting.
        QCOMPARE(m_window->jobs().paths(), QStringList({b, a}));
        // Two entries, because the cancelled dialog was opened with the filter as well.
        QCOMPARE(m_desktop->dialogFilters,
                 QStringList({"XPS文件(*.xps *.oxps)", "XPS文件(*.xps *.oxps)"}));
        QVERIFY(m_desktop->shown.isEmpty());
    }

    void importErrorKeepsEarlierRows()
    {
        const QString a = xpsFile("a.xps");
        const QString missing = m_files.filePath("missing.xps");
        // The name after the missing one repeats a.xps, so the list would look the same whether or
        // not the import went on. What the test pins down is that the first row stays and that
        // there is one report.
        m_desktop->dialogAnswers = {QStringList{a, missing, a}};
        QTest::mouseClick(child<QPushButton>("BitBtn1"), Qt::LeftButton);
        QCOMPARE(m_window->jobs().paths(), QStringList({a}));
        // Checked without waiting: unlike after a drop, the error has been reported by the time
        // the click returns.
        QCOMPARE(m_desktop->errors().size(), 1);
        QVERIFY(m_desktop->errors().first().contains(missing));
        QVERIFY(m_desktop->errors().first().endsWith('.'));
    }

    void headerClicksSort()
    {
        // Neither ascending nor descending, so that both sort directions change the order visibly.
        const QStringList files{xpsFile("b.xps"), xpsFile("c.xps"), xpsFile("a.xps")};
        dropOn(list()->viewport(), files);
        clickHeader(1); // "大小": nothing, and the due direction stays descending
        QCOMPARE(m_window->jobs().paths(), files);
        clickHeader(0);
        // The first sort runs downwards: b, c, a becomes c, b, a. The click on the size column
        // before it must not have used up that direction.
        QCOMPARE(m_window->jobs().paths(), QStringList({files[1], files[0], files[2]}));
        clickHeader(2);
        clickHeader(0);
        // The click on the status column changes nothing either, so the second click on the name
        // column is the one that turns the order round: a, b, c.
        QCOMPARE(m_window->jobs().paths(), QStringList({files[2], files[0], files[1]}));
    }

    void popupMenuRule()
    {
        auto* menu = child<QMenu>("PopupMenu1");
        const QList<QAction*> actions = menu->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions[0]->text(), u"清除全部");
        QCOMPARE(actions[1]->text(), u"删除当前项目");

        // The handler is called directly, which sets the actions without opening the menu. With an
        // empty list "clear all" is still enabled, while "delete current" needs a selected row.
        m_window->PopupMenu1Popup();
        QVERIFY(actions[0]->isEnabled());
        QVERIFY(!actions[1]->isEnabled());

        dropOn(list()->viewport(), {xpsFile("a.xps"), xpsFile("b.xps")});
        // Making a row current also selects it in this single-selection view, which is what
        // enables the second action.
        list()->setCurrentIndex(m_window->jobs().index(1, 0));
        m_window->PopupMenu1Popup();
        QVERIFY(actions[1]->isEnabled());
    }

    void rightClickOnListOpensMenu()
    {
        auto* menu = child<QMenu>("PopupMenu1");
        const QPoint pos(30, 30);
        // The event carries the position twice, within the viewport and on the screen; the second
        // is the one a popup needs to open under the pointer.
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos,
                                list()->viewport()->mapToGlobal(pos));
        // sendEvent has to come back while the menu is open. A menu run in its own nested loop
        // would hold the test here until someone closed it.
        QApplication::sendEvent(list()->viewport(), &event);
        QTRY_VERIFY(menu->isVisible());
        menu->close();

        QContextMenuEvent elsewhere(QContextMenuEvent::Mouse, QPoint(5, 5),
                                    child<QWidget>("Panel2")->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(child<QWidget>("Panel2"), &elsewhere);
        // A menu might open only through the event loop, so the absence is checked after it has
        // had 50 milliseconds to run.
        QTest::qWait(50);
        QVERIFY(!menu->isVisible());
    }

    void removeSelectedAndAll()
    {
        const QStringList files{xpsFile("a.xps"), xpsFile("b.xps"), xpsFile("c.xps")};
        dropOn(list()->viewport(), files);
        // Without a selection the command must leave the three rows alone and not fall back to
        // some first or last row.
        m_window->N2Click(); // nothing selected
        QCOMPARE(m_window->jobs().rowCount(), 3);
        list()->setCurrentIndex(m_window->jobs().index(1, 0));
        m_window->N2Click();
        QCOMPARE(m_window->jobs().paths(), QStringList({files[0], files[2]}));
        // Nothing is selected after a removal: the command is off, and another click
        // removes nothing.
        QVERIFY(!list()->selectionModel()->hasSelection());
        m_window->PopupMenu1Popup();
        QVERIFY(!child<QMenu>("PopupMenu1")->actions().at(1)->isEnabled());
        m_window->N2Click();
        QCOMPARE(m_window->jobs().paths(), QStringList({files[0], files[2]}));
        // Clearing needs no selection, which this call shows, since nothing is selected by now.
        m_window->N1Click();
        QCOMPARE(m_window->jobs().rowCount(), 0);
    }

    void newsHandOverStartsRotation()
    {
        // The refused feed falls back to the built-in links.
        QTRY_VERIFY_WITH_TIMEOUT(child<QTimer>("Timer1")->isActive(), 10000);
        // Each entry must be filled here, in contrast to a feed that answered with few items,
        // where the remaining entries stay empty.
        for (const QString& link : m_window->adstr())
            QVERIFY(link.startsWith(u"<a href=\""));

        news::LinkTable table;
        // One filled entry among empty ones. The table is applied only after the window's own
        // hand-over above, which could otherwise come later and overwrite it.
        table[0] = QStringLiteral("<a href=\"http://x.test/\">标题</a>");
        m_window->ApplyLinks(table);
        bool sawLink = false;
        bool sawEmpty = false;
        // The test assumes no order in which the entries come up, so it ticks until both a filled
        // and an empty one were shown; 200 ticks bound the loop if one of them does not appear.
        for (int i = 0; i < 200 && !(sawLink && sawEmpty); ++i) {
            m_window->Timer1Timer();
            const QString text = child<QLabel>("LinkLabel1")->text();
            // An empty entry clears the label; it is neither skipped nor replaced by the text
            // shown before.
            if (text.isEmpty())
                sawEmpty = true;
            else if (text.contains(u"标题") && text.contains(u"http://x.test/"))
                sawLink = true;
        }
        QVERIFY(sawLink);
        QVERIFY(sawEmpty);
    }

    void linksComeFromTheFeed()
    {
        // Two items in a complete answer: enough to check the order of the entries and what
        // becomes of those left over.
        CannedHttpServer feed(CannedHttpServer::response(
            "200 OK", "<rss><channel><item><title>第一</title><link>http://a.test/1</link></item>"
                      "<item><title>第二</title><link>http://a.test/2</link></item>"
                      "</channel></rss>"));
        RecordingDesktop desktop;
        Tfrmmain window(desktop, {besideProgram(m_programDir->path()), QUrl(feed.url()), QUrl()});
        window.FormCreate();
        auto* timer = window.findChild<QTimer*>("Timer1");
        // The timer starts with the hand-over, so once it is active the table can be read.
        QTRY_VERIFY_WITH_TIMEOUT(timer->isActive(), 10000);
        QCOMPARE(window.adstr()[0], u"<a href=\"http://a.test/1\">第一</a>");
        QCOMPARE(window.adstr()[1], u"<a href=\"http://a.test/2\">第二</a>");
        // Entries 2 to 9 stay empty: a feed that could be read is not filled up with the built-in
        // links.
        for (int i = 2; i < 10; ++i)
            QVERIFY(window.adstr()[i].isEmpty());
        // The label keeps its first text until the first tick.
        QVERIFY(window.findChild<QLabel*>("LinkLabel1")->text().contains(u"欢迎使用Lumenfold！"));
    }

    void linksOpenOnlyWebAddresses()
    {
        auto* label = child<QLabel>("LinkLabel1");
        // The signal is emitted by hand, as if the user had clicked a link with that target. Link
        // targets come from the feed, so a local file or a bare path must not reach the desktop's
        // handler; only the first of the three is opened.
        emit label->linkActivated(QStringLiteral("https://lumenfold.example/a.html"));
        emit label->linkActivated(QStringLiteral("file:///etc/passwd"));
        emit label->linkActivated(QStringLiteral("/bin/sh"));
        QCOMPARE(m_desktop->opened, QList<QUrl>({QUrl("https://lumenfold.example/a.html")}));
    }

    void helpButtonOpensHomePage()
    {
        QTest::mouseClick(child<QToolButton>("SpeedButton4"), Qt::LeftButton);
        QCOMPARE(m_desktop->opened, QList<QUrl>({QUrl("http://lumenfold.example/")}));
    }

    void outputFolderButtonsAreWired()
    {
        // An empty text is no existing directory, so saving fails and the message shows nothing
        // between its parentheses. The saved folder stays empty as well, so the clear command
        // deletes nothing and still reports that it is done.
        child<QLineEdit>("Edit1")->setText(QString());
        QTest::mouseClick(child<QToolButton>("SpeedButton1"), Qt::LeftButton);
        QTest::mouseClick(child<QToolButton>("SpeedButton3"), Qt::LeftButton);
        QCOMPARE(m_desktop->messages(), QStringList({"保存失败，目录()不存在!", "清理完毕!"}));

        // The folder is typed but not saved: the open command works from the text in the box, the
        // clear command from the saved folder.
        child<QLineEdit>("Edit1")->setText(m_files.path());
        QTest::mouseClick(child<QToolButton>("SpeedButton2"), Qt::LeftButton);
        QCOMPARE(m_desktop->opened, QList<QUrl>({QUrl::fromLocalFile(m_files.path())}));
    }

    void jobListIsLockedWhileTheBatchRuns()
    {
        const QString a = xpsFile("a.xps");
        dropOn(list()->viewport(), {a});
        child<QLineEdit>("Edit1")->setText(m_files.path());
        // Typing alone does not set the output folder of a batch; it has to be saved first. This
        // is also where the first expected message comes from.
        m_window->SpeedButton1Click();

        // The flags start with the values that fail the test, and the list of paths starts empty,
        // so a timer that did not fire during the batch cannot pass unnoticed.
        bool importEnabled = true, convertEnabled = true, dropAccepted = true;
        bool clearEnabled = true;
        QStringList pathsAfterSortClick;
        // Fires in the pause after the converter, when the window's events run.
        QTimer::singleShot(300, this, [&] {
            importEnabled = child<QPushButton>("BitBtn1")->isEnabled();
            convertEnabled = child<QPushButton>("BitBtn2")->isEnabled();
            dropAccepted = dropOn(list()->viewport(), {xpsFile("b.xps")});
            m_window->PopupMenu1Popup();
            clearEnabled = child<QMenu>("PopupMenu1")->actions().at(0)->isEnabled();
            // The handlers are called directly, past the disabled controls, because they have to
            // refuse by themselves while a batch runs. The paths read afterwards would be empty if
            // the list had been cleared.
            m_window->N1Click();
            m_window->ListView1ColumnClick(0);
            pathsAfterSortClick = m_window->jobs().paths();
            QTest::mouseClick(child<QToolButton>("SpeedButton4"), Qt::LeftButton);
        });
        // The click returns when the batch has ended, so what follows can look at the result
        // without waiting.
        QTest::mouseClick(child<QPushButton>("BitBtn2"), Qt::LeftButton);

        QVERIFY(!importEnabled);
        QVERIFY(!convertEnabled);
        QVERIFY(!dropAccepted);
        QVERIFY(!clearEnabled);
        QCOMPARE(pathsAfterSortClick, QStringList({a}));
        QCOMPARE(m_desktop->opened.size(), 1); // "?" stays usable
        QCOMPARE(m_desktop->messages(), QStringList({"保存成功!", "批量转换完成!"}));
        // The buttons must come back after the batch, or a second one could not be started from
        // this window.
        QVERIFY(child<QPushButton>("BitBtn1")->isEnabled());
        QVERIFY(child<QPushButton>("BitBtn2")->isEnabled());
        QCOMPARE(m_window->jobs().index(0, 2).data().toString(), u"完成");
    }

    void closingDuringTheBatchStopsTheConverter()
    {
        const HangingFamily hangs(m_files.path());
        dropOn(list()->viewport(), {xpsFile("a.xps"), xpsFile("b.xps")});
        child<QLineEdit>("Edit1")->setText(m_files.path());
        m_window->SpeedButton1Click();

        // The user closes the window once the converter runs (and ignores SIGTERM): a
        // close at a fixed time could come before a slow start got that far.
        QTimer converterRuns;
        converterRuns.setInterval(10);
        connect(&converterRuns, &QTimer::timeout, m_window.get(), [&] {
            if (hangs.converter() > 0) {
                converterRuns.stop();
                m_window->close();
            }
        });
        converterRuns.start();
        QTest::mouseClick(child<QPushButton>("BitBtn2"), Qt::LeftButton);

        QVERIFY(hangs.running());
        QVERIFY(!processExists(hangs.converter())); // no converter is left behind
        QTRY_VERIFY(!processRuns(hangs.child()));   // nor what it started
        QCOMPARE(m_window->jobs().index(1, 2).data().toString(), QString()); // never started
        QTRY_VERIFY(!m_window->isVisible());
        QCOMPARE(m_desktop->messages(), QStringList({"保存成功!"}));
        QVERIFY(!QFile::exists(m_programDir->dir.filePath("debug.txt")));
    }

    void longBatchKeepsTheConvertingRowInView()
    {
        // A list that shows a few rows of 200; the batch is stopped after its 14th.
        m_window->resize(771, 41 + 56 + 110);
        // The numbers are padded to three digits, "file 000.xps" to "file 199.xps", so the names
        // have one length and sort in row order.
        QStringList files;
        for (int i = 0; i < 200; ++i)
            files.append(xpsFile(QStringLiteral("file %1.xps").arg(i, 3, 10, QLatin1Char('0'))));
        QVERIFY(dropOn(list()->viewport(), files));
        child<QLineEdit>("Edit1")->setText(m_files.path());
        m_window->SpeedButton1Click();

        // Rows count from 0, so closing at 13 means the 14th file. That leaves rows 11 to 13 to
        // show what happens after the user has scrolled away at row 10.
        const int scrolledAwayAt = 10;
        const int closedAt = 13;
        int converting = -1;
        bool scrolledAway = false;
        QList<int> outOfView;
        QList<int> visibleAfterScrollingAway;
        // The state image tells which row is at work; it is compared as an optional because a row
        // that has not started may have none.
        const auto converts = [&](int row) {
            return m_window->jobs().entry(row).stateImage == std::optional<int>(StateConverting);
        };
        // The cell must lie wholly inside the viewport; a row cut off at the lower edge counts as
        // out of view.
        const auto inView = [&](int row) {
            const QRect cell = list()->visualRect(m_window->jobs().index(row, 0));
            return list()->viewport()->rect().contains(cell);
        };
        // Notes the row when it turns to converting. Further changes of the same row, and changes
        // to rows in another state, leave the number alone.
        connect(&m_window->jobs(), &JobListModel::dataChanged, this, [&](const QModelIndex& at) {
            if (at.row() != converting && converts(at.row()))
                converting = at.row();
        });
        QTimer watch;
        // The view is judged from a timer and not in the signal above, since the list may scroll
        // only after the data has changed.
        connect(&watch, &QTimer::timeout, this, [&] {
            if (converting < 0)
                return;
            // Up to the scroll by hand the converting row must stay visible. A row is noted once,
            // however many ticks see it, so that a failure prints a short list.
            if (!scrolledAway && !inView(converting) && !outOfView.contains(converting))
                outOfView.append(converting);
            if (converting == scrolledAwayAt && !scrolledAway) {
                // Moves the bar as a user would, which should stop the list from following the
                // batch from then on.
                list()->verticalScrollBar()->setValue(0); // the user looks at the top
                scrolledAway = true;
            }
            // Only rows after the tenth count: row 10 itself was in view before the bar was moved.
            if (converting > scrolledAwayAt && inView(converting))
                visibleAfterScrollingAway.append(converting);
            if (converting == closedAt)
                m_window->close();
        });
        watch.start(20);
        QTest::mouseClick(child<QPushButton>("BitBtn2"), Qt::LeftButton);
        watch.stop();

        QCOMPARE(converting, closedAt);
        // Guards the test itself: with the bar at the top, row 13 must be out of view, or a taller
        // list would pass without any scrolling having been needed.
        QVERIFY2(!inView(closedAt), "the rows below the visible ones did not need scrolling");
        QCOMPARE(outOfView, QList<int>());
        QCOMPARE(visibleAfterScrollingAway, QList<int>());
        // The bar is still where the user left it, so neither the later rows nor the end of the
        // batch pulled it back.
        QCOMPARE(list()->verticalScrollBar()->value(), 0);
    }

    void pageBarUnderTheStatus()
    {
        // The file lets the waiting converter go on. It is written only after the picture has been
        // taken, which holds the conversion at its first page until then.
        const QString go = m_files.filePath("go");
        // The doubled backslash puts a backslash and the letter n into the variable, two
        // characters and not a line break. The report says that one page of two is done.
        qputenv("FAKE_XPS2IMG_REPORTS", "page 1 2\\n");
        qputenv("FAKE_XPS2IMG_GO", QFile::encodeName(go));
        const FakeConverterMode waits("waitgo");
        const auto unset = qScopeGuard([] {
            qunsetenv("FAKE_XPS2IMG_REPORTS");
            qunsetenv("FAKE_XPS2IMG_GO");
        });
        dropOn(list()->viewport(), {xpsFile("a.xps"), xpsFile("b.xps")});
        child<QLineEdit>("Edit1")->setText(m_files.path());
        m_window->SpeedButton1Click();

        QImage shown;
        QRect statusCell;
        QRect waitingCell;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            // The role holds no value until the converter's first page report has arrived, so
            // earlier ticks have nothing to look at.
            if (!m_window->jobs().index(0, 2).data(JobListModel::PageProgressRole).isValid())
                return;
            // One picture is enough, and the place of the cells is noted at the same moment, while
            // the rows still stand as they were painted.
            watch.stop();
            // No current row, whose focus frame would tint the cells.
            list()->setCurrentIndex({});
            statusCell = list()->visualRect(m_window->jobs().index(0, 2));
            waitingCell = list()->visualRect(m_window->jobs().index(1, 2));
            // grab paints the viewport on the spot, so the picture shows the progress just found
            // and not an older frame.
            shown = list()->viewport()->grab().toImage();
            writeFile(go);
        });
        watch.start(10);
        QTest::mouseClick(child<QPushButton>("BitBtn2"), Qt::LeftButton);

        // Fails when no page report was seen during the batch; the pixel checks below would
        // otherwise read from an empty image.
        QVERIFY(!shown.isNull());
        QCOMPARE(m_window->jobs().index(0, 2).data().toString(), u"完成");
        // The colours of the palette's group the view paints with.
        const QPalette::ColorGroup group =
            list()->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
        const QColor done = list()->palette().color(group, QPalette::Highlight);
        const QColor toDo = list()->palette().color(group, QPalette::Mid);
        // The bar lies along the cell's bottom, under the text; one of two pages is done.
        const auto at = [&](const QRect& cell, double share) {
            // Takes a share of the cell's width less two pixels at each side. In a cell 100 pixels
            // wide, 0.4 is int(0.4 * 96) = 38, so 40 pixels from the left edge, and 0.6 lies at
            // 59.
            const QPoint pixel(cell.left() + 2 + int(share * (cell.width() - 4)),
                               cell.bottom() - 2);
            return QColor(shown.pixel(pixel)).name();
        };
        // With half the pages done the change of colour lies at 0.5, so two samples on each side
        // show both parts without depending on the exact pixel of the border.
        QCOMPARE(at(statusCell, 0.1), done.name());
        QCOMPARE(at(statusCell, 0.4), done.name());
        QCOMPARE(at(statusCell, 0.6), toDo.name());
        QCOMPARE(at(statusCell, 0.9), toDo.name());
        // The second file has not started, so its cell shows the plain background and no empty
        // bar.
        QCOMPARE(at(waitingCell, 0.1), list()->palette().color(group, QPalette::Base).name());
        QCOMPARE(at(waitingCell, 0.9), list()->palette().color(group, QPalette::Base).name());
    }

    void longPathIsElidedInTheMiddleAndWholeInTheTooltip()
    {
        // The folder name carries the characters that HTML treats specially, for the tooltip
        // check, and 120 letters to make the path wider than its column.
        const QString folder = m_files.filePath(QStringLiteral("a & b <c> ") + QString(120, 'x'));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/the file name at the end.xps");
        writeFile(path, "PK");
        dropOn(list()->viewport(), {path});
        // Checks the premise: if the path fitted the 550 pixels of the column in this font,
        // nothing would be cut.
        QVERIFY(QFontMetrics(list()->font()).horizontalAdvance(path) > list()->columnWidth(0));
        // The view cuts the text of every cell this way; the file name stays in view.
        QCOMPARE(list()->textElideMode(), Qt::ElideMiddle);

        const QRect cell = list()->visualRect(m_window->jobs().index(0, 0));
        // A help event is what Qt sends when the pointer rests on a widget; sending it directly
        // spares the test the delay.
        QHelpEvent hover(QEvent::ToolTip, cell.center(),
                         list()->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(list()->viewport(), &hover);
        QTRY_VERIFY(QToolTip::isVisible());
        // The tooltip is HTML, so the path must be in it escaped; unescaped, the "<c>" would be
        // taken for a tag and vanish from the name.
        QVERIFY2(QToolTip::text().contains(path.toHtmlEscaped()), qPrintable(QToolTip::text()));
        // An application has one tooltip at a time, so this one is dismissed and not left for the
        // next test that waits for a visible one.
        QToolTip::hideText();
    }

    void closingEndsTheThumbnailMaker()
    {
        const HangingFamily hangs(m_files.path());
        addDroppedFiles(m_window->jobs(), {xpsFile("hovered.xps")});
        const QRect cell = list()->visualRect(m_window->jobs().index(0, 0));
        QHelpEvent hover(QEvent::ToolTip, cell.center(),
                         list()->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(list()->viewport(), &hover);
        QTRY_VERIFY(hangs.running());
        QToolTip::hideText();

        QVERIFY(m_window->close());
        QVERIFY2(!processExists(hangs.converter()), "the thumbnail maker outlived the window");
        QTRY_VERIFY2(!processRuns(hangs.child()),
                     "the thumbnail maker's child outlived the window");
    }

    void hoverShowsTheDocumentsFirstPage()
    {
        QTemporaryDir programDir;
        QVERIFY(QFile::copy(QStringLiteral(LUMENFOLD_PROGRAM_DIR "/xps2img"),
                            programDir.filePath("xps2img")));
        QFile::setPermissions(programDir.filePath("xps2img"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(programDir.filePath("config.ini"), "[config]\r\nsavedir=\r\n");
        RecordingDesktop desktop;
        Tfrmmain window(desktop,
                        {besideProgram(programDir.path()), QUrl("http://127.0.0.1:9/"), QUrl()});
        window.FormCreate();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        xpstest::XpsWriter writer;
        // A page of 96 by 96 units with a red square of 48 by 48 in its upper left corner, so the
        // corners of the image tell whether it is the right page the right way up.
        writer.addDocument({{96, 96, xpstest::filledRect(0, 0, 48, 48, "#FFFF0000")}});
        const QString document = m_files.filePath("one page.xps");
        QVERIFY(writer.save(document));
        addDroppedFiles(window.jobs(), {document});

        auto* view = window.findChild<QTreeView*>("ListView1");
        const QRect cell = view->visualRect(window.jobs().index(0, 0));
        const QPoint global = view->viewport()->mapToGlobal(cell.center());
        // The event sent below does not move the pointer, so the pointer is put over the cell as
        // well, to match a user who rests there.
        QCursor::setPos(global);
        QHelpEvent hover(QEvent::ToolTip, cell.center(), global);
        QApplication::sendEvent(view->viewport(), &hover);
        // At once the path alone; the first page once the converter has made it.
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY(!QToolTip::text().contains(u"<img"));
        // The real converter has to start and draw the page first, hence the long limit of a
        // minute.
        QTRY_VERIFY_WITH_TIMEOUT(QToolTip::text().contains(u"<img"), 60000);
        QVERIFY(QToolTip::text().contains(document.toHtmlEscaped()));
        // Adds 5 for the length of the attribute's opening, quote included, so that src points at
        // the first character of the address; the next quote ends it.
        const qsizetype src = QToolTip::text().indexOf(u"src=\"") + 5;
        const QUrl image(QToolTip::text().mid(src, QToolTip::text().indexOf('"', src) - src));
        // The image must come from the test's own cache folder, which shows that the variable set
        // in initTestCase is honoured.
        QVERIFY2(image.toLocalFile().startsWith(m_cache.path() + QStringLiteral("/lumenfold/")),
                 qPrintable(image.toString()));
        QCOMPARE(QImage(image.toLocalFile()).width(), 256);
        // The tooltip has loaded the image: it is as large as the image and shows its
        // red corner.
        QWidget* tip = nullptr;
        // QToolTip gives access to its text but not to its widget, so the widget is looked up
        // among the top-level ones by the name of Qt's internal class.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("QTipLabel") && widget->isVisible())
                tip = widget;
        QVERIFY(tip);
        QTRY_VERIFY(tip->width() >= 256 && tip->height() >= 256);
        const QImage shown = tip->grab().toImage();
        // The page is enlarged from 96 to 256 pixels, so the red square reaches to 48 * 256 / 96 =
        // 128. The point at 30 lies inside it and the one at 200 outside, with room for the
        // tooltip's margin.
        QCOMPARE(QColor(shown.pixel(30, 30)), QColor(Qt::red));
        QCOMPARE(QColor(shown.pixel(200, 200)), QColor(Qt::white));
        QToolTip::hideText();
    }

    void startUpMessagesComeBeforeTheWindow()
    {
        ProgramDir fresh(false);
        // Neither config.ini nor the converter is there, so both start-up messages are due, the
        // hint first.
        QFile::remove(fresh.dir.filePath("xps2img"));
        RecordingDesktop desktop;
        // Starts as true, so the check below also fails when no message came and the callback did
        // not run.
        bool visibleAtMessage = true;
        Tfrmmain window(desktop,
                        {besideProgram(fresh.path()), QUrl("http://127.0.0.1:9/"), QUrl()});
        // Set before FormCreate, which gives the messages.
        desktop.onMessage = [&](const QString&) { visibleAtMessage = window.isVisible(); };
        window.FormCreate();
        QCOMPARE(desktop.messages(),
                 QStringList({"提示：可以将XPS文件拖入列表区域，或者使用导入XPS文件的按钮导入。",
                              "文件：xps2img不存在，请重新安装本程序!"}));
        QVERIFY(!visibleAtMessage);
        QVERIFY(desktop.endRequested());
        QVERIFY(window.findChild<QLineEdit*>("Edit1")->text().isEmpty());
        // Reading the saved folder must not leave a config.ini behind, or the hint would be
        // missing at the next start.
        QVERIFY(!QFile::exists(fresh.dir.filePath("config.ini")));
    }

    void savedFolderIsLoaded()
    {
        ProgramDir dir(false);
        // Section and key are spelt in another case and the value is quoted: the lookup ignores
        // the case and drops the pair of quotes.
        writeFile(dir.dir.filePath("config.ini"), "[CONFIG]\r\nSaveDir=\"/no/such/folder\"\r\n");
        RecordingDesktop desktop;
        Tfrmmain window(desktop, {besideProgram(dir.path()), QUrl("http://127.0.0.1:9/"), QUrl()});
        window.FormCreate();
        QVERIFY(desktop.shown.isEmpty());
        // The folder does not exist and is still taken over as saved, without a message; its
        // existence is checked on saving, not on loading.
        QCOMPARE(window.savedir(), u"/no/such/folder");
        QCOMPARE(window.findChild<QLineEdit*>("Edit1")->text(), u"/no/such/folder");
    }
};

// Makes the QApplication that the widgets need and runs the tests. The moc output has to be
// included below because the class with Q_OBJECT is defined in a .cpp file and not in a header.
QTEST_MAIN(TestFrmmain)
#include "tst_frmmain.moc"
