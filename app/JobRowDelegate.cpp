/*
 * Paints job rows and their tooltips from what the model's roles report, keeping no state per row.
 * The base class's paint calls initStyleOption, which puts in the state image; paint then adds the
 * page bar and grid lines on top. Tooltips take their own path: helpEvent asks toolTipOf for the
 * rich text, and the thumbnail lookup handed to the constructor supplies the picture.
 */
#include "JobRowDelegate.h"

#include "JobList.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QUrl>

namespace lumenfold {

namespace {

// The page bar's height in pixels, along the bottom of the status cell.
constexpr int kPageBarHeight = 3;

} // namespace

JobRowDelegate::JobRowDelegate(QList<QPixmap> stateImages, ThumbnailOf thumbnailOf, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_stateImages(std::move(stateImages))
    , m_thumbnailOf(std::move(thumbnailOf))
{
}

// Cells without a valid state value, or with a number outside the image list, keep the base
// class's look and get no icon.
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
    const QRect r = option.rect;
    const QVariant pages = index.data(JobListModel::PageProgressRole);
    if (pages.isValid()) {
        // QRect's bottom() is the last row inside the cell. In a cell 20 high starting at 0 it is
        // 19, so the bar fills rows 16 to 18 and leaves 19 to the grid line.
        const QRect track(r.left() + 2, r.bottom() - kPageBarHeight, r.width() - 4, kPageBarHeight);
        painter->fillRect(track, option.palette.color(QPalette::Mid));
        QRect done = track;
        // The role gives a share, not a percentage: 0.5 on a 96 pixel track fills 48 pixels.
        done.setWidth(qRound(track.width() * pages.toDouble()));
        painter->fillRect(done, option.palette.color(QPalette::Highlight));
    }
    painter->setPen(option.palette.color(QPalette::Midlight));
    // Drawn last so that the lines stay visible over the cell's background and selection colour.
    painter->drawLine(r.bottomLeft(), r.bottomRight());
    painter->drawLine(r.topRight(), r.bottomRight());
    painter->restore();
}

QString JobRowDelegate::toolTipOf(const QModelIndex& index) const
{
    const QString text = index.data(Qt::ToolTipRole).toString();
    if (text.isEmpty())
        return {};
    // Rich text, so that the image fits in; the text itself is never markup.
    QString html = QStringLiteral("<qt>");
    const QString path = index.siblingAtColumn(JobListModel::PathColumn).data().toString();
    // An empty std::function throws when called, hence the test before the lookup. The path is
    // percent-encoded as a URL and then HTML-escaped, so no character in it can end the src
    // attribute.
    if (const QString image = m_thumbnailOf ? m_thumbnailOf(path) : QString(); !image.isEmpty())
        html += QStringLiteral("<img src=\"%1\"><br>")
                    .arg(QUrl::fromLocalFile(image).toString(QUrl::FullyEncoded).toHtmlEscaped());
    // Kept as it is: line ends and runs of spaces are part of a path or a message.
    return html + QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
           QStringLiteral("</p></qt>");
}

bool JobRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                               const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString tip = toolTipOf(index);
    // Moving to a cell without text must also take away the tip of the cell before it. Returning
    // true below marks the event as handled.
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
    return true;
}

} // namespace lumenfold
