// The setup dialog without its toolkit: the texts and states of the controls of dialog template
// 102 (dialog_template.h) and every command handler, on top of one CControlChannel.
//
// A view (the Qt dialog on Linux, the native dialog from the resource template on Windows) owns
// one CLorimetDlgCore, implements CDialogView for it and forwards its commands to it: the
// clicks on 1002, 1005, 1006 and 1010, the OK command (Enter in an edit), and Cancel (the Close
// button, Escape, the close box). Everything the handlers read from or change in the controls
// goes through CDialogView by template id, with texts in UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "setup/channel/control_channel.h"
#include "setup/dialog/dialog_template.h"

namespace setup {

// The program's name: the title of every message box.
inline constexpr const char* kProgramTitle = "Lorimet";

// The dialog's own texts (UTF-8); those of the template are in dialog_template.h.
inline constexpr const char* kCaptionDisconnect = "Disconnect";
inline constexpr const char* kMsgEnterAddressPort = "주소 또는 포트 번호를 입력하십시오.";
inline constexpr const char* kStatusNotRegistered = "설정 않됨";
inline constexpr const char* kMsgEmptyId = "Empty ID.";
inline constexpr const char* kMsgBadId = "Name is only allowed alphabet or numberic or - and 3 more characters";
inline constexpr const char* kMsgEnterHttpPort = "Enter the Http Port.";
inline constexpr const char* kMsgShortRtspPort = "The RTSP Port needs at least three characters.";
inline constexpr const char* kMsgSystemReboot = "System Reboot...";
inline constexpr const char* kMsgSocketsFailed = "Windows sockets initialization failed.";

// The message shown when a registration is asked for while DdnsDomain is not configured.
std::string NoDdnsDomainMessage(std::string_view settingsFile);

// An ID the dynamic-DNS service takes: three characters or more, each an ASCII letter, a digit
// or "-".
bool IsValidDdnsId(std::string_view id);

// What the handlers need of the controls. Ids are those of LorimetControl; texts are UTF-8.
class CDialogView {
 public:
  virtual ~CDialogView() = default;
  virtual std::string ItemText(int id) const = 0;
  virtual void SetItemText(int id, std::string_view text) = 0;
  virtual void EnableItem(int id, bool enabled) = 0;
  virtual void ShowItem(int id, bool shown) = 0;
  // Paints the control now: the thread is about to stay busy with the device for a while.
  virtual void UpdateItemNow(int /*id*/) {}
  // A modal message box owned by the dialog, titled "Lorimet", OK only; returns when closed.
  virtual void ShowMessage(std::string_view text) = 0;
  // The wait cursor on (true) and off (false). The core nests the calls itself.
  virtual void SetWaitCursor(bool on) = 0;
  // Ends the modal dialog (cancelled).
  virtual void EndDialog() = 0;
};

class CLorimetDlgCore : private CChannelView {
 public:
  // `settings.file` names the settings file in the messages about the settings.
  CLorimetDlgCore(CDialogView& view, ChannelSettings settings, ChannelTimeouts timeouts = {});
  ~CLorimetDlgCore() override;
  CLorimetDlgCore(const CLorimetDlgCore&) = delete;
  CLorimetDlgCore& operator=(const CLorimetDlgCore&) = delete;

  // After the view's controls exist: the texts and visibility the template gives them at start
  // (the port "554", the OK button hidden).
  void OnInitDialog();

  void OnConnect();   // 1002: connect or disconnect, as its caption says
  void OnRegist();    // 1005
  void OnDelete();    // 1006
  void OnSetPorts();  // 1010
  // Closes the connection and ends the dialog (Close, Escape, the close box).
  void OnCancel();
  // The OK command (Enter while an edit has the focus): does nothing.
  void OnOK() {}

  const CControlChannel& Channel() const { return m_channel; }

 private:
  // Shows the wait cursor while the channel blocks the dialog's thread. Nested uses show it once.
  class WaitCursor;

  // CChannelView
  void ChannelConnected() override;
  void ShowSettings(const DeviceSettings& settings) override;
  void ChannelClosed() override;
  void ShowMessage(std::string_view text) override;

  void ShowDisconnected();

  CDialogView& m_view;
  CControlChannel m_channel;
  int m_waitDepth = 0;
};

}  // namespace setup
