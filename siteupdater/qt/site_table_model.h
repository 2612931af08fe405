// The site table as a Qt model: each row and column read from the window core as it stands;
// the window tells the model what changed, and the model tells the views.
#pragma once

#include <QAbstractTableModel>

#include "siteupdater/window_core.h"

namespace siteupdater {

class SiteTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // What a column sorts by (numbers for the numeric columns): the sorting proxy reads it.
  static constexpr int kSortRole = Qt::UserRole + 2;

  explicit SiteTableModel(const SiteWindowCore& core, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // What the core changed.
  void Reset();
  void Insert(int first, int count);
  void Remove(int first, int count);
  void Changed(int first, int last);
  // The rows whose progress moves by themselves: their progress and state cells are drawn again.
  void Tick();

 private:
  const SiteWindowCore& core_;
  // The rows the model's views know of: the core has changed its rows already when it tells,
  // and this count follows between the begin and end of each change, as the views expect.
  int count_ = 0;
};

}  // namespace siteupdater
