// The device control channel of the setup program: one TCP connection to a device's RTSP port,
// the DESCRIBE exchange with the digest login, the event-track SETUP and the EXT_CMD GET/SET
// requests that read and change the device's dynamic-DNS name and its ports.
//
// No GUI here. The dialog owns one CControlChannel and implements CChannelView, through which
// the channel asks it for the two things it needs: show values / change controls, and show a
// modal message. Every operation blocks the calling (dialog) thread until the device answered
// or the bounded wait ran out.
//
// Driving order (what each dialog handler calls):
//   Connect:     OpenChannel(address, port)  -> ChannelConnected(), then ShowSettings() for the
//                first GET reply; any failure is shown through ShowMessage() and ends the call.
//   Disconnect:  CloseChannel()
//   Regist:      if (SendRegistration(id)) QuerySettings();
//   Delete:      if (SendRemoval()) QuerySettings();
//   Set ports:   if (SendPortChange(http, rtsp) && SendReboot()) { show "System Reboot..."; disconnect }
//   Close:       CloseChannel()
// The dialog checks its own input first (empty fields, the ID's characters, the RTSP port's
// length); the channel refuses only texts that would change the command lines (control
// characters), with a message and without sending anything.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stream_socket.h"

namespace setup {

// The program's settings, fixed for a run. The dialog side loads them (from its INI file) and
// hands them over; the channel has no idea where they came from.
struct ChannelSettings {
  std::string digestUser = "root";      // DigestUser: user name of the digest login
  std::string digestPassword = "qiru";  // DigestPassword: never logged, never shown
  std::string ddnsDomain;               // DdnsDomain: dynamic-DNS service domain; empty until configured
};

// Bounds on the blocking socket calls.
struct ChannelTimeouts {
  std::chrono::milliseconds connect{5000};  // TCP connection to the device
  std::chrono::milliseconds reply{5000};    // each reply (and each send)
};

// What one GET reply told about the device, as the dialog shows it.
struct DeviceSettings {
  bool registered = false;       // a dynamic-DNS name is registered
  std::string ddnsUserId;        // the registered ID (channel's m_ddnsUserId after this reply)
  std::string ddnsAddress;       // the service address (m_ddnsAddress after this reply)
  std::optional<int> httpPort;   // present only when the reply carried "http_port.i"
  std::optional<int> rtspPort;   // present only when the reply carried "rtsp_port.i"
};

// Implemented by the dialog.
class CChannelView {
 public:
  virtual ~CChannelView() = default;
  // The TCP connection has just been made: the connect button now reads "Disconnect".
  virtual void ChannelConnected() = 0;
  // A GET reply was read: update the status, ID, Regist/Delete and the port controls.
  virtual void ShowSettings(const DeviceSettings& settings) = 0;
  // A modal message box with an OK button; returns when the operator has closed it.
  virtual void ShowMessage(std::string_view text) = 0;
};

// The channel's failure texts and its own refusals.
inline constexpr std::string_view kMsgCannotCreateSocket = "Cannot create socket";
inline constexpr std::string_view kMsgCannotConnect = "Cannot connect to server";
inline constexpr std::string_view kMsgCannotSendSetup = "Cannot send SETUP command";
inline constexpr std::string_view kMsgCannotReceive = "Cannot receive response";
inline constexpr std::string_view kMsgCannotSendCommand = "Cannot send command";
inline constexpr std::string_view kMsgIdControlChars = "The DDNS ID must not contain control characters.";
inline constexpr std::string_view kMsgPortControlChars = "The port numbers must not contain control characters.";
inline constexpr std::string_view kMsgNoDdnsDomain = "No DDNS domain is configured (setting DdnsDomain).";

class CControlChannel {
 public:
  static constexpr std::size_t kReplyBufferSize = 4096;  // one reply of at most this much
  static constexpr std::size_t kValueLimit = 1023;       // longest value cut out of a reply
  static constexpr std::size_t kTrackLength = 6;         // "track" and one character

