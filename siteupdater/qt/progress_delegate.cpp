/*
 * Paints the progress column's cells from the number the model gives under kRole: plain text, a
 * percentage bar, or a moving block. The block's place depends only on m_tick and the cell's
 * width, so a new tick shows once the view paints the cell again.
 */
#include "siteupdater/qt/progress_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

namespace siteupdater {
namespace {

constexpr int kPixelsPerTick = 3;

}  // namespace

ProgressDelegate::ProgressDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QVariant bar = index.data(kRole);
  // Without this check a cell that has no data would read as 0 and show an empty bar.
  const int value = bar.isValid() ? bar.toInt() : kNoBar;
  if (value == kNoBar) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();

  // The cell's background (the selection) without its text: the bar carries the text.
  QStyleOptionViewItem cell = option;
  initStyleOption(&cell, index);
  cell.text.clear();
  style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);

  QStyleOptionProgressBar progress;
  progress.rect = option.rect.adjusted(2, 2, -2, -2);
  progress.state = (option.state & QStyle::State_Enabled) | QStyle::State_Horizontal;
  progress.direction = option.direction;
  progress.palette = option.palette;
  progress.fontMetrics = option.fontMetrics;
  progress.minimum = 0;
  progress.maximum = 100;
  progress.textVisible = true;
  progress.textAlignment = Qt::AlignCenter;
  progress.text = index.data(Qt::DisplayRole).toString();
  // Percentages above 100 draw a full bar; negative values other than kNoBar get the moving block.
  if (value >= 0) {
    progress.progress = std::min(value, 100);
    style->drawControl(QStyle::CE_ProgressBar, &progress, painter, widget);
    return;
  }

  // Something happens whose amount is not known: a block that travels back and forth.
  progress.progress = 0;
  style->drawControl(QStyle::CE_ProgressBarGroove, &progress, painter, widget);
  const QRect groove = progress.rect.adjusted(1, 1, -1, -1);
  const int block = std::max(groove.width() / 5, 4);
  const int travel = std::max(groove.width() - block, 1);
  // The lower bound on travel keeps this from dividing by zero. In a groove 200 wide the block is
  // 40 and travel is 160; tick 60 gives step 180, past the turn, so the block is at 320 - 180 =
  // 140, on its way back.
  const int step = static_cast<int>((m_tick * kPixelsPerTick) % static_cast<unsigned>(2 * travel));
  const int at = step < travel ? step : 2 * travel - step;
  QColor fill = option.palette.color(QPalette::Highlight);
  fill.setAlpha(160);
  painter->fillRect(QRect(groove.left() + at, groove.top(), block, groove.height()), fill);
  style->drawControl(QStyle::CE_ProgressBarLabel, &progress, painter, widget);
}

}  // namespace siteupdater
