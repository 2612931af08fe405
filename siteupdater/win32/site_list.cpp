/*
 * Shows the core's rows in a list control that is told only how many there are and asks for each
 * text and colour as it paints. Sorting never touches the core: order_ gives the row at each
 * position, positions_ the position of each row, and Rebuild() renews both together. The control
 * keeps selection and focus by position, so they must be read through the old order before a
 * rebuild and set again after it. When the core's rows change, RowsChanged() or RowsRemoved() has
 * to follow, since until then the order describes the former rows.
 */
#include "siteupdater/win32/site_list.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "platform/wide_text.h"

namespace siteupdater {
namespace {

using platform::widen;

// The columns' first widths, in dialog units (so they follow the display's DPI).
constexpr int kColumnWidths[kColumnCount] = {20, 110, 45, 24, 65, 34, 70, 110, 110};
// How far a moving block travels per tick.
constexpr int kPixelsPerTick = 3;
// The bar's colour: the system's progress green.
constexpr COLORREF kBarColour = RGB(0x06, 0xb0, 0x25);

// The same colours as the Linux window's results.
COLORREF ToneColour(Tone tone) {
  switch (tone) {
    case Tone::Good: return RGB(0x1b, 0x7a, 0x2e);
    case Tone::Warning: return RGB(0xa8, 0x5a, 0x00);
    case Tone::Bad: return RGB(0xb0, 0x20, 0x20);
    case Tone::Plain: break;
  }
  return CLR_DEFAULT;
}

}  // namespace

SiteList::SiteList(HWND list, const SiteWindowCore& core) : list_(list), core_(core) {
  ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP);
  // The parent has to be a dialog: MapDialogRect takes the size of a unit from its font. With a
  // horizontal base unit of 8 pixels, 110 units become 110 * 8 / 4 = 220 pixels.
  const HWND window = ::GetParent(list_);
  for (int c = 0; c < kColumnCount; ++c) {
    RECT width{0, 0, kColumnWidths[c], 0};
    ::MapDialogRect(window, &width);
    std::wstring title = widen(column_title(static_cast<Column>(c)));
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.cx = width.right;
    column.pszText = title.data();
    // The same number comes back in display and draw requests, where it is cast to a Column.
    column.iSubItem = c;
    // The W message: the list's A one would read the title as 8-bit text.
    ::SendMessageW(list_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
  }
}

// Gives -1 for a position outside the order, including the -1 the list returns when it finds no
// item.
int SiteList::RowAt(int position) const {
  return position >= 0 && position < static_cast<int>(order_.size()) ? order_[static_cast<std::size_t>(position)] : -1;
}

int SiteList::PositionOf(int row) const {
  return row >= 0 && row < static_cast<int>(positions_.size()) ? positions_[static_cast<std::size_t>(row)] : -1;
}

std::vector<int> SiteList::SelectedRows() const {
  std::vector<int> rows;
  for (int at = ListView_GetNextItem(list_, -1, LVNI_SELECTED); at >= 0;
       at = ListView_GetNextItem(list_, at, LVNI_SELECTED))
    if (const int row = RowAt(at); row >= 0 && row < core_.RowCount()) rows.push_back(row);
  // The list is walked from top to bottom; sorting makes the result ascend by row number, however
  // the table is sorted.
  std::sort(rows.begin(), rows.end());
  return rows;
}

int SiteList::CurrentRow() const {
  const int row = RowAt(ListView_GetNextItem(list_, -1, LVNI_FOCUSED));
  return row < core_.RowCount() ? row : -1;
}

// Replaces the selection; index -1 addresses every item. The first row given also takes the focus
// and is scrolled into view, while an empty vector leaves the focus where it was.
void SiteList::SelectRows(const std::vector<int>& rows) {
  ListView_SetItemState(list_, -1, 0, LVIS_SELECTED);
  for (int row : rows)
    if (const int at = PositionOf(row); at >= 0) ListView_SetItemState(list_, at, LVIS_SELECTED, LVIS_SELECTED);
  if (!rows.empty())
    if (const int at = PositionOf(rows.front()); at >= 0) {
      ListView_SetItemState(list_, at, LVIS_FOCUSED, LVIS_FOCUSED);
      ListView_EnsureVisible(list_, at, FALSE);
    }
}

void SiteList::SelectAll() { ListView_SetItemState(list_, -1, LVIS_SELECTED, LVIS_SELECTED); }

void SiteList::Rebuild(const std::vector<int>& keep_selected) {
  // Stays set until the end, as the state changes below make the list notify its parent from
  // inside these calls. A return in between would leave it set.
  rebuilding_ = true;
  // Remembered as a row number through the old order, which is about to be overwritten.
  const int focused = RowAt(ListView_GetNextItem(list_, -1, LVNI_FOCUSED));
  const int count = core_.RowCount();
  const Column column = static_cast<Column>(sort_column_);
  // One key per row, made up front, so that the comparisons do not ask the core again each time.
  std::vector<SortKey> keys;
  keys.reserve(static_cast<std::size_t>(count));
  for (int row = 0; row < count; ++row) keys.push_back(core_.CellSortKey(row, column));
  order_.resize(static_cast<std::size_t>(count));
  std::iota(order_.begin(), order_.end(), 0);
  std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) {
    const SortKey& ka = keys[static_cast<std::size_t>(a)];
    const SortKey& kb = keys[static_cast<std::size_t>(b)];
    // Descending swaps the operands instead of reversing the result, so equal keys keep their row
    // order both ways: keys B, A, B give rows 1, 0, 2 ascending and 0, 2, 1 descending.
    return sort_descending_ ? kb < ka : ka < kb;
  });
  // The inverse of order_: an order of 2, 0, 1 gives positions 1, 2, 0.
  positions_.assign(static_cast<std::size_t>(count), -1);
  for (int at = 0; at < count; ++at) positions_[static_cast<std::size_t>(order_[static_cast<std::size_t>(at)])] = at;

  ListView_SetItemCountEx(list_, count, LVSICF_NOSCROLL);
  // The old marks belong to positions that may now show other rows, so all are cleared before the
  // kept ones are set.
  ListView_SetItemState(list_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  for (int row : keep_selected)
    if (const int at = PositionOf(row); at >= 0) ListView_SetItemState(list_, at, LVIS_SELECTED, LVIS_SELECTED);
  if (const int at = PositionOf(focused); at >= 0) ListView_SetItemState(list_, at, LVIS_FOCUSED, LVIS_FOCUSED);
  ShowSortArrow();
  ::InvalidateRect(list_, nullptr, FALSE);
  rebuilding_ = false;
}

