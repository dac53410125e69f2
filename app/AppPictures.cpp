/*
 * Draws on a 32-unit grid scaled to aSize, so at 64 each unit is 2 pixels and the disc spans
 * pixels 4 to 60; the transparent fill keeps the corners outside the disc clear.
 */
#include "app/AppPictures.h"

#include <QPainter>
#include <QPolygonF>

namespace kestrova {

QPixmap EcgMark(int aSize) {
    QPixmap pixmap(aSize, aSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(aSize / 32.0, aSize / 32.0);
    painter.setBrush(QColor(0xC0, 0x20, 0x30));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(2, 2, 28, 28));
    painter.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({{5, 17}, {11, 17}, {14, 8}, {18, 25}, {21, 17}, {27, 17}}));
    return pixmap;
}

} // namespace kestrova
