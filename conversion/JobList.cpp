#include "JobList.h"

#include "FileSystem.h"

#include <QSet>

#include <algorithm>
#include <numeric>
#include <utility>

namespace lumenfold {

namespace {

// Throws when the file cannot be opened; the two callers differ in whether the row already exists
// at that moment.
QString sizeTextOf(const QString& path)
{
    return QString::number(fs::fileSizeForReading(path));
}

// OpenXPS files, which Windows' own XPS writer saves by default, end in ".oxps".
bool isXpsPath(const QString& path)
{
    // Both searches are needed: in ".oxps" an o stands between the dot and "xps", so the first
    // does not find it. The match may lie anywhere in the path.
    return path.contains(QLatin1String(".xps")) || path.contains(QLatin1String(".oxps"));
}

// A row's state in words, for a screen reader: the state image says it to the eye.
QString stateWords(const JobEntry& row)
{
    if (!row.stateImage)
        return QStringLiteral("无法读取");
    switch (*row.stateImage) {
    case StateConverting:
        return QStringLiteral("转换中");
    case StateDone:
        return QStringLiteral("完成");
    case StateFailed:
        return QStringLiteral("失败");
    default:
        return QStringLiteral("等待转换");
    }
}

// Folds towards the capitals, which decides where the characters between Z and a fall: 'b' (0x62)
// becomes 'B' (0x42), so '_' (0x5F) sorts after every letter.
char16_t foldAsciiLower(char16_t unit)
{
    return (unit >= u'a' && unit <= u'z') ? char16_t(unit - u'a' + u'A') : unit;
}

} // namespace

// Cells have no children, so a valid parent has no rows; only the invalid root index has them.
int JobListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int JobListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant JobListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const JobEntry& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case PathColumn:
            return row.path;
        case SizeColumn:
            return row.sizeText.value_or(QString());
        case StatusColumn:
            return row.statusText.value_or(QString());
        }
        return {};
    case Qt::ToolTipRole:
        // The path column cuts long paths in the middle: the tooltip has it whole.
        if (row.failureReason.isEmpty())
            return row.path;
        return row.failureReason + QLatin1Char('\n') + row.path;
    case Qt::AccessibleTextRole:
        // The status column is empty while a row waits; a screen reader says so.
        if (index.column() == StatusColumn)
            return stateWords(row);
        return {};
    case Qt::AccessibleDescriptionRole:
        if (index.column() != PathColumn)
            return {};
        if (row.failureReason.isEmpty())
            return QStringLiteral("状态：") + stateWords(row);
        return QStringLiteral("状态：") + stateWords(row) + QStringLiteral("。") +
               row.failureReason;
    case StateImageRole:
        if (index.column() == PathColumn && row.stateImage)
            return *row.stateImage;
        return {};
    case PageProgressRole:
        if (index.column() == StatusColumn && m_pageProgress && m_pageProgress->row == index.row())
            return m_pageProgress->share;
        return {};
    }
    return {};
}

QVariant JobListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case PathColumn:
        return QStringLiteral("文件路径");
    case SizeColumn:
        return QStringLiteral("大小");
    case StatusColumn:
        return QStringLiteral("状态");
    }
    return {};
}

bool JobListModel::removeRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || row < 0 || count <= 0 || row + count > m_rows.size())
        return false;
    // Qt wants the last row inclusive: removing 3 rows from row 2 announces 2 to 4.
    beginRemoveRows({}, row, row + count - 1);
    // The progress record knows its row by position only, and after a removal that position may
    // belong to another row.
    m_pageProgress.reset();
    m_rows.remove(row, count);
    endRemoveRows();
    return true;
}

QStringList JobListModel::paths() const
{
    QStringList result;
    result.reserve(m_rows.size());
    for (const JobEntry& row : m_rows)
        result.append(row.path);
    return result;
}

void JobListModel::clear()
{
    if (m_rows.isEmpty())
        return;
    beginResetModel();
    m_pageProgress.reset();
    m_rows.clear();
    endResetModel();
}

int JobListModel::append(JobEntry entry)
{
    const int row = int(m_rows.size());
    beginInsertRows({}, row, row);
    m_rows.append(std::move(entry));
    endInsertRows();
    return row;
}

void JobListModel::setSizeText(int row, const QString& sizeText)
{
    m_rows[row].sizeText = sizeText;
    emitRowChanged(row);
}

