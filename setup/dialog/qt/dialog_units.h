// Dialog units: the template's coordinates, turned into pixels from the dialog font's average
// character size the way dialog templates are laid out on the desktop the program came from.
// One horizontal unit is a quarter of the average character width, one vertical unit an eighth
// of the character height; each conversion rounds to the nearest pixel.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace setup {

struct DialogBaseUnits {
  int x = 0;  // average character width in pixels
  int y = 0;  // character height in pixels

  // The base units of a font: the width of the 52 Latin letters over 26, plus one, halved
  // (whole-number arithmetic), and the font's height.
  static DialogBaseUnits FromFont(const QFont& font);

  int ToPixelsX(int units) const;
  int ToPixelsY(int units) const;
  QRect ToPixels(const QRect& units) const;
  QSize ToPixels(const QSize& units) const;
};

// The rounding multiply-divide of the template layout: a * b / c, rounded half away from zero.
int MulDiv(int a, int b, int c);

}  // namespace setup