void SiteList::ShowSortArrow() {
  const HWND header = ListView_GetHeader(list_);
  for (int c = 0; c < kColumnCount; ++c) {
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    ::SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&item));
    // The format was read first so that its other bits, such as the alignment, survive; both
    // arrows go before the sorted column gets its own.
    item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
    if (c == sort_column_) item.fmt |= sort_descending_ ? HDF_SORTDOWN : HDF_SORTUP;
    ::SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&item));
  }
}

void SiteList::SortBy(int column) {
  if (column < 0 || column >= kColumnCount) return;
  // Compared before sort_column_ changes: a new column starts ascending, and a further click on
  // the same one turns it round.
  sort_descending_ = column == sort_column_ && !sort_descending_;
  sort_column_ = column;
  Rebuild(SelectedRows());
}

void SiteList::RowsChanged(int first, int last) {
  // Sorted by the row's number the order cannot change; by anything else it may.
  if (sort_column_ != static_cast<int>(Column::Number)) {
    Rebuild(SelectedRows());
    return;
  }
  // The span of positions to redraw, with `last` included. Descending, the rows run the other way:
  // of ten rows, 2 to 4 stand at positions 7 to 5, so 5 to 7 are redrawn.
  int low = -1, high = -1;
  for (int row = first; row <= last; ++row) {
    const int at = PositionOf(row);
    if (at < 0) continue;
    low = low < 0 ? at : std::min(low, at);
    high = std::max(high, at);
  }
  if (low >= 0) ListView_RedrawItems(list_, low, high);
}

void SiteList::RowsRemoved(int first, int count) {
  // The list still holds the old order here: the selection is read through it first.
  std::vector<int> kept;
  // SelectedRows() would not do here: it drops row numbers at or past the core's present count,
  // and the old numbers may lie there.
  for (int at = ListView_GetNextItem(list_, -1, LVNI_SELECTED); at >= 0;
       at = ListView_GetNextItem(list_, at, LVNI_SELECTED)) {
    const int row = RowAt(at);
    // Rows after the gap move up. With first 2 and count 3, the selected rows 1, 3 and 6 become 1
    // and 3: the old 3 is gone and 6 is now 3.
    if (row >= 0 && row < first) kept.push_back(row);
    else if (row >= first + count) kept.push_back(row - count);
  }
  Rebuild(kept);
}

// True means the notification was dealt with. `result` is set only for custom drawing, where the
// list needs it as the reply.
bool SiteList::OnNotify(NMHDR& header, LRESULT& result) {
  switch (header.code) {
    case LVN_GETDISPINFOW: OnGetDisplayInfo(reinterpret_cast<NMLVDISPINFOW&>(header)); return true;
    case NM_CUSTOMDRAW: result = OnCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW&>(header)); return true;
    case LVN_COLUMNCLICK: SortBy(reinterpret_cast<const NMLISTVIEW&>(header).iSubItem); return true;
    default: return false;
  }
}

