// The window: its layout (every control placed as designed, which is most of the
// length) and its handlers, each a few lines that call into a subsystem.
#include "Tfrmmain.h"

#include "Artwork.h"
#include "BatchCancel.h"
#include "BatchRun.h"
#include "Desktop.h"
#include "Guard.h"
#include "JobRowDelegate.h"
#include "LinkMarkup.h"
#include "LinkRotation.h"
#include "OutputFolder.h"
#include "SettingsFile.h"
#include "StartupChecks.h"
#include "TGetLink.h"
#include "ThumbnailCache.h"
#include "UriList.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>

namespace lumenfold {

namespace {

constexpr int kTopPanelHeight = 41;
constexpr int kBottomPanelHeight = 56;
constexpr QSize kDesignSize(771, 504);
// How far the output-folder box gives way in a window narrower than designed.
constexpr int kEditDesignWidth = 459;
constexpr int kEditLeastWidth = 120;
constexpr int kLinkRotationMs = 20000;

const QString kWelcome = QStringLiteral("欢迎使用Lumenfold！");

// The fonts the window was designed with are Windows fonts; where they are not
// installed, the nearest ones that also hold the Chinese texts stand in.
void installFontSubstitutes()
{
    // A static initialiser runs once per process, so further windows do not register the
    // substitutes again.
    static const bool installed = [] {
        QFont::insertSubstitutions(QStringLiteral("Tahoma"), {QStringLiteral("DejaVu Sans"),
                                                              QStringLiteral("Noto Sans CJK SC")});
        QFont::insertSubstitutions(QStringLiteral("宋体"),
                                   {QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC"),
                                    QStringLiteral("Noto Sans CJK SC")});
        return true;
    }();
    Q_UNUSED(installed);
}

QFrame* raisedPanel(QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

QToolButton* speedButton(QWidget* parent, const QString& text, bool flat)
{
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setAutoRaise(flat);
    // A click leaves the keyboard focus where it was, for example in the folder box, and Tab
    // passes these buttons by.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Local files only: a drag that carries none is refused.
NamedFiles localFilesOf(const QMimeData* mime)
{
    const QString uriList = QStringLiteral("text/uri-list");
    if (!mime || !mime->hasFormat(uriList))
        return {};
    return localFilesFromUriList(mime->data(uriList));
}

bool namesAny(const NamedFiles& named)
{
    return !named.files.isEmpty() || !named.undecodable.isEmpty();
}

// Returns the pointer with its own type, so a control can be created, named and stored in one
// expression.
template <typename T> T* named(T* object, const char* name)
{
    object->setObjectName(QLatin1String(name));
    return object;
}

} // namespace

// Only builds the controls. The news thread, drops onto the list and the startup checks wait for
// FormCreate, which relies on those controls. The desktop is held by reference and must outlive
// the window.
Tfrmmain::Tfrmmain(Desktop& desktop, WindowSettings settings, QWidget* parent)
    : QWidget(parent)
    , m_desktop(desktop)
    , m_settings(std::move(settings))
{
    // Comes before buildLayout, which picks the fonts these substitutes stand in for.
    installFontSubstitutes();
    buildLayout();
}

Tfrmmain::~Tfrmmain()
{
    stopNewsThread();
}

// True means that no thread is left in m_newsThread's charge. Only the call that gives up on a
// running thread returns false; the pointer is empty afterwards, so a later call, such as the
// destructor's, returns true. A caller that must know how to end the process has to keep the first
// answer.
bool Tfrmmain::stopNewsThread()
{
    if (!m_newsThread)
        return true;
    if (m_newsThread->shutdown()) {
        m_newsThread.reset();
        return true;
    }
    // Still inside the system's proxy query: the thread keeps its object, which is
    // never deleted, and the process must end without running global destructors.
    (void)m_newsThread.release();
    return false;
}

void Tfrmmain::buildLayout()
{
    setObjectName(QStringLiteral("frmmain"));
    setWindowTitle(QStringLiteral("Lumenfold"));
    QFont windowFont(QStringLiteral("Tahoma"));
    windowFont.setPointSize(8);
    setFont(windowFont);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    Panel1 = named(raisedPanel(this), "Panel1");
    BitBtn1 = named(new QPushButton(QStringLiteral("导入XPS文件"), Panel1), "BitBtn1");
    BitBtn1->setGeometry(8, 8, 105, 25);
    BitBtn2 = named(new QPushButton(QStringLiteral("转换"), Panel1), "BitBtn2");
    BitBtn2->setGeometry(119, 8, 106, 25);
    SpeedButton4 = named(speedButton(Panel1, QStringLiteral("?"), false), "SpeedButton4");
    SpeedButton4->setGeometry(741, 8, 23, 22);

    m_thumbnails =
        new ThumbnailCache(m_settings.files.programDir, ThumbnailCache::userCacheDir(), this);
    connect(m_thumbnails, &ThumbnailCache::thumbnailMade, this, &Tfrmmain::showMadeThumbnail);

    buildJobList();

    Panel2 = named(raisedPanel(this), "Panel2");
    Bevel1 = named(new QFrame(Panel2), "Bevel1");
    Bevel1->setFrameShape(QFrame::Box);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Label1 = named(new QLabel(QStringLiteral("输出目录"), Panel2), "Label1");
    Label1->setGeometry(16, 10, 48, 13);
    Edit1 = named(new QLineEdit(Panel2), "Edit1");
    Edit1->setGeometry(70, 6, 459, 21);
    Edit1->installEventFilter(this);
    SpeedButton1 = named(speedButton(Panel2, QStringLiteral("保存目录"), true), "SpeedButton1");
    SpeedButton1->setGeometry(535, 6, 72, 22);
    SpeedButton2 = named(speedButton(Panel2, QStringLiteral("打开目录"), true), "SpeedButton2");
    SpeedButton2->setGeometry(614, 6, 72, 22);
    SpeedButton3 = named(speedButton(Panel2, QStringLiteral("清空目录"), true), "SpeedButton3");
    SpeedButton3->setGeometry(692, 6, 72, 22);
    LinkLabel1 = named(new QLabel(Panel2), "LinkLabel1");
    LinkLabel1->setTextFormat(Qt::RichText);
    LinkLabel1->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    LinkLabel1->setOpenExternalLinks(false);
    LinkLabel1->setFocusPolicy(Qt::NoFocus);
    LinkLabel1->move(13, 38);
    setLinkCaption(kWelcome);

    Timer1 = named(new QTimer(this), "Timer1");
    Timer1->setInterval(kLinkRotationMs);

    PopupMenu1 = named(new QMenu(ListView1), "PopupMenu1");
    N1 = named(PopupMenu1->addAction(QStringLiteral("清除全部")), "N1");
    N2 = named(PopupMenu1->addAction(QStringLiteral("删除当前项目")), "N2");

    describeForScreenReaders();

    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, ListView1);
    setTabOrder(ListView1, Edit1);

    wireHandlers();

    resize(kDesignSize);
}

void Tfrmmain::buildJobList()
{
    ListView1 = named(new QTreeView(this), "ListView1");
    ListView1->setModel(&m_jobs);
    m_rowDelegate = new JobRowDelegate(
        stateImages(), [this](const QString& path) { return m_thumbnails->thumbnailOf(path); },
        ListView1);
    ListView1->setItemDelegate(m_rowDelegate);
    // A long path keeps its file name in view; the tooltip has it whole.
    ListView1->setTextElideMode(Qt::ElideMiddle);
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setAllColumnsShowFocus(true);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setSortingEnabled(false);
    ListView1->setIconSize(QSize(16, 16));
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    QFont listFont(QStringLiteral("宋体"));
    listFont.setPixelSize(12);
    ListView1->setFont(listFont);
    QHeaderView* header = ListView1->header();
    header->setStretchLastSection(false);
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->resizeSection(JobListModel::PathColumn, 550);
    header->resizeSection(JobListModel::SizeColumn, 100);
    header->resizeSection(JobListModel::StatusColumn, 100);
}

void Tfrmmain::wireHandlers()
{
    QHeaderView* header = ListView1->header();
    connect(BitBtn1, &QPushButton::clicked, this, &Tfrmmain::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &Tfrmmain::BitBtn2Click);
    connect(Timer1, &QTimer::timeout, this, &Tfrmmain::Timer1Timer);
    connect(SpeedButton1, &QToolButton::clicked, this, &Tfrmmain::SpeedButton1Click);
    connect(LinkLabel1, &QLabel::linkActivated, this, &Tfrmmain::LinkLabel1LinkClick);
    connect(SpeedButton2, &QToolButton::clicked, this, &Tfrmmain::SpeedButton2Click);
    connect(SpeedButton3, &QToolButton::clicked, this, &Tfrmmain::SpeedButton3Click);
    connect(header, &QHeaderView::sectionClicked, this, &Tfrmmain::ListView1ColumnClick);
    connect(SpeedButton4, &QToolButton::clicked, this, &Tfrmmain::SpeedButton4Click);
    connect(N1, &QAction::triggered, this, &Tfrmmain::N1Click);
    connect(N2, &QAction::triggered, this, &Tfrmmain::N2Click);
    connect(PopupMenu1, &QMenu::aboutToShow, this, &Tfrmmain::PopupMenu1Popup);
    connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupMenu1->popup(ListView1->viewport()->mapToGlobal(pos));
    });
}

