/*
 * Measures a font's dialog base units and scales template coordinates to pixels with them, sending
 * each number through MulDiv().
 */
#include "setup/dialog/qt/dialog_units.h"

#include <QFontMetrics>
#include <QString>
#include <cstdint>

namespace setup {

int MulDiv(int a, int b, int c) {
  // A zero divisor gives -1 instead of a division fault.
  if (c == 0) return -1;
  // Widened first, so the product of two ints cannot overflow.
  const std::int64_t product = static_cast<std::int64_t>(a) * b;
  // Adding half the divisor rounds to nearest: 50 units at x = 7 give (350 + 2) / 4 = 88, for
  // 87.5.
  const std::int64_t half = (c < 0 ? -c : c) / 2;
  const bool negative = (product < 0) != (c < 0);
  const std::int64_t magnitude = ((product < 0 ? -product : product) + half) / (c < 0 ? -c : c);
  return static_cast<int>(negative ? -magnitude : magnitude);
}

DialogBaseUnits DialogBaseUnits::FromFont(const QFont& font) {
  const QFontMetrics metrics(font);
  static const QString kLetters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  DialogBaseUnits units;
  // Letters 338 pixels wide give 338 / 26 = 13, then (13 + 1) / 2 = 7.
  units.x = (metrics.horizontalAdvance(kLetters) / 26 + 1) / 2;
  units.y = metrics.height();
  return units;
}

int DialogBaseUnits::ToPixelsX(int units) const { return MulDiv(units, x, 4); }
int DialogBaseUnits::ToPixelsY(int units) const { return MulDiv(units, y, 8); }

QRect DialogBaseUnits::ToPixels(const QRect& units) const {
  return QRect(ToPixelsX(units.x()), ToPixelsY(units.y()), ToPixelsX(units.width()), ToPixelsY(units.height()));
}

QSize DialogBaseUnits::ToPixels(const QSize& units) const {
  return QSize(ToPixelsX(units.width()), ToPixelsY(units.height()));
}

}  // namespace setup
