// How many terminal columns a UTF-8 text takes, for tables that line up when a device sends
// Korean or other non-ASCII text: East Asian wide characters (Hangul, CJK, full-width forms)
// take two columns, combining marks none, every other character one. Bytes that are no UTF-8
// count one column each, as a terminal shows them as one replacement character each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fwupdate {

std::size_t display_width(std::string_view text);

// `text` followed by blanks up to `width` columns (nothing added when it is that wide already).
std::string pad_to(std::string_view text, std::size_t width);

}  // namespace fwupdate
