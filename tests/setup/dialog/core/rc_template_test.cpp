// The native dialog's resource file against the one description of template 102: the resource
// compiler needs the template as text (setup/dialog/win32/lorimet.rc), so this test reads that
// text back, control for control, and compares it with setup/dialog/dialog_template.h.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "setup/dialog/dialog_template.h"

namespace {

using setup::ControlKind;

// A file that cannot be opened yields an empty string, not an error, so the caller has to check.
// Binary mode keeps any carriage returns, which Trim later takes off.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  // For a blank text first is npos, and substr would throw on it.
  if (first == std::string::npos) return {};
  // For "  END\r" first is 2 and the last kept character is at 4, so three characters remain.
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The comma-separated fields of a statement, a quoted text kept whole (with its quotes).
std::vector<std::string> Fields(const std::string& text) {
  // Starting with one empty field keeps back() valid and makes n separating commas give n + 1
  // fields, so an empty text gives one empty field.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (const char c : text) {
    // A doubled quote flips the state twice and so leaves it as it was: in "a ""b"", c" the comma
    // still counts as quoted and the caption stays one field.
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      fields.emplace_back();
      continue;
    }
    fields.back() += c;
  }
  for (std::string& f : fields) f = Trim(f);
  return fields;
}

std::vector<std::string> Flags(const std::string& text) {
  std::vector<std::string> flags;
  std::istringstream in(text);
  for (std::string flag; std::getline(in, flag, '|');)
    if (!Trim(flag).empty()) flags.push_back(Trim(flag));
  return flags;
}

// A quoted text of the resource file, without its quotes ("" inside stands for one quote).
std::string Unquote(const std::string& text) {
  EXPECT_TRUE(text.size() >= 2 && text.front() == '"' && text.back() == '"') << text;
  // The expectation above only records a failure and goes on, so a text too short to hold two
  // quotes must stop here, before size() - 2 can wrap around.
  if (text.size() < 2) return {};
  return std::regex_replace(text.substr(1, text.size() - 2), std::regex("\"\""), "\"");
}

// The resource ids: the program's from resource.h, the system's from the resource compiler.
std::map<std::string, int> ResourceIds(const std::string& header) {
  // IDC_STATIC maps to the description's own mark for a control without an id, so that both sides
  // compare equal. A define of the same name in the header replaces the value given here.
  std::map<std::string, int> ids{{"IDOK", 1}, {"IDCANCEL", 2}, {"IDC_STATIC", setup::kNoControlId}};
  const std::regex define(R"(#\s*define\s+(ID\w+)\s+(-?\d+))");
  for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it)
    ids[(*it)[1]] = std::stoi((*it)[2]);
  return ids;
}

// One control in the description's terms: styles holds setup:: bits, not the system's flag values,
// so that the test can compare field by field with a TemplateControl.
struct RcControl {
  int id = 0;
  ControlKind kind = ControlKind::Label;
  std::string caption;
  setup::UnitRect place;
  unsigned styles = 0;
  bool enabled = true;
};

// One statement between BEGIN and END: KEYWORD ["caption",] id, x, y, width, height[, styles].
RcControl ReadControl(const std::string& line, const std::map<std::string, int>& ids) {
  std::istringstream in(line);
  std::string keyword;
  in >> keyword;
  std::string rest;
  std::getline(in, rest);
  std::vector<std::string> f = Fields(rest);
  RcControl c;
  // The next field to read. An EDITTEXT has no caption, so its id is field 0; for the other kinds
  // it is field 1.
  std::size_t at = 0;
  if (keyword == "EDITTEXT") {
    c.kind = ControlKind::Edit;
    c.styles = setup::kBordered;  // an EDITTEXT has a border unless the statement takes it away
  } else {
    c.caption = Unquote(f.at(at++));
    if (keyword == "PUSHBUTTON") c.kind = ControlKind::PushButton;
    else if (keyword == "GROUPBOX") c.kind = ControlKind::GroupBox;
    else if (keyword == "LTEXT") c.kind = ControlKind::Label;
    else if (keyword == "CTEXT") {
      c.kind = ControlKind::Label;
      c.styles = setup::kTextCentred;
    } else ADD_FAILURE() << "a control of a kind the description has no word for: " << line;
  }
  const auto id = ids.find(f.at(at++));
  EXPECT_NE(id, ids.end()) << "an id that resource.h does not define: " << line;
  // An unknown id has already been recorded as a failure; 0 stands in so that the rest of the
  // statement is still read.
  c.id = id == ids.end() ? 0 : id->second;
  // In LTEXT "Name", IDC_STATIC, 7, 9, 50, 8 the index is 2 here, the place is {7, 9, 50, 8}, and
  // the index then reaches 6, the number of fields, so no styles are read.
  c.place = {std::stoi(f.at(at)), std::stoi(f.at(at + 1)), std::stoi(f.at(at + 2)), std::stoi(f.at(at + 3))};
  at += 4;
  if (at < f.size()) {
    static const std::map<std::string, unsigned> kStyles{{"ES_AUTOHSCROLL", setup::kScrollsSideways},
                                                         {"ES_CENTER", setup::kTextCentred},
                                                         {"SS_CENTERIMAGE", setup::kTextCentredVertically},
                                                         {"SS_SUNKEN", setup::kSunkenEdge}};
    for (const std::string& flag : Flags(f.at(at))) {
      // The disabled state is a field of its own in the description, so it must not end up among
      // the style bits.
      if (flag == "WS_DISABLED") c.enabled = false;
      else if (kStyles.count(flag) != 0) c.styles |= kStyles.at(flag);
      else ADD_FAILURE() << "a style the description has no word for: " << flag << " in " << line;
    }
  }
  return c;
}

