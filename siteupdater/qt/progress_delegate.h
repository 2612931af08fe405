// The progress cell of a row: a bar with the job's percentage when the device reports one, a
// block that moves back and forth while something happens whose amount is not known (asking
// the device, an upload under way, a device restarting, a version being confirmed), and the
// row's activity text over it.
#pragma once

#include <QStyledItemDelegate>

namespace siteupdater {

class ProgressDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // The data role of the progress column that holds the bar: a percentage (0..100), kBusy for
  // the moving block, or kNoBar (or nothing) for the text alone.
  static constexpr int kRole = Qt::UserRole + 1;
  static constexpr int kBusy = -2;
  static constexpr int kNoBar = -1;

  explicit ProgressDelegate(QObject* parent = nullptr);

  // The moving blocks' position: the view advances it with its animation timer.
  void SetTick(unsigned tick) { m_tick = tick; }
  unsigned Tick() const { return m_tick; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  unsigned m_tick = 0;
};

}  // namespace siteupdater
