// The program's start and end without a toolkit (CLorimetAppCore with a recording view), and the
// settings file as both views read it, from real files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket_layer.h"
#include "setup/dialog/app_core.h"
#include "setup/dialog/settings_file.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = fs::temp_directory_path() / ("lorimet-test-" + std::to_string(stamp));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // The path of a file in the folder, as UTF-8.
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Writes a file of these bytes.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out << bytes;
    return File(name);
  }
  bool Empty() const { return fs::is_empty(path_); }

 private:
  fs::path path_;
};

// The program's start as a toolkit sees it.
struct RecordingAppView : setup::CAppView {
  std::string DefaultSettingsFile() const override { return defaultFile; }
  void ShowSocketsFailed() override { ++socketsFailed; }
  void RunDialog(const setup::ChannelSettings& settings) override {
    dialogSettings = settings;
    layerStartedDuringDialog = platform::SocketLayer::started();
  }

  std::string defaultFile;
  int socketsFailed = 0;
  std::optional<setup::ChannelSettings> dialogSettings;
  bool layerStartedDuringDialog = false;
};

TEST(ProgramStart, SocketLayerDecidesWhetherTheDialogRuns) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::uint16_t requested;
    bool runs;
  };
  const Case cases[] = {
      {"version 1.1", platform::SocketLayer::make_version(1, 1), true},
      {"below what the layer offers", platform::SocketLayer::make_version(1, 0), false},
      {"a version the layer gives, but not 1.1", platform::SocketLayer::make_version(2, 2), false},
  };
  const std::string file = folder.Write("lorimet.ini", "DdnsDomain=ddns.example.net\nDigestUser=operator\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingAppView view;
    view.defaultFile = file;
    setup::CLorimetAppCore app(view);
    app.SetRequestedSocketVersion(c.requested);
    const int before = platform::SocketLayer::start_count();
    EXPECT_FALSE(app.InitInstance()) << "the program ends after its dialog; it runs no loop of its own";
    EXPECT_EQ(platform::SocketLayer::start_count(), before) << "the socket layer is stopped again";
    EXPECT_EQ(app.ExitCode(), c.runs ? 0 : 1);
    EXPECT_EQ(view.socketsFailed, c.runs ? 0 : 1);
    ASSERT_EQ(view.dialogSettings.has_value(), c.runs);
    if (!c.runs) continue;
    EXPECT_TRUE(view.layerStartedDuringDialog);
    EXPECT_EQ(view.dialogSettings->ddnsDomain, "ddns.example.net");
    EXPECT_EQ(view.dialogSettings->digestUser, "operator");
    EXPECT_EQ(view.dialogSettings->file, file) << "the messages name the file the settings came from";
  }
}

TEST(ProgramStart, AFileSetForTheRunIsReadInsteadOfTheUsersOwn) {
  TempFolder folder;
  RecordingAppView view;
  view.defaultFile = folder.Write("default.ini", "DdnsDomain=default.example.net\n");
  setup::CLorimetAppCore app(view);
  const std::string chosen = folder.Write("chosen.ini", "DdnsDomain=chosen.example.net\n");
  app.SetSettingsFile(chosen);
  app.InitInstance();
  ASSERT_TRUE(view.dialogSettings.has_value());
  EXPECT_EQ(view.dialogSettings->ddnsDomain, "chosen.example.net");
  EXPECT_EQ(view.dialogSettings->file, chosen);
}

TEST(SettingsFile, DefaultsWhenThereIsNoFileAndNothingIsCreated) {
  TempFolder folder;
  for (const std::string& file : {folder.File("lorimet.ini"), folder.File("lorimet"), std::string()}) {
    SCOPED_TRACE(file);
    const setup::ChannelSettings s = setup::LoadSettings(file);
    EXPECT_EQ(s.digestUser, "root");
    EXPECT_EQ(s.digestPassword, "qiru");
    EXPECT_EQ(s.ddnsDomain, "");
    EXPECT_EQ(s.file, file);
  }
  EXPECT_TRUE(folder.Empty()) << "the program never creates its settings file";

  // A folder where the file should be, and a file far larger than a settings file, give the
  // defaults too.
  fs::create_directories(folder.File("folder.ini"));
  EXPECT_EQ(setup::LoadSettings(folder.File("folder.ini")).digestUser, "root");
  const std::string big = folder.Write("big.ini", "DigestUser=big\n" + std::string((1 << 20) + 1, '#'));
  EXPECT_EQ(setup::LoadSettings(big).digestUser, "root");
}

TEST(SettingsFile, ReadsTheThreeKeys) {
  TempFolder folder;
  struct Case {
    const char* content;
    const char* user;
    const char* password;
    const char* domain;
  };
  const Case cases[] = {
      {"DigestUser=admin\nDigestPassword=s3cret\nDdnsDomain=ddns.example.net\n", "admin", "s3cret", "ddns.example.net"},
      {"[General]\nDdnsDomain = ddns.example.org \n", "root", "qiru", "ddns.example.org"},
      {"DigestPassword=a,b c\n", "root", "a,b c", ""},
      {"DigestPassword=\"a,b\"\nDdnsDomain=\"  \"\n", "root", "a,b", ""},  // blank domain: not set
      {"[Other]\nDdnsDomain=elsewhere\n", "root", "qiru", ""},             // only the top level counts
      // Nothing in a value is special: it reaches the digest whole.
      {"DigestPassword=ab;cd\n", "root", "ab;cd", ""},
      {"DigestUser=op#1\nDigestPassword=a;b#c,d=e\"f\\g h\n", "op#1", "a;b#c,d=e\"f\\g h", ""},
      {"DigestPassword=\"ab;cd\"\"\n", "root", "ab;cd\"", ""},  // outer quotes only
      {"DigestPassword=\" spaced \"\r\nDigestUser = admin \r\n", "admin", " spaced ", ""},
      {"; DigestUser=commented\n  # DigestPassword=out\nDigestPassword=\\\n", "root", "\\", ""},
      {"\xEF\xBB\xBF"
       "DigestUser=bom\n[General]\nDigestPassword=p=q\n[Other]\nDigestPassword=x\n",
       "bom", "p=q", ""},
      // Text beyond ASCII stays UTF-8, byte for byte.
      {"DigestUser=운영자\nDigestPassword=비밀 번호\nDdnsDomain=ddns.예시.kr\n", "운영자", "비밀 번호", "ddns.예시.kr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const setup::ChannelSettings s = setup::LoadSettings(folder.Write("lorimet.ini", c.content));
    EXPECT_EQ(s.digestUser, c.user);
    EXPECT_EQ(s.digestPassword, c.password);
    EXPECT_EQ(s.ddnsDomain, c.domain);
  }
#ifdef _WIN32
  // Notepad's "Unicode": UTF-16 with its byte order mark.
  const std::string utf16(
      "\xFF\xFE"
      "D\0i\0g\0e\0s\0t\0P\0a\0s\0s\0w\0o\0r\0d\0=\0p\0;\0\x44\xBE",
      38);
  EXPECT_EQ(setup::LoadSettings(folder.Write("unicode.ini", utf16)).digestPassword, "p;\xEB\xB9\x84");  // "p;비"
#endif
}

}  // namespace