void Tfrmmain::describeForScreenReaders()
{
    // Buttons are named by their captions; what a caption does not say, or a control
    // without one, is said here.
    Panel1->setAccessibleName(QStringLiteral("工具栏"));
    Panel2->setAccessibleName(QStringLiteral("输出目录栏"));
    Bevel1->setAccessibleName(QStringLiteral("新闻链接栏"));
    BitBtn1->setAccessibleDescription(QStringLiteral("选择XPS文件，替换列表中的文件"));
    BitBtn2->setAccessibleDescription(QStringLiteral("把列表中的每个文件转换为JPEG图片"));
    SpeedButton4->setAccessibleName(QStringLiteral("帮助"));
    SpeedButton4->setAccessibleDescription(QStringLiteral("在浏览器中打开Lumenfold主页"));
    // The licence travels with the program: MuPDF's AGPL asks that whoever
    // runs it can learn it, and where the source is.
    SpeedButton4->setToolTip(QStringLiteral("打开Lumenfold主页\n本程序依AGPL-3.0-or-later许可发布，"
                                            "不提供任何担保；源代码：" LUMENFOLD_SOURCE_URL));
    ListView1->setAccessibleName(QStringLiteral("待转换的XPS文件"));
    ListView1->setAccessibleDescription(
        QStringLiteral("每行一个文件：路径、大小和转换状态；可以把XPS文件拖到这里"));
    // The label names the box for a screen reader, as it does on the screen.
    Label1->setBuddy(Edit1);
    Edit1->setAccessibleName(Label1->text());
    Edit1->setAccessibleDescription(QStringLiteral("转换得到的JPEG图片保存在这个目录中"));
    SpeedButton1->setAccessibleDescription(QStringLiteral("把输入的目录设为输出目录并保存"));
    SpeedButton2->setAccessibleDescription(QStringLiteral("在文件管理器中打开输入的目录"));
    SpeedButton3->setAccessibleDescription(QStringLiteral("删除已保存的输出目录中的JPG图片"));
    LinkLabel1->setAccessibleDescription(QStringLiteral("新闻链接，每20秒换一条"));
}