  CControlChannel(CChannelView& view, ChannelSettings settings, ChannelTimeouts timeouts = {});
  ~CControlChannel();  // closes the connection
  CControlChannel(const CControlChannel&) = delete;
  CControlChannel& operator=(const CControlChannel&) = delete;

  // Connect, DESCRIBE (with the digest answer when challenged), take the event track, then
  // QuerySettings(). Stops at the first failure, which it has shown. Returns true when the
  // whole sequence went through. An open connection is closed first.
  bool OpenChannel(std::string_view addressText, std::string_view portText);
  // GET request; its reply goes through ApplySettingsReply(). False on failure (shown).
  bool QuerySettings();
  // SETUP first when this connection has not sent it yet, then the command; true when the
  // command's reply was read. The reply contents are not examined. False on failure (shown).
  bool SendSetCommand(std::string_view command);
  // Closes the connection if there is one. m_mac and the dynamic-DNS fields are kept.
  void CloseChannel();

  // The commands of the dialog's handlers: each composes its request and runs SendSetCommand.
  // SendRegistration uses m_mac as the password and the DdnsDomain setting; with no domain
  // configured it shows kMsgNoDdnsDomain and sends nothing.
  bool SendRegistration(std::string_view id);
  bool SendRemoval();
  bool SendPortChange(std::string_view httpPortText, std::string_view rtspPortText);
  bool SendReboot();

  // Cuts the values out of a GET reply into the fields and hands them to the view. Returns
  // false, changing nothing, when the reply is not a settings reply (no "enable.i=" followed
  // by a character).
  bool ApplySettingsReply(std::string_view reply);

  // The value after the key at the start of `text`: c - e - trim characters from e + skip,
  // where e and c are the first "=" and "," (or the text's length). Never reads outside
  // `text`; empty when the count is not positive; at most kValueLimit characters.
  static std::string ExtractValue(std::string_view text, std::size_t skip, std::size_t trim);

  // Request texts, byte for byte as they go on the wire.
  static std::string FirstDescribe();
  static std::string DescribeWithAnswer(std::string_view authorizationLine);
  static std::string SetupRequest(std::string_view track);
  static std::string GetRequest();
  static std::string RegistrationCommand(std::string_view id, std::string_view mac, std::string_view domain);
  static std::string RemovalCommand();
  static std::string PortChangeCommand(std::string_view rtspPortText, std::string_view httpPortText);
  static std::string RebootCommand();
  // Appends "\r\n\r\n" unless the text already ends with it.
  static std::string WithTerminator(std::string_view command);
  // True when the text holds a control character (below 0x20, or 0x7F).
  static bool HasControlCharacter(std::string_view text);
  // True when `received` holds a whole reply: its head up to the blank line, and as many body
  // bytes as its Content-Length header announces (none without one).
  static bool ReplyComplete(std::string_view received);

  // State, for the dialog and for tests.
  bool IsOpen() const { return m_socket.is_open(); }
  bool SetupSent() const { return m_setupSent; }
  const std::string& Track() const { return m_track; }
  const std::string& Mac() const { return m_mac; }
  const std::string& DdnsUserId() const { return m_ddnsUserId; }
  const std::string& DdnsAddress() const { return m_ddnsAddress; }
  const ChannelSettings& Settings() const { return m_settings; }

 private:
  friend struct ControlChannelProbe;  // the fuzz target reaches TakeTrack through it

  bool SendRequest(std::string_view request, std::string_view failureText);
  bool ReadReply(std::string& reply);
  void TakeTrack(std::string_view reply);
  void Report(std::string_view text);

  CChannelView& m_view;
  ChannelSettings m_settings;
  ChannelTimeouts m_timeouts;

  platform::StreamSocket m_socket;        // the control connection; closed when there is none
  platform::Ipv4Endpoint m_deviceAddr{};  // address and port converted from the texts
  std::string m_track;                    // the event track, at most kTrackLength characters
  bool m_setupSent = false;               // SETUP sent and answered on this connection
  std::string m_mac;                      // MAC text as last reported; kept across connections
  std::string m_ddnsUserId;               // registered ID as last reported
  std::string m_ddnsAddress;              // service address as last reported
};

}  // namespace setup
