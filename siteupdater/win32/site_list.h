// The site table of the Win32 window: a list view in report view with owner data. The list keeps
// no copy of the rows: it is told how many there are, and asks the core for each cell's text
// when it draws it (LVN_GETDISPINFO). Its positions map to the core's rows through the sort
// order (by the core's sort keys, ascending, or descending when a column is asked again). The
// progress column is drawn here (NM_CUSTOMDRAW): a bar with the device's percentage, or a block
// travelling back and forth while something happens whose amount is not known, with the cell's
// text over it; the result column takes its row's tone.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <vector>

#include "siteupdater/window_core.h"

namespace siteupdater {

class SiteList {
 public:
  // `list`: the template's list view (report view, owner data). Adds the core's columns.
  SiteList(HWND list, const SiteWindowCore& core);
  SiteList(const SiteList&) = delete;
  SiteList& operator=(const SiteList&) = delete;

  // The core's row at a position of the list, or -1.
  int RowAt(int position) const;
  int PositionOf(int row) const;
  // The rows (the core's numbering) selected now, ascending; the focused one, or -1.
  std::vector<int> SelectedRows() const;
  int CurrentRow() const;
  void SelectRows(const std::vector<int>& rows);
  void SelectAll();

  // The core's rows changed in number or order: sorts them again; `keep_selected` (the core's
  // rows) stay selected, the focused row keeps the focus.
  void Rebuild(const std::vector<int>& keep_selected);
  // Rows of the core show something new: redrawn, or sorted again when the sort column may
  // have changed.
  void RowsChanged(int first, int last);
  // Rows [first, first + count) have left the core: the rows after them move up, the removed
  // ones leave the selection.
  void RowsRemoved(int first, int count);
  // A column's title clicked, or View > Sort by.
  void SortBy(int column);
  // True while Rebuild() sets the list's selection up: those notifications are not the person's.
  bool Rebuilding() const { return rebuilding_; }

  // The list's notifications that it answers itself (cells, drawing, sorting); true when handled.
  bool OnNotify(NMHDR& header, LRESULT& result);
  // The moving blocks move one step: the progress cells in sight are drawn again.
  void Tick();

 private:
  void OnGetDisplayInfo(NMLVDISPINFOW& info) const;
  LRESULT OnCustomDraw(NMLVCUSTOMDRAW& draw) const;
  void DrawProgress(HDC dc, const RECT& cell, int row, bool selected) const;
  void ShowSortArrow();

  HWND list_;
  const SiteWindowCore& core_;
  std::vector<int> order_;      // `order_[position]` is the core's row at that position
  std::vector<int> positions_;  // the other way: `positions_[row]` is the row's position
  int sort_column_ = 0;
  bool sort_descending_ = false;
  bool rebuilding_ = false;
  unsigned tick_ = 0;
};

}  // namespace siteupdater