void SiteList::OnGetDisplayInfo(NMLVDISPINFOW& info) const {
  LVITEMW& item = info.item;
  if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0) return;
  const int row = RowAt(item.iItem);
  // The list may ask for a row the core no longer has, before the order is rebuilt; such a cell
  // gets an empty text.
  const bool known = row >= 0 && row < core_.RowCount() && item.iSubItem >= 0 && item.iSubItem < kColumnCount;
  const std::wstring text = known ? widen(core_.CellText(row, static_cast<Column>(item.iSubItem))) : std::wstring();
  // The list's buffer counts the closing zero: a cchTextMax of 260 leaves room for 259 characters.
  const std::size_t length = std::min(text.size(), static_cast<std::size_t>(item.cchTextMax - 1));
  std::copy_n(text.begin(), length, item.pszText);
  item.pszText[length] = L'\0';
}

LRESULT SiteList::OnCustomDraw(NMLVCUSTOMDRAW& draw) const {
  switch (draw.nmcd.dwDrawStage) {
    // Each stage has to ask for the next finer one, or the list never sends the per-cell stage
    // handled below.
    case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
      const int position = static_cast<int>(draw.nmcd.dwItemSpec);
      const int row = RowAt(position);
      if (row < 0 || row >= core_.RowCount()) return CDRF_DODEFAULT;
      if (draw.iSubItem == static_cast<int>(Column::Progress)) {
        RECT cell{};
        ListView_GetSubItemRect(list_, position, draw.iSubItem, LVIR_BOUNDS, &cell);
        const bool selected = ListView_GetItemState(list_, position, LVIS_SELECTED) != 0;
        DrawProgress(draw.nmcd.hdc, cell, row, selected);
        return CDRF_SKIPDEFAULT;
      }
      // The colour holds for the following cells of the row too: every cell sets its own.
      draw.clrText = draw.iSubItem == static_cast<int>(Column::Result) ? ToneColour(core_.Row(row).tone) : CLR_DEFAULT;
      return CDRF_NEWFONT;
    }
    default: return CDRF_DODEFAULT;
  }
}

// A known percentage draws a filled bar, a busy row without one a block moving to and fro, and any
// other row its text alone.
void SiteList::DrawProgress(HDC dc, const RECT& cell, int row, bool selected) const {
  const ProgressCell progress = core_.Progress(row);
  ::FillRect(dc, &cell, ::GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  RECT bar = cell;
  ::InflateRect(&bar, -2, -2);
  COLORREF text_colour = ::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
  if (progress.percent >= 0 || progress.busy) {
    ::FillRect(dc, &bar, ::GetSysColorBrush(COLOR_3DFACE));
    ::FrameRect(dc, &bar, ::GetSysColorBrush(COLOR_3DSHADOW));
    RECT inner = bar;
    ::InflateRect(&inner, -1, -1);
    const int width = std::max<int>(inner.right - inner.left, 0);
    RECT fill = inner;
    if (progress.percent >= 0) {
      // Multiplied before the division, which drops fractions: 45 percent of 60 pixels is 27.
      // Values over 100 fill the bar and no more.
      fill.right = inner.left + width * std::min(progress.percent, 100) / 100;
    } else {
      const int block = std::max(width / 5, 4);
      // At least 1, so that the remainder below never divides by zero in a narrow column.
      const int travel = std::max(width - block, 1);
      const int step = static_cast<int>((tick_ * kPixelsPerTick) % static_cast<unsigned>(2 * travel));
      // The second half of the cycle runs backwards. A width of 100 gives a block of 20 and a
      // travel of 80; at tick 30 the step is 90, so the block stands at 160 - 90 = 70 on its way
      // back.
      fill.left = inner.left + (step < travel ? step : 2 * travel - step);
      fill.right = std::min<LONG>(fill.left + block, inner.right);
    }
    const HBRUSH brush = ::CreateSolidBrush(kBarColour);
    ::FillRect(dc, &fill, brush);
    ::DeleteObject(brush);
    // The text now lies on the bar's face, not on the row's background, so the selection's text
    // colour no longer fits.
    text_colour = ::GetSysColor(COLOR_BTNTEXT);
  }
  const std::wstring text = widen(progress.text);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, text_colour);
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &bar,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
}

void SiteList::Tick() {
  ++tick_;
  const int top = ListView_GetTopIndex(list_);
  // The page count covers only rows that fit whole; one more takes in a row cut off at the bottom.
  // From top 10 with 20 a page, positions 10 to 30 are repainted, if there are that many.
  const int last = std::min(top + ListView_GetCountPerPage(list_) + 1, static_cast<int>(order_.size()));
  for (int at = top; at < last; ++at) {
    RECT cell{};
    if (ListView_GetSubItemRect(list_, at, static_cast<int>(Column::Progress), LVIR_BOUNDS, &cell))
      ::InvalidateRect(list_, &cell, FALSE);
  }
}

}  // namespace siteupdater
