/*
 * Translates between the window core's rows and Qt's views. Cell contents are read from the core
 * on each request and nothing is cached but the row count. The window calls Reset, Insert, Remove
 * or Changed after the core has changed, and these send the signals that make the views ask again;
 * Tick does the same for rows in motion.
 */
#include "siteupdater/qt/site_table_model.h"

#include <QBrush>
#include <QColor>

#include "siteupdater/qt/progress_delegate.h"

namespace siteupdater {
namespace {

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Plain gives an invalid colour; data() leaves such cells to the view's own text colour.
QColor ToneColour(Tone tone) {
  switch (tone) {
    case Tone::Good: return QColor(0x1b, 0x7a, 0x2e);
    case Tone::Warning: return QColor(0xa8, 0x5a, 0x00);
    case Tone::Bad: return QColor(0xb0, 0x20, 0x20);
    case Tone::Plain: break;
  }
  return {};
}

bool Numeric(Column column) { return column == Column::Number || column == Column::Type || column == Column::Version; }

}  // namespace

SiteTableModel::SiteTableModel(const SiteWindowCore& core, QObject* parent)
    : QAbstractTableModel(parent), core_(core), count_(core.RowCount()) {}

// A valid parent is a cell, and cells of a table have no children. The count is count_, not the
// core's, because views must not see new rows before they are announced.
int SiteTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

int SiteTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant SiteTableModel::data(const QModelIndex& index, int role) const {
  const int row = index.row();
  // Between a removal in the core and the call to Remove(), a view may still ask for a row that is
  // gone; it gets an empty value.
  if (!index.isValid() || row >= core_.RowCount()) return {};
  const auto column = static_cast<Column>(index.column());
  switch (role) {
    case Qt::DisplayRole: return Utf8(core_.CellText(row, column));
    case Qt::ToolTipRole:
      if (column == Column::Address) {
        const SiteRow& r = core_.Row(row);
        return Utf8(r.url + "\nuser " + r.user + ", password from " + r.password_source);
      }
      if (column == Column::Result || column == Column::Progress) return Utf8(core_.CellText(row, column));
      return {};
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Numeric(column) ? Qt::AlignRight | Qt::AlignVCenter
                                                 : Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ForegroundRole:
      if (column == Column::Result && core_.Row(row).tone != Tone::Plain)
        return QBrush(ToneColour(core_.Row(row).tone));
      return {};
    case ProgressDelegate::kRole: {
      if (column != Column::Progress) return {};
      const ProgressCell cell = core_.Progress(row);
      return cell.busy ? ProgressDelegate::kBusy : cell.percent;
    }
    case kSortRole: {
      const SortKey key = core_.CellSortKey(row, column);
      // Numbers stay numbers so that the proxy puts 9 before 10; as text, "10" would come first.
      if (const auto* number = std::get_if<long long>(&key)) return QVariant::fromValue(*number);
      return Utf8(std::get<std::string>(key));
    }
    default: break;
  }
  return {};
}

QVariant SiteTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount) return {};
  return QString::fromUtf8(column_title(static_cast<Column>(section)));
}

void SiteTableModel::Reset() {
  beginResetModel();
  count_ = core_.RowCount();
  endResetModel();
}

void SiteTableModel::Insert(int first, int count) {
  if (count <= 0) return;
  // Qt takes the last row inclusively: 3 rows from row 4 are announced as 4 to 6.
  beginInsertRows({}, first, first + count - 1);
  count_ += count;
  endInsertRows();
}

void SiteTableModel::Remove(int first, int count) {
  if (count <= 0) return;
  beginRemoveRows({}, first, first + count - 1);
  count_ -= count;
  endRemoveRows();
}

void SiteTableModel::Changed(int first, int last) {
  if (count_ == 0 || first > last) return;
  // The end is cut to the known rows: a last of 9 in a table of 5 becomes 4.
  emit dataChanged(index(first, 0), index(std::min(last, count_ - 1), kColumnCount - 1));
}

void SiteTableModel::Tick() {
  if (count_ == 0) return;
  // Only the cells that move: the state word and the progress cell of busy rows.
  int first = -1, last = -1;
  for (int row = 0; row < count_ && row < core_.RowCount(); ++row) {
    if (core_.Row(row).activity == Activity::Idle || core_.Row(row).activity == Activity::Waiting) continue;
    if (first < 0) first = row;
    last = row;
  }
  if (first < 0) return;
  // One signal spans the first to the last moving row: with rows 2 and 7 busy, the idle ones
  // between are drawn again too.
  emit dataChanged(index(first, static_cast<int>(Column::Progress)), index(last, static_cast<int>(Column::Progress)),
                   {Qt::DisplayRole, ProgressDelegate::kRole});
}

}  // namespace siteupdater
