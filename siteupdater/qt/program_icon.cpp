/*
 * Paints the window icon in code, with no image file to load: one function draws the picture at a
 * given pixel size, the other gathers seven sizes into one QIcon. Positions are fractions of the
 * side, so the same drawing scales to each size.
 */
#include "siteupdater/qt/program_icon.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>

namespace siteupdater {

QPixmap DrawSiteUpdaterIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;

  // Body: a green rounded square.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1e, 0x7b, 0x4f));
  p.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s * 0.18, s * 0.18);

  // The arrow: the site goes up a version.
  p.setBrush(Qt::white);
  // At size 100 the tip is at (50, 10), the head spans 26 to 74 at height 36, and the shaft ends
  // at 52.
  const QPolygonF arrow({QPointF(s * 0.50, s * 0.10), QPointF(s * 0.74, s * 0.36), QPointF(s * 0.59, s * 0.36),
                         QPointF(s * 0.59, s * 0.52), QPointF(s * 0.41, s * 0.52), QPointF(s * 0.41, s * 0.36),
                         QPointF(s * 0.26, s * 0.36)});
  p.drawPolygon(arrow);

  // Three cameras: a white body each with a dark lens.
  for (int i = 0; i < 3; ++i) {
    // At size 100 the bodies start at 12, 39 and 66, each 22 wide.
    const qreal x = s * (0.12 + 0.27 * i);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(x, s * 0.62, s * 0.22, s * 0.22), s * 0.04, s * 0.04);
    p.setBrush(QColor(0x10, 0x1c, 0x2c));
    p.drawEllipse(QPointF(x + s * 0.11, s * 0.73), s * 0.065, s * 0.065);
  }
  return pixmap;
}

QIcon MakeSiteUpdaterIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(DrawSiteUpdaterIcon(size));
  return icon;
}

}  // namespace siteupdater
