#pragma once

#include "FileLocations.h"
#include "JobList.h"
#include "LinkTable.h"
#include "UriList.h"

#include <QUrl>
#include <QWidget>

#include <memory>

class QEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class QToolButton;
class QTreeView;

namespace lumenfold {

class BatchCancel;
class Desktop;
class JobRowDelegate;
class ThumbnailCache;

namespace news {
class TGetLink;
}

// Where the window finds its files and its site. The program passes the real
// ones; tests pass a temporary program directory and a local feed.
struct WindowSettings {
    FileLocations files;
    QUrl newsFeedUrl;
    QUrl homePageUrl;
};

// The one window. It owns every control, the output folder, the link table and
// the job list; each slot is one handler that gathers what its operation needs
// and calls into the subsystem that does it.
class Tfrmmain final : public QWidget {
    Q_OBJECT
public:
    Tfrmmain(Desktop& desktop, WindowSettings settings, QWidget* parent = nullptr);
    ~Tfrmmain() override;

    const QString& savedir() const { return m_savedir; }
    const news::LinkTable& adstr() const { return m_adstr; }
    JobListModel& jobs() { return m_jobs; }

    // Sizes the window to fit the screen's available area (in the window's own,
    // device-independent pixels, at any scale) and centres it there.
    void placeWithin(const QRect& available);

    // Ends the news thread for the program's end; one stuck in the system's proxy
    // query gets half a second. False when it could not be ended: the process must
    // then end with std::_Exit.
    bool stopNewsThread();

public slots:
    // Runs once, before the window is first shown: starts the news thread, makes
    // the list a drop target, then the start-up checks.
    void FormCreate();

    void BitBtn1Click();
    void BitBtn2Click();
    void Timer1Timer();
    void SpeedButton1Click();
    void LinkLabel1LinkClick(const QString& link);
    void SpeedButton2Click();
    void SpeedButton3Click();
    void ListView1ColumnClick(int column);
    void SpeedButton4Click();
    void N1Click();
    void N2Click();
    void PopupMenu1Popup();
    // The hand-over from the news thread: stores the links and starts the rotation.
    void ApplyLinks(const lumenfold::news::LinkTable& links);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Sees every event of the list's viewport; takes files dropped from the desktop.
    bool ListViewWndProc(QEvent* event);
    // Adds dropped files by the drop's rules, and names each whose name is not valid
    // in the locale's encoding; the boxes come once the drop is done.
    void addNamedFiles(const NamedFiles& named);
    // Sees the drags over the output-folder box: files are refused there, also as text.
    bool Edit1WndProc(QEvent* event);
    // Keeps the converting row in view while the row before it is in view, so a user
    // who scrolled elsewhere stays there.
    void followConvertingRow(int row);
    // A thumbnail made while its row's tooltip shows goes into the tooltip.
    void showMadeThumbnail(const QString& documentPath);
    void buildLayout();
    void buildJobList();
    void wireHandlers();
    // Names and descriptions a screen reader says for each control.
    void describeForScreenReaders();
    void setJobListLocked(bool locked);
    void setLinkCaption(const QString& caption);

    Desktop& m_desktop;
    const WindowSettings m_settings;
    JobListModel m_jobs;
    QString m_savedir;
    news::LinkTable m_adstr;
    std::unique_ptr<news::TGetLink> m_newsThread;
    ThumbnailCache* m_thumbnails = nullptr;
    JobRowDelegate* m_rowDelegate = nullptr;
    // Set while a batch runs; closing the window cancels it.
    BatchCancel* m_batchCancel = nullptr;
    bool m_jobListLocked = false;
    bool m_closeAfterBatch = false;

    QFrame* Panel1 = nullptr;
    QTreeView* ListView1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QFrame* Panel2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLabel* Label1 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QTimer* Timer1 = nullptr;
    QLabel* LinkLabel1 = nullptr;
    QFrame* Bevel1 = nullptr;
    QToolButton* SpeedButton3 = nullptr;
    QToolButton* SpeedButton4 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* N1 = nullptr;
    QAction* N2 = nullptr;
};

} // namespace lumenfold
