// Dialog template 102: the setup dialog's layout, described once. Every control with its id,
// kind, caption, place in dialog units, styles and state at start, in tab order; the dialog's
// title, size, font and window styles.
//
// The Qt view builds its dialog from this description. The native view runs the template of
// its resource file (setup/dialog/win32/lorimet.rc), which the resource compiler needs as text;
// the tests check that text, and the running native dialog, against this description. The core
// gives the controls the state they start in (OnInitDialog) from it.
#pragma once

#include <span>

namespace setup {

// Control ids of dialog template 102.
enum LorimetControl : int {
  IDC_OK = 1,          // the dialog's OK command: hidden button, "Close"
  IDC_CANCEL = 2,      // "Close"
  IDC_ADDRESS = 1000,  // device address
  IDC_PORT = 1001,     // device control port
  IDC_CONNECT = 1002,  // "Connect" / "Disconnect"
  IDC_DDNS_ID = 1003,  // dynamic-DNS ID
  IDC_REGIST = 1005,   // "Regist"
  IDC_DELETE = 1006,   // "Delete"
  IDC_STATUS = 1007,   // registration status
  IDC_HTTP_PORT = 1008,
  IDC_RTSP_PORT = 1009,
  IDC_SET_PORTS = 1010,  // "SET"
};
// The id of the static texts and group boxes, which the program never addresses.
inline constexpr int kNoControlId = -1;

// Texts of the template that the handlers use as well (UTF-8).
inline constexpr const char* kDialogTitle = "ZEP DDNS Setting(1,0,0,3)";
inline constexpr const char* kCaptionConnect = "Connect";
inline constexpr const char* kDefaultPort = "554";

enum class ControlKind { PushButton, Edit, GroupBox, Label };

// How a control looks beyond its kind (bits).
enum ControlStyle : unsigned {
  kPlain = 0,
  kBordered = 1u << 0,               // an edit with a border
  kScrollsSideways = 1u << 1,        // an edit whose text scrolls sideways past its width
  kTextCentred = 1u << 2,            // text centred sideways
  kTextCentredVertically = 1u << 3,  // a label's text centred up and down as well
  kSunkenEdge = 1u << 4,             // a label drawn with a sunken edge
};

// The dialog's own window (bits).
enum DialogStyle : unsigned {
  kPopup = 1u << 0,
  kTitleBar = 1u << 1,
  kSystemMenu = 1u << 2,
  kModalFrame = 1u << 3,
  kVisible = 1u << 4,
  kOwnTaskBarButton = 1u << 5,  // its own button in the task bar
};

// A place and size in dialog units: a quarter of the dialog font's average character width
// across, an eighth of its height down.
struct UnitRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const UnitRect&) const = default;
};

struct TemplateControl {
  int id;  // a LorimetControl, or kNoControlId
  ControlKind kind;
  const char* caption;  // "" for none (edits and the status start empty)
  UnitRect place;
  unsigned styles;  // ControlStyle bits
  bool enabled;     // enabled when the dialog opens
  // What OnInitDialog changes: a text (nullptr: none), and whether the control shows.
  const char* startText;
  bool shown;
};

struct DialogTemplate {
  int resourceId;
  const char* title;
  int width;   // dialog units
  int height;  // dialog units
  const char* fontFace;
  int fontPointSize;
  unsigned styles;                            // DialogStyle bits
  std::span<const TemplateControl> controls;  // in tab order
};

// The setup dialog: template 102.
const DialogTemplate& LorimetTemplate();

// The control of template 102 with this id, or null.
const TemplateControl* FindTemplateControl(int id);

}  // namespace setup