void Tfrmmain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only the list takes up a change of height; the panels follow the width.
    const int w = width();
    const int h = height();
    Panel1->setGeometry(0, 0, w, kTopPanelHeight);
    Panel2->setGeometry(0, h - kBottomPanelHeight, w, kBottomPanelHeight);
    ListView1->setGeometry(0, kTopPanelHeight, w,
                           std::max(0, h - kTopPanelHeight - kBottomPanelHeight));
    Bevel1->setGeometry(1, 31, std::max(0, w - 2), 24);
    // At the designed width and wider every control keeps its place. Narrower (a
    // small screen, or a large scale factor: 771 pixels at scale 2 are 1542), the
    // buttons at the right move in with the right edge and the box gives up the
    // width, so that no control is cut off.
    const int shortfall =
        std::clamp(kDesignSize.width() - w, 0, kEditDesignWidth - kEditLeastWidth);
    SpeedButton4->move(741 - shortfall, 8);
    Edit1->resize(kEditDesignWidth - shortfall, 21);
    SpeedButton1->move(535 - shortfall, 6);
    SpeedButton2->move(614 - shortfall, 6);
    SpeedButton3->move(692 - shortfall, 6);
}

void Tfrmmain::placeWithin(const QRect& available)
{
    // The frame the window system adds is known only once the window is shown, so
    // the room for it is taken from what the window had before.
    const QSize frame = frameGeometry().size() - size();
    resize(size().boundedTo(available.size() - frame));
    QRect placed = frameGeometry();
    placed.moveCenter(available.center());
    placed.moveTopLeft(
        {std::max(placed.left(), available.left()), std::max(placed.top(), available.top())});
    move(placed.topLeft());
}

