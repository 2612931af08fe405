#include "setup/dialog/dialog_core.h"

#include <cstdio>

namespace setup {

std::string NoDdnsDomainMessage(std::string_view settingsFile) {
  std::string text =
      "The DDNS domain is not configured, so no name can be registered. "
      "Set DdnsDomain (the domain of the dynamic-DNS service) in ";
  text.append(settingsFile).append(" and start Lorimet again.");
  return text;
}

bool IsValidDdnsId(std::string_view id) {
  // Any byte of a multi-byte character is outside the ASCII ranges, so such an ID is refused
  // whatever its length.
  if (id.size() < 3) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

class CLorimetDlgCore::WaitCursor {
 public:
  explicit WaitCursor(CLorimetDlgCore& core) : m_core(core) {
    if (m_core.m_waitDepth++ == 0) m_core.m_view.SetWaitCursor(true);
  }
  ~WaitCursor() {
    if (--m_core.m_waitDepth == 0) m_core.m_view.SetWaitCursor(false);
  }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  CLorimetDlgCore& m_core;
};

CLorimetDlgCore::CLorimetDlgCore(CDialogView& view, ChannelSettings settings, ChannelTimeouts timeouts)
    : m_view(view), m_channel(*this, std::move(settings), timeouts) {}

CLorimetDlgCore::~CLorimetDlgCore() = default;

void CLorimetDlgCore::OnInitDialog() {
  for (const TemplateControl& control : LorimetTemplate().controls) {
    if (control.id == kNoControlId) continue;
    if (control.startText != nullptr) m_view.SetItemText(control.id, control.startText);
    if (!control.shown) m_view.ShowItem(control.id, false);
  }
}

// ---- messages and the channel's view ----

void CLorimetDlgCore::ShowMessage(std::string_view text) {
  // The operator reads the box with the ordinary cursor; the wait cursor comes back after it.
  const bool waiting = m_waitDepth > 0;
  if (waiting) m_view.SetWaitCursor(false);
  m_view.ShowMessage(text);
  if (waiting) m_view.SetWaitCursor(true);
}

void CLorimetDlgCore::ChannelConnected() {
  m_view.SetItemText(IDC_CONNECT, kCaptionDisconnect);
  m_view.UpdateItemNow(IDC_CONNECT);
}

void CLorimetDlgCore::ShowSettings(const DeviceSettings& settings) {
  if (!settings.registered) {
    m_view.SetItemText(IDC_DDNS_ID, {});
    m_view.SetItemText(IDC_STATUS, kStatusNotRegistered);
    m_view.EnableItem(IDC_REGIST, true);
    m_view.EnableItem(IDC_DDNS_ID, true);
    m_view.EnableItem(IDC_DELETE, false);
  } else {
    m_view.EnableItem(IDC_REGIST, false);
    m_view.EnableItem(IDC_DDNS_ID, false);
    m_view.EnableItem(IDC_DELETE, true);
    m_view.SetItemText(IDC_DDNS_ID, settings.ddnsUserId);
    m_view.SetItemText(IDC_STATUS, "http://" + settings.ddnsUserId + "." + settings.ddnsAddress);
  }
  m_view.EnableItem(IDC_HTTP_PORT, true);
  m_view.EnableItem(IDC_RTSP_PORT, true);
  m_view.EnableItem(IDC_SET_PORTS, true);
  char number[16];
  if (settings.httpPort) {
    std::snprintf(number, sizeof number, "%d", *settings.httpPort);
    m_view.SetItemText(IDC_HTTP_PORT, number);
  }
  if (settings.rtspPort) {
    std::snprintf(number, sizeof number, "%d", *settings.rtspPort);
    m_view.SetItemText(IDC_RTSP_PORT, number);
  }
}

void CLorimetDlgCore::ChannelClosed() { ShowDisconnected(); }

void CLorimetDlgCore::ShowDisconnected() {
  m_view.SetItemText(IDC_CONNECT, kCaptionConnect);
  m_view.SetItemText(IDC_DDNS_ID, {});
  m_view.SetItemText(IDC_STATUS, {});
  m_view.EnableItem(IDC_REGIST, false);
  m_view.EnableItem(IDC_DDNS_ID, false);
  m_view.EnableItem(IDC_DELETE, false);
  m_view.SetItemText(IDC_HTTP_PORT, {});
  m_view.SetItemText(IDC_RTSP_PORT, {});
  m_view.EnableItem(IDC_HTTP_PORT, false);
  m_view.EnableItem(IDC_RTSP_PORT, false);
  m_view.EnableItem(IDC_SET_PORTS, false);
}

// ---- handlers ----

void CLorimetDlgCore::OnConnect() {
  const std::string caption = m_view.ItemText(IDC_CONNECT);
  const std::string address = m_view.ItemText(IDC_ADDRESS);
  const std::string port = m_view.ItemText(IDC_PORT);

  // Checked before either action, so an emptied field also refuses a disconnect.
  if (address.empty() || port.empty()) {
    ShowMessage(kMsgEnterAddressPort);
    return;
  }
  if (caption != kCaptionConnect) {
    m_channel.CloseChannel();
    ShowDisconnected();
    return;
  }
  const WaitCursor wait(*this);
  // On a failure the controls stay as they were when it happened; the channel has shown it.
  m_channel.OpenChannel(address, port);
}

void CLorimetDlgCore::OnRegist() {
  const std::string id = m_view.ItemText(IDC_DDNS_ID);
  if (id.empty()) {
    ShowMessage(kMsgEmptyId);
    return;
  }
  if (!IsValidDdnsId(id)) {
    ShowMessage(kMsgBadId);
    return;
  }
  if (m_channel.Settings().ddnsDomain.empty()) {
    ShowMessage(NoDdnsDomainMessage(m_channel.Settings().file));
    return;
  }
  const WaitCursor wait(*this);
  // A refused command still reads the settings, so the dialog shows what the device holds.
  if (m_channel.SendRegistration(id) != SetOutcome::Failed) m_channel.QuerySettings();
}

void CLorimetDlgCore::OnDelete() {
  const WaitCursor wait(*this);
  if (m_channel.SendRemoval() != SetOutcome::Failed) m_channel.QuerySettings();
}

void CLorimetDlgCore::OnSetPorts() {
  const std::string http = m_view.ItemText(IDC_HTTP_PORT);
  const std::string rtsp = m_view.ItemText(IDC_RTSP_PORT);
  if (http.empty()) {
    ShowMessage(kMsgEnterHttpPort);
    return;
  }
  // Three characters, as the operator typed them (a multi-byte character counts once).
  std::size_t characters = 0;
  for (const char c : rtsp) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (characters < 3) {
    ShowMessage(kMsgShortRtspPort);
    return;
  }
  {
    const WaitCursor wait(*this);
    // Only a port change the device took is followed by the reboot.
    if (m_channel.SendPortChange(http, rtsp) != SetOutcome::Accepted) return;
    if (m_channel.SendReboot() != SetOutcome::Accepted) return;
  }
  ShowMessage(kMsgSystemReboot);
  // The caption reads "Disconnect": this disconnects while the device restarts.
  OnConnect();
}

void CLorimetDlgCore::OnCancel() {
  m_channel.CloseChannel();
  m_view.EndDialog();
}

}  // namespace setup
