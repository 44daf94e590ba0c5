#include "JobRowDelegate.h"

#include "JobList.h"

#include <QPainter>

namespace lumenfold {

JobRowDelegate::JobRowDelegate(QList<QPixmap> stateImages, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_stateImages(std::move(stateImages))
{
}

void JobRowDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant state = index.data(JobListModel::StateImageRole);
    if (!state.isValid())
        return;
    const int image = state.toInt();
    if (image < 0 || image >= m_stateImages.size())
        return;
    option->icon = QIcon(m_stateImages.at(image));
    option->decorationSize = m_stateImages.at(image).size();
    option->features |= QStyleOptionViewItem::HasDecoration;
}

void JobRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    painter->save();
    painter->setPen(option.palette.color(QPalette::Midlight));
    const QRect r = option.rect;
    painter->drawLine(r.bottomLeft(), r.bottomRight());
    painter->drawLine(r.topRight(), r.bottomRight());
    painter->restore();
}

} // namespace lumenfold
