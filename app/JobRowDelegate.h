#pragma once

#include <QList>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <functional>

namespace lumenfold {

// Draws a job-list row as the report view shows it: the row's state image left of
// its path, grid lines between the cells, and under the converting row's status a
// thin bar of the pages done. Its tooltip shows the row's document's first page
// above the row's text, once there is a thumbnail of it.
class JobRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The thumbnail's image file for a document path, or empty while there is none.
    using ThumbnailOf = std::function<QString(const QString&)>;

    JobRowDelegate(QList<QPixmap> stateImages, ThumbnailOf thumbnailOf, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The rich text of a row's tooltip: the thumbnail when there is one, then the
    // row's tooltip text line by line.
    QString toolTipOf(const QModelIndex& index) const;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    QList<QPixmap> m_stateImages;
    ThumbnailOf m_thumbnailOf;
};

} // namespace lumenfold
