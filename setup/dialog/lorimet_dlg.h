// The setup program's dialog: address and control port of one device, connect/disconnect, the
// device's HTTP and RTSP ports (changing them reboots the device) and its dynamic-DNS name.
//
// The layout comes from lorimet_dlg.ui, whose coordinates are dialog units (206 x 262 for the
// whole dialog); the constructor turns them into pixels from the dialog font's base units.
// Every control carries its template id in the "controlId" property; GetDlgItem() finds it.
//
// The dialog drives one CControlChannel and is its view: the channel tells it when the TCP
// connection is made, hands it every GET reply's values and asks it to show messages. All
// exchanges block the dialog's thread; a wait cursor shows meanwhile.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <memory>
#include <string_view>

#include "setup/channel/control_channel.h"
#include "setup/dialog/lorimet_settings.h"

class QLineEdit;
class QPushButton;

namespace Ui {
class CLorimetDlg;
}

namespace setup {

// Control ids of the dialog template.
enum LorimetControl : int {
  IDOK = 1,            // the dialog's OK command: hidden button, "Close"
  IDCANCEL = 2,        // "Close"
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

// The dialog's own texts.
inline constexpr const char* kDialogTitle = "ZEP DDNS Setting(1,0,0,3)";
inline constexpr const char* kDefaultPort = "554";
inline constexpr const char* kCaptionConnect = "Connect";
inline constexpr const char* kCaptionDisconnect = "Disconnect";
inline constexpr const char* kMsgEnterAddressPort = "주소 또는 포트 번호를 입력하십시오.";
inline constexpr const char* kStatusNotRegistered = "설정 않됨";
inline constexpr const char* kMsgEmptyId = "Empty ID.";
inline constexpr const char* kMsgBadId = "Name is only allowed alphabet or numberic or - and 3 more characters";
inline constexpr const char* kMsgEnterHttpPort = "Enter the Http Port.";
inline constexpr const char* kMsgShortRtspPort = "The RTSP Port needs at least three characters.";
inline constexpr const char* kMsgSystemReboot = "System Reboot...";

// The message shown when a registration is asked for while DdnsDomain is not configured.
QString NoDdnsDomainMessage(const QString& settingsFile);

class CLorimetDlg : public QDialog, private CChannelView {
  Q_OBJECT

 public:
  // The template font, and the family used when the first one is not installed.
  static constexpr const char* kFontFamily = "MS Sans Serif";
  static constexpr const char* kFallbackFontFamily = "NanumGothic";
  static constexpr int kFontPointSize = 10;
  static constexpr int kWidthUnits = 206;
  static constexpr int kHeightUnits = 262;

  explicit CLorimetDlg(const LorimetSettings& settings, ChannelTimeouts timeouts = {}, QWidget* parent = nullptr);
  ~CLorimetDlg() override;

  // The control with this template id, or null.
  QWidget* GetDlgItem(int id) const;
  // The channel, for a look at its state.
  const CControlChannel& Channel() const { return m_channel; }
  const QIcon& Icon() const { return m_hIcon; }

 public slots:
  void OnConnect();
  void OnRegist();
  void OnDelete();
  void OnSetPorts();
  // Closes the connection and ends the dialog (Close, Escape, the close box).
  void OnCancel();
  // The OK command (Enter while an edit has the focus): does nothing.
  void OnOK();

  void accept() override;
  void reject() override;

 private:
  // The preparation after the controls exist: icon, port "554", OK button hidden.
  bool OnInitDialog();
  void ApplyTemplateFont();
  void MapDialogUnits();

  // CChannelView
  void ChannelConnected() override;
  void ShowSettings(const DeviceSettings& settings) override;
  void ChannelClosed() override;
  void ShowMessage(std::string_view text) override;

  void Message(const QString& text);
  void ShowDisconnected();

  // Shows the wait cursor while the channel blocks the dialog's thread.
  class WaitCursor;

  std::unique_ptr<Ui::CLorimetDlg> m_ui;
  QIcon m_hIcon;
  QString m_settingsFile;
  CControlChannel m_channel;
  int m_waitDepth = 0;
};

}  // namespace setup
