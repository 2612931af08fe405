/*
 * Paints the icon once for each of five pixel sizes and gathers the pixmaps in one QIcon. The
 * shapes are measured in fractions of the size, so the picture keeps its proportions.
 */
#include "setup/dialog/qt/program_icon.h"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QRectF>

namespace setup {
namespace {

QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  // A new pixmap's pixels are undefined, and the corners outside the rounded square are not
  // painted later.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;

  // Body: a blue rounded square.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1f, 0x5f, 0xa8));
  // The half-pixel inset keeps the smoothed edge inside the pixmap: at size 16 the square runs
  // from 0.5 to 15.5.
  p.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s * 0.18, s * 0.18);

  // Lens: white ring, dark glass, a highlight.
  const QPointF centre(s * 0.5, s * 0.52);
  p.setBrush(Qt::white);
  p.drawEllipse(centre, s * 0.32, s * 0.32);
  p.setBrush(QColor(0x10, 0x1c, 0x2c));
  p.drawEllipse(centre, s * 0.22, s * 0.22);
  p.setBrush(QColor(0x6f, 0xb7, 0xff));
  p.drawEllipse(centre + QPointF(-s * 0.07, -s * 0.07), s * 0.06, s * 0.06);

  // Status light at the top right.
  p.setBrush(QColor(0x5c, 0xd6, 0x5c));
  p.drawEllipse(QPointF(s * 0.80, s * 0.18), s * 0.07, s * 0.07);
  return pixmap;
}

}  // namespace

QIcon MakeProgramIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64}) icon.addPixmap(DrawIcon(size));
  return icon;
}

}  // namespace setup