// The second half of the set-up, to be called once after construction; a second call would replace
// the news thread object.
void Tfrmmain::FormCreate()
{
    m_newsThread = std::make_unique<news::TGetLink>(m_settings.newsFeedUrl);
    // Connected before the start so that no result is missed, and queued so that ApplyLinks runs
    // in the window's thread, where widgets may be touched.
    connect(m_newsThread.get(), &news::TGetLink::linksFetched, this, &Tfrmmain::ApplyLinks,
            Qt::QueuedConnection);
    m_newsThread->start();

    // The list alone takes files dropped from the desktop, from the moment the
    // window is first shown.
    ListView1->viewport()->installEventFilter(this);
    ListView1->viewport()->setAcceptDrops(true);

    // If the checks throw, the box is not filled. Afterwards m_savedir and the box may differ: the
    // box holds what is typed, m_savedir the folder handed to the batch.
    guarded(m_desktop, [&] {
        m_savedir = runStartupChecks(m_settings.files, m_desktop);
        Edit1->setText(m_savedir);
    });
}

// Returning true keeps an event from its widget. ListView1 is dereferenced for each filtered
// event, so it must exist before any filter is installed; buildLayout creates it before Edit1.
bool Tfrmmain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ListView1->viewport())
        return ListViewWndProc(event);
    if (watched == Edit1)
        return Edit1WndProc(event);
    return QWidget::eventFilter(watched, event);
}

bool Tfrmmain::Edit1WndProc(QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        // File managers offer a file's address as text too; the box would take it.
        auto* drag = static_cast<QDropEvent*>(event);
        // Drags of plain text without addresses still go to the box as usual.
        if (!drag->mimeData()->hasUrls())
            return false;
        // Both steps are needed: ignore tells the drag source that the drop is refused, and true
        // keeps the box from accepting it after all.
        drag->ignore();
        return true;
    }
    default:
        return false;
    }
}

bool Tfrmmain::ListViewWndProc(QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!m_jobListLocked && namesAny(localFilesOf(drag->mimeData())))
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const NamedFiles named = localFilesOf(drop->mimeData());
        if (m_jobListLocked || !namesAny(named)) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        addNamedFiles(named);
        return true;
    }
    default:
        return false;
    }
}

