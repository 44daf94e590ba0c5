#pragma once

#include <QList>
#include <QPixmap>
#include <QStyledItemDelegate>

namespace lumenfold {

// Draws a job-list row as the report view shows it: the row's state image left of
// its path, and grid lines between the cells.
class JobRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit JobRowDelegate(QList<QPixmap> stateImages, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    QList<QPixmap> m_stateImages;
};

} // namespace lumenfold