TEST(RcTemplate, MatchesTheDescription) {
  const std::string rc = ReadFile(DT_LORIMET_RC);
  const std::map<std::string, int> ids = ResourceIds(ReadFile(DT_LORIMET_RESOURCE_H));
  // Stops at once on an unreadable or empty file, before the parsing reports a missing template
  // instead.
  ASSERT_FALSE(rc.empty()) << DT_LORIMET_RC;
  const setup::DialogTemplate& t = setup::LorimetTemplate();

  std::istringstream in(rc);
  std::string line;
  std::optional<int> resource;
  std::vector<RcControl> controls;
  // Lines before the DIALOGEX header are ignored, those between it and BEGIN describe the dialog,
  // and those up to the first END are controls.
  bool inTemplate = false, inBody = false;
  unsigned styles = 0;
  std::string caption, font;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line.rfind("//", 0) == 0) continue;
    std::smatch m;
    // The whole line has to match, with the origin at 0, 0: "IDD_X DIALOGEX 0, 0, 200, 100" gives
    // the name, 200 and 100. Without a match resource stays empty, which fails after the loop.
    if (std::regex_match(line, m, std::regex(R"((\w+)\s+DIALOGEX\s+0\s*,\s*0\s*,\s*(\d+)\s*,\s*(\d+))"))) {
      ASSERT_NE(ids.find(m[1]), ids.end()) << line;
      resource = ids.at(m[1]);
      EXPECT_EQ(std::stoi(m[2]), t.width);
      EXPECT_EQ(std::stoi(m[3]), t.height);
      inTemplate = true;
      continue;
    }
    if (!inTemplate) continue;
    if (line == "BEGIN") {
      inBody = true;
    } else if (line == "END") {
      break;
    } else if (inBody) {
      // Each line is taken as one complete statement, so a control must not be continued on a
      // second line.
      controls.push_back(ReadControl(line, ids));
    } else if (line.rfind("STYLE ", 0) == 0 || line.rfind("EXSTYLE ", 0) == 0) {
      // STYLE and EXSTYLE share one table and add to one mask, because the description keeps both
      // in a single styles value.
      static const std::map<std::string, unsigned> kDialogStyles{
          {"WS_POPUP", setup::kPopup},        {"WS_CAPTION", setup::kTitleBar},
          {"WS_SYSMENU", setup::kSystemMenu}, {"DS_MODALFRAME", setup::kModalFrame},
          {"WS_VISIBLE", setup::kVisible},    {"WS_EX_APPWINDOW", setup::kOwnTaskBarButton}};
      for (const std::string& flag : Flags(line.substr(line.find(' ') + 1))) {
        EXPECT_EQ(kDialogStyles.count(flag), 1u) << "a style the description has no word for: " << flag;
        if (kDialogStyles.count(flag) != 0) styles |= kDialogStyles.at(flag);
      }
    } else if (line.rfind("CAPTION ", 0) == 0) {
      caption = Unquote(Trim(line.substr(8)));
    } else if (line.rfind("FONT ", 0) == 0) {
      font = line.substr(5);
    }
  }
  ASSERT_TRUE(resource.has_value()) << "no DIALOGEX template in " << DT_LORIMET_RC;
  EXPECT_EQ(*resource, t.resourceId);
  EXPECT_EQ(caption, t.title);
  // Fields keeps the quotes, so they are put around the expected face too. Exactly two fields are
  // accepted: a weight after the face would fail.
  EXPECT_EQ(Fields(font),
            (std::vector<std::string>{std::to_string(t.fontPointSize), "\"" + std::string(t.fontFace) + "\""}));
  EXPECT_EQ(styles, t.styles);

  // This has to be an assertion, since the loop below indexes both lists by the same i.
  ASSERT_EQ(controls.size(), t.controls.size()) << "a control that one of the two lacks";
  for (std::size_t i = 0; i < controls.size(); ++i) {
    // Inside the loop rc is the control read from the file and hides the file's text of the same
    // name.
    const RcControl& rc = controls[i];
    const setup::TemplateControl& d = t.controls[i];
    SCOPED_TRACE("control " + std::to_string(i) + " (id " + std::to_string(d.id) + ", \"" + d.caption + "\")");
    // Controls are paired by position, not looked up by id, so a changed order fails even when the
    // same controls are present.
    EXPECT_EQ(rc.id, d.id) << "ids in the same tab order";
    EXPECT_EQ(rc.kind, d.kind);
    EXPECT_EQ(rc.caption, d.caption);
    EXPECT_EQ(rc.place, d.place);
    EXPECT_EQ(rc.styles, d.styles);
    EXPECT_EQ(rc.enabled, d.enabled);
  }
}

}  // namespace