void Tfrmmain::addNamedFiles(const NamedFiles& named)
{
    // The drag source waits until the drop event returns: a modal box shown there
    // would keep it waiting, so the boxes come once the drop is done, the refused
    // names first.
    const auto showLater = [this](std::function<void()> show) {
        QMetaObject::invokeMethod(this, std::move(show), Qt::QueuedConnection);
    };
    if (const QString refused = undecodableNamesMessage(named.undecodable); !refused.isEmpty())
        showLater([this, refused] { m_desktop.message(refused); });
    if (const std::optional<QString> failure =
            failureOf([&] { addDroppedFiles(m_jobs, named.files); }))
        showLater([this, message = *failure] { m_desktop.errorReport(message); });
}

void Tfrmmain::BitBtn1Click()
{
    if (m_jobListLocked)
        return;
    guarded(m_desktop, [&] {
        const std::optional<QStringList> files =
            m_desktop.chooseFilesToOpen(QStringLiteral("XPS文件(*.xps *.oxps)"));
        // No value means that the dialog was cancelled, and then the current directory stays as it
        // is too.
        if (!files)
            return;
        // As with the desktop's own open dialogs, the current directory follows the
        // folder the files were chosen in; a relative output folder resolves there.
        if (!files->isEmpty())
            QDir::setCurrent(QFileInfo(files->first()).absolutePath());
        importFiles(m_jobs, *files);
    });
}

// Runs a whole batch inside the click handler. m_batchCancel points to the local cancel object and
// also marks a running batch: while it is set, another start is turned away and closeEvent cancels
// instead of closing.
void Tfrmmain::BitBtn2Click()
{
    if (m_batchCancel)
        return;
    BatchCancel cancel;
    m_batchCancel = &cancel;
    guarded(m_desktop, [&] {
        // The batch acts on the window through the callbacks passed here: they set the folder
        // text, move the focus, lock the list, store the folder and follow the current row.
        runBatch(
            {m_jobs, m_desktop, m_settings.files.programDir, m_settings.files.logDir, m_savedir,
             [this](const QString& folder) { Edit1->setText(folder); },
             [this] { Edit1->setFocus(); }, [this](bool locked) { setJobListLocked(locked); },
             [this](const QString& folder) { WriteSaveDir(m_settings.files.configDir, folder); },
             renameJpegToJpg, &cancel, [this](int row) { followConvertingRow(row); }});
    });
    // Cleared before cancel goes out of scope, and before the delayed close, which closeEvent
    // would otherwise refuse once more.
    m_batchCancel = nullptr;
    // The zero timer lets this handler return to the event loop before the window closes.
    if (m_closeAfterBatch)
        QTimer::singleShot(0, this, &QWidget::close);
}

// Scrolls along only while the user is watching. When row 5 starts and row 4 is out of view, the
// user has scrolled elsewhere and the list stays put; row 0 has no row before it and is scrolled
// to regardless.
void Tfrmmain::followConvertingRow(int row)
{
    const QRect inView = ListView1->viewport()->rect();
    if (row > 0 && !inView.intersects(ListView1->visualRect(m_jobs.index(row - 1, 0))))
        return;
    ListView1->scrollTo(m_jobs.index(row, 0));
}

// Refreshes an open tooltip that was shown before its picture existed. Without a visible tooltip
// there is nothing to do, as the next one looks the thumbnail up itself.
void Tfrmmain::showMadeThumbnail(const QString& documentPath)
{
    if (!QToolTip::isVisible())
        return;
    const QPoint cursor = QCursor::pos();
    const QModelIndex hovered = ListView1->indexAt(ListView1->viewport()->mapFromGlobal(cursor));
    // The mouse may have moved on while the picture was made, so the row now under it must belong
    // to this very document.
    if (!hovered.isValid() || m_jobs.entry(hovered.row()).path != documentPath)
        return;
    QToolTip::showText(cursor, m_rowDelegate->toolTipOf(hovered), ListView1->viewport(),
                       ListView1->visualRect(hovered));
}