void JobListModel::setState(int row, int stateImage, const QString& statusText,
                            const QString& failureReason)
{
    // Comes first so that the row which held the progress is announced too, even when it is not
    // the row changed here.
    forgetPageProgress();
    JobEntry& entry = m_rows[row];
    entry.stateImage = stateImage;
    entry.statusText = statusText;
    // Overwritten on each call, so a call without a reason clears the one from an earlier failure.
    entry.failureReason = failureReason;
    emitRowChanged(row);
}

// Changes the image alone: the status text and failure reason stay as they were.
void JobListModel::setStateImage(int row, int stateImage)
{
    forgetPageProgress();
    m_rows[row].stateImage = stateImage;
    emitRowChanged(row);
}

void JobListModel::setPageProgress(int row, int done, int total)
{
    // A total of zero would divide by zero below; such a report leaves the earlier progress in
    // place.
    if (total <= 0 || done < 0)
        return;
    forgetPageProgress();
    // 3 of 4 pages give 0.75; a count above the total is held at 1.0.
    m_pageProgress = PageProgress{row, std::min(1.0, double(done) / total)};
    emitRowChanged(row);
}

void JobListModel::forgetPageProgress()
{
    // The record is emptied before the signal goes out, so a view that calls data() in response no
    // longer finds the old share.
    if (const std::optional<PageProgress> progress = std::exchange(m_pageProgress, std::nullopt))
        emitRowChanged(progress->row);
}

void JobListModel::emitRowChanged(int row)
{
    // No roles are named, which tells views that any of the row's data may have changed.
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void JobListModel::sortByPath()
{
    // The direction flips even when there are too few rows to sort.
    const bool ascending = m_sortAscending;
    m_sortAscending = !m_sortAscending;
    if (m_rows.size() < 2)
        return;

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    m_pageProgress.reset();
    QList<int> order(m_rows.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorts row numbers, not entries, so that the old positions remain known for the persistent
    // indexes. Being stable, it keeps rows with equal paths in their present order in both
    // directions.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const int c = comparePaths(m_rows.at(a).path, m_rows.at(b).path);
        return ascending ? c < 0 : c > 0;
    });

    QList<JobEntry> sorted;
    sorted.reserve(m_rows.size());
    // The inverse of order: if order is {2, 0, 1}, old row 2 is now row 0, so newRowOf is {1, 2,
    // 0}.
    QList<int> newRowOf(m_rows.size());
    for (int newRow = 0; newRow < order.size(); ++newRow) {
        sorted.append(std::move(m_rows[order[newRow]]));
        newRowOf[order[newRow]] = newRow;
    }
    m_rows = std::move(sorted);

    // Keep the selection and the current row on the rows they were on.
    const QModelIndexList before = persistentIndexList();
    // The persistent indexes still carry old row numbers here; each is mapped to its new row in
    // the same column, and both lists must stay in step.
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& old : before)
        after.append(index(newRowOf[old.row()], old.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int comparePaths(const QString& a, const QString& b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = foldAsciiLower(a.at(i).unicode());
        const char16_t y = foldAsciiLower(b.at(i).unicode());
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    // Reached when one text begins the other: "ab" against "abc" gives -1.
    return a.size() < b.size() ? -1 : 1;
}

void importFiles(JobListModel& jobs, const QStringList& files)
{
    jobs.clear();
    for (const QString& file : files) {
        // Read before the row is appended, so a throw leaves no row for this file.
        const QString sizeText = sizeTextOf(file);
        jobs.append({file, sizeText, QString(), StateWaiting, {}});
    }
}

void addDroppedFiles(JobListModel& jobs, const QStringList& files)
{
    // A set keeps a drop of thousands of files onto thousands of rows instant; it
    // grows with every row added, so a file dropped twice in one drop is added once.
    const QStringList existing = jobs.paths();
    // Both iterators must come from one list, hence the named copy: two calls of paths() would
    // give iterators into different lists.
    QSet<QString> listed(existing.begin(), existing.end());
    for (const QString& file : files) {
        if (!isXpsPath(file) || listed.contains(file))
            continue;
        listed.insert(file);
        // The row goes in before its size is read, so a throw from sizeTextOf leaves it with the
        // path alone.
        const int row = jobs.append({file, std::nullopt, std::nullopt, std::nullopt, {}});
        jobs.setSizeText(row, sizeTextOf(file));
        jobs.setState(row, StateWaiting, QString());
    }
}

QString undecodableNamesMessage(const QStringList& undecodable)
{
    QStringList refused;
    for (const QString& file : undecodable)
        if (isXpsPath(file))
            refused.append(file);
    if (refused.isEmpty())
        return {};
    return QStringLiteral("以下文件的文件名不是本系统的编码，无法添加，请先重命名：\n") +
           refused.join(QLatin1Char('\n'));
}

} // namespace lumenfold
