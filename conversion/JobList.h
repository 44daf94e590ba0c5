#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace lumenfold {

// The state images of a row, as indices into the window's image list.
enum StateImage : int {
    StateWaiting = 0,
    StateConverting = 1,
    StateDone = 2,
    StateFailed = 3,
};

// One row of the job list. A row left by a drop whose file could not be opened
// has its path only: no size text, no status text and no state image, until a
// batch gives it a state.
struct JobEntry {
    QString path;
    std::optional<QString> sizeText;
    std::optional<QString> statusText;
    std::optional<int> stateImage;
    // Why the row's conversion failed, shown in its tooltip above its path.
    QString failureReason;
};

// The job list: its rows in display order are the files of the next batch, in the
// order of conversion. The window's list view shows it; every change goes through here.
// A screen reader hears each row's state as words: the status cell's accessible text
// ("等待转换", "转换中", "完成", "失败"), and the path cell's description
// ("状态：" and those words, then why it failed).
class JobListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { PathColumn = 0, SizeColumn = 1, StatusColumn = 2, ColumnCount = 3 };
    // The row's state image index (an int), on the path column; invalid when it has none.
    static constexpr int StateImageRole = Qt::UserRole + 1;
    // The share of its pages the converting row has done (a double from 0 to 1), on
    // the status column; invalid until the converter reports a page.
    static constexpr int PageProgressRole = Qt::UserRole + 2;

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

    const JobEntry& entry(int row) const { return m_rows.at(row); }
    QStringList paths() const;

    void clear();
    // Appends a row and returns its position.
    int append(JobEntry entry);
    void setSizeText(int row, const QString& sizeText);
    void setState(int row, int stateImage, const QString& statusText,
                  const QString& failureReason = {});
    void setStateImage(int row, int stateImage);
    // The converter of the row has ended done of its total pages. Only one row holds
    // page progress: it goes with the next change of any row's state.
    void setPageProgress(int row, int done, int total);

    // Sorts by path in the direction that is due, then flips the direction for the
    // next sort. The first sort of a run is descending.
    void sortByPath();
    bool sortAscending() const { return m_sortAscending; }

private:
    void emitRowChanged(int row);
    void forgetPageProgress();

    struct PageProgress {
        int row;
        double share;
    };

    QList<JobEntry> m_rows;
    std::optional<PageProgress> m_pageProgress;
    bool m_sortAscending = false;
};

// The path order of the sort: code units compared one by one, with only a to z
// folded to capitals; a text that is the beginning of the other comes first.
// Negative, zero or positive, like a comparison function.
int comparePaths(const QString& a, const QString& b);

// Replaces the rows by the files chosen in the open dialog, in the dialog's order.
// A file that cannot be opened throws: the rows before it stay, it and the
// files after it are not added.
void importFiles(JobListModel& jobs, const QStringList& files);

// Appends dropped files whose path contains ".xps" or ".oxps" and that no row has
// yet (exact, case-sensitive comparisons). A file that cannot be opened throws and leaves its
// row with the path only; the files after it are not handled.
void addDroppedFiles(JobListModel& jobs, const QStringList& files);

// What the user is told of dropped files whose names are not valid in the locale's
// encoding (as a file manager shows them) and that the drop's rules would have taken:
// a Chinese message naming each; empty when there is none.
QString undecodableNamesMessage(const QStringList& undecodable);

} // namespace lumenfold