// The flag is needed besides the disabled buttons, because drops and menu actions test it
// themselves.
void Tfrmmain::setJobListLocked(bool locked)
{
    m_jobListLocked = locked;
    BitBtn1->setEnabled(!locked);
    BitBtn2->setEnabled(!locked);
    ListView1->header()->setSectionsClickable(!locked);
    // A menu already open was enabled by the earlier state, and PopupMenu1Popup runs only when a
    // menu opens.
    if (locked)
        PopupMenu1->close();
}

void Tfrmmain::closeEvent(QCloseEvent* event)
{
    if (m_batchCancel) {
        // Stop the batch first: the running converter is terminated and waited for,
        // and the window closes once the batch has unwound.
        m_closeAfterBatch = true;
        m_batchCancel->cancel();
        event->ignore();
        return;
    }
    m_thumbnails->stop();
    QWidget::closeEvent(event);
}

void Tfrmmain::Timer1Timer()
{
    // at() checks the range, so an index outside the table throws instead of reading past its end.
    setLinkCaption(m_adstr.at(news::pickLinkEntry(*QRandomGenerator::global())));
}

void Tfrmmain::setLinkCaption(const QString& caption)
{
    LinkLabel1->setText(news::linkLabelRichText(caption));
    // No layout manages the label, so without this a longer caption would be cut off at the old
    // width.
    LinkLabel1->adjustSize();
}

// The table is stored before the timer starts, as Timer1Timer reads it. The current caption stays
// until the first timeout, 20 seconds later.
void Tfrmmain::ApplyLinks(const news::LinkTable& links)
{
    m_adstr = links;
    Timer1->start();
}

void Tfrmmain::SpeedButton1Click()
{
    // Works from the typed text, and also passes m_savedir and the folder for the settings.
    guarded(m_desktop, [&] {
        saveOutputFolder(Edit1->text(), m_savedir, m_settings.files.configDir, m_desktop);
    });
}

void Tfrmmain::LinkLabel1LinkClick(const QString& link)
{
    // The links come from the network over plain HTTP: only web addresses open.
    if (news::mayOpenLink(link))
        m_desktop.openExternally(QUrl(link));
}

void Tfrmmain::SpeedButton2Click()
{
    // Uses the text in the box, even when it has not been saved.
    guarded(m_desktop, [&] { openOutputFolder(Edit1->text(), m_desktop); });
}

void Tfrmmain::SpeedButton3Click()
{
    // Uses m_savedir and not the box, so a folder merely typed in is not the one handed over for
    // clearing.
    guarded(m_desktop, [&] { clearOutputFolder(m_savedir, m_desktop); });
}

// Clicks on the size and status headers do nothing; only the path column sorts.
void Tfrmmain::ListView1ColumnClick(int column)
{
    if (!m_jobListLocked && column == JobListModel::PathColumn)
        m_jobs.sortByPath();
}

void Tfrmmain::SpeedButton4Click()
{
    m_desktop.openExternally(m_settings.homePageUrl);
}

void Tfrmmain::N1Click()
{
    if (!m_jobListLocked)
        m_jobs.clear();
}

void Tfrmmain::N2Click()
{
    if (m_jobListLocked)
        return;
    // The list allows a single selection, so the first entry is the only one. The test for an
    // empty list must come before first(), which needs an element.
    const QModelIndexList selected = ListView1->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    m_jobs.removeRows(selected.first().row(), 1);
    // The view would select the next row by itself, and the next click would remove a
    // row the user never picked.
    ListView1->selectionModel()->clear();
}

// Brings both actions up to date at each opening: clearing needs only an unlocked list, deleting
// also a selected row.
void Tfrmmain::PopupMenu1Popup()
{
    N1->setEnabled(!m_jobListLocked);
    N2->setEnabled(!m_jobListLocked && ListView1->selectionModel()->hasSelection());
}

} // namespace lumenfold
