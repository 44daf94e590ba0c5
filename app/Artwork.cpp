/*
 * Draws the job list's four state pictures and the application icon with QPainter when they are
 * asked for. The four small drawing functions share one blank canvas and two colours, and
 * stateImages gathers their results in a list whose positions are the state numbers a caller looks
 * up. The icon is described once on a 32 by 32 grid and scaled to the wanted size, so a change of
 * shape reaches every size. Pixmaps need a QGuiApplication, so call these functions only once it
 * exists.
 */
#include "Artwork.h"

#include <QPainter>
#include <QPainterPath>

namespace lumenfold {

namespace {

// Drawn rather than shipped as files, so that they stay sharp at every size and
// the artwork lives in one place.
const QColor kGreen(0x1e, 0x9e, 0x3a);
const QColor kRed(0xd3, 0x2f, 0x2f);

QPixmap canvas()
{
    // A new pixmap's content is undefined until it is filled, and without the transparent fill
    // stray pixels would show around the drawing.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QPixmap clock()
{
    QPixmap pixmap = canvas();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kGreen, 1.6));
    p.setBrush(Qt::white);
    // The pen is centred on the outline, so the 1.6 wide ring reaches from 0.7 to 15.3 and is not
    // cut off at the 16 pixel edge.
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(QPen(kGreen, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 8), QPointF(8, 4));
    p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
    return pixmap;
}

QPixmap rightArrow()
{
    QPixmap pixmap = canvas();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    // Symmetric about y = 8: the shaft is 4 high (6 to 10), the head 12 high (2 to 14).
    QPainterPath arrow;
    arrow.moveTo(1.5, 6);
    arrow.lineTo(8, 6);
    arrow.lineTo(8, 2);
    arrow.lineTo(14.5, 8);
    arrow.lineTo(8, 14);
    arrow.lineTo(8, 10);
    arrow.lineTo(1.5, 10);
    arrow.closeSubpath();
    p.drawPath(arrow);
    return pixmap;
}

QPixmap checkMark()
{
    QPixmap pixmap = canvas();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kGreen, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Qt fills even an open path when a brush is set, which would turn the tick into a triangle.
    p.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(2.5, 8.5);
    tick.lineTo(6.5, 12.5);
    tick.lineTo(13.5, 3.5);
    p.drawPath(tick);
    return pixmap;
}

QPixmap cross()
{
    QPixmap pixmap = canvas();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kRed, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
    p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
    return pixmap;
}

} // namespace

QPixmap applicationIconAt(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Dividing by 32.0 keeps the fraction: size 48 scales by 1.5, where integer division would
    // give 1. The page's right edge at 28 then lands on pixel 42.
    p.scale(size / 32.0, size / 32.0);

    // The page, with its top right corner folded.
    QPainterPath page;
    page.moveTo(5, 2);
    page.lineTo(21, 2);
    page.lineTo(28, 9);
    page.lineTo(28, 30);
    page.lineTo(5, 30);
    page.closeSubpath();
    p.setPen(QPen(QColor(0x37, 0x47, 0x4f), 1.2));
    p.setBrush(Qt::white);
    p.drawPath(page);
    QPainterPath fold;
    fold.moveTo(21, 2);
    fold.lineTo(21, 9);
    fold.lineTo(28, 9);
    p.setBrush(QColor(0xcf, 0xd8, 0xdc));
    p.drawPath(fold);

    // The picture the page becomes: sky, sun and a hill.
    const QRectF picture(8, 13, 17, 14);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x42, 0x8b, 0xd8));
    p.drawRect(picture);
    p.setBrush(QColor(0xff, 0xc1, 0x07));
    p.drawEllipse(QRectF(18.5, 15, 4, 4));
    QPainterPath hill;
    // The hill's base and sides lie on the picture's own edges (x 8 to 25, bottom 27), so change
    // both together.
    hill.moveTo(8, 27);
    hill.lineTo(8, 23);
    hill.quadTo(13, 17, 18, 22);
    hill.quadTo(21, 20, 25, 23);
    hill.lineTo(25, 27);
    hill.closeSubpath();
    p.setBrush(kGreen);
    p.drawPath(hill);
    return pixmap;
}

QList<QPixmap> stateImages()
{
    // The order is a contract: the row delegate uses a state number as an index into this list.
    return {clock(), rightArrow(), checkMark(), cross()};
}

QIcon applicationIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 256})
        icon.addPixmap(applicationIconAt(size));
    return icon;
}

} // namespace lumenfold
