/*
 * Holds the setup dialog's layout as constant data and hands it out. One table has a row for each
 * control, and kTemplate joins it to the window's title, size, font and styles. The order of the
 * rows matters: the Qt dialog creates its widgets in that order, and Tab follows it.
 * LorimetTemplate() gives the whole description and FindTemplateControl() a single row by id;
 * nothing here changes at run time.
 */
#include "setup/dialog/dialog_template.h"

namespace setup {
namespace {

// Used by the address and port edits. Without kTextCentred the Qt dialog leaves such an edit at
// its default alignment.
constexpr unsigned kEditField = kBordered | kScrollsSideways;
constexpr unsigned kCentredField = kBordered | kTextCentred;
// The status label is 14 units high and its "Status : " caption 8, so centring up and down lines
// them up: 172 + 14 / 2 and 175 + 8 / 2 both give 179.
constexpr unsigned kStatusField = kTextCentred | kTextCentredVertically | kSunkenEdge;

// Each row: id, kind, caption, place (x, y, width, height), styles, enabled at start, the text
// OnInitDialog gives it, shown once the dialog is open.
// clang-format off
constexpr TemplateControl kControls[] = {
    {IDC_CANCEL,    ControlKind::PushButton, "Close",         {78, 239, 50, 16},  kPlain,        true,  nullptr,      true},
    {IDC_ADDRESS,   ControlKind::Edit,       "",              {57, 23, 133, 14},  kEditField,    true,  nullptr,      true},
    {IDC_PORT,      ControlKind::Edit,       "",              {57, 42, 133, 14},  kEditField,    true,  kDefaultPort, true},
    {IDC_CONNECT,   ControlKind::PushButton, kCaptionConnect, {78, 62, 50, 16},   kPlain,        true,  nullptr,      true},
    {IDC_DDNS_ID,   ControlKind::Edit,       "",              {57, 192, 133, 14}, kCentredField, false, nullptr,      true},
    {IDC_REGIST,    ControlKind::PushButton, "Regist",        {48, 210, 50, 16},  kPlain,        false, nullptr,      true},
    {IDC_DELETE,    ControlKind::PushButton, "Delete",        {108, 210, 50, 16}, kPlain,        false, nullptr,      true},
    {kNoControlId,  ControlKind::GroupBox,   "RUZEP Connect", {7, 7, 192, 79},    kPlain,        true,  nullptr,      true},
    {kNoControlId,  ControlKind::Label,      "Address : ",    {17, 26, 31, 8},    kPlain,        true,  nullptr,      true},
    {kNoControlId,  ControlKind::Label,      "Port : ",       {17, 45, 31, 8},    kPlain,        true,  nullptr,      true},
    {kNoControlId,  ControlKind::GroupBox,   "DDNS Register", {7, 158, 192, 74},  kPlain,        true,  nullptr,      true},
    {IDC_STATUS,    ControlKind::Label,      "",              {57, 172, 133, 14}, kStatusField,  true,  nullptr,      true},
    {kNoControlId,  ControlKind::Label,      "Status : ",     {17, 175, 34, 8},   kPlain,        true,  nullptr,      true},
    {kNoControlId,  ControlKind::Label,      "DDNS ID : ",    {17, 195, 34, 8},   kPlain,        true,  nullptr,      true},
    {kNoControlId,  ControlKind::GroupBox,   "Change Port",   {7, 94, 192, 58},   kPlain,        true,  nullptr,      true},
    {IDC_HTTP_PORT, ControlKind::Edit,       "",              {51, 110, 41, 14},  kCentredField, false, nullptr,      true},
    {IDC_RTSP_PORT, ControlKind::Edit,       "",              {144, 111, 41, 14}, kCentredField, false, nullptr,      true},
    {kNoControlId,  ControlKind::Label,      "Http Port : ",  {17, 113, 34, 8},   kPlain,        true,  nullptr,      true},
    {kNoControlId,  ControlKind::Label,      "RTSP Port : ",  {104, 114, 37, 8},  kPlain,        true,  nullptr,      true},
    {IDC_SET_PORTS, ControlKind::PushButton, "SET",           {80, 130, 50, 16},  kPlain,        false, nullptr,      true},
    // The dialog's OK command (Enter in an edit) has a button of its own, hidden once the
    // dialog is open.
    {IDC_OK,        ControlKind::PushButton, "Close",         {161, 244, 11, 11}, kPlain,        true,  nullptr,      false},
};
// clang-format on

constexpr DialogTemplate kTemplate{
    102,
    kDialogTitle,
    206,
    262,
    "MS Sans Serif",
    10,
    kPopup | kTitleBar | kSystemMenu | kModalFrame | kVisible | kOwnTaskBarButton,
    kControls,
};

}  // namespace

// The template and the table its span points to have static storage, so the reference and pointers
// to rows stay valid for the whole run.
const DialogTemplate& LorimetTemplate() { return kTemplate; }

// Goes through the rows in order and returns the first match: 1001 gives the port edit's row, with
// the start text "554".
const TemplateControl* FindTemplateControl(int id) {
  // Captions and group boxes share kNoControlId, so that id names no single row; the second test
  // makes a search for it give null instead of the first group box.
  for (const TemplateControl& c : kTemplate.controls)
    if (c.id == id && id != kNoControlId) return &c;
  // Reached for an id without a row, such as 1004, so the result must be tested before use.
  return nullptr;
}

}  // namespace setup
