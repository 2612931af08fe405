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
//   Regist:      if (SendRegistration(id) != SetOutcome::Failed) QuerySettings();
//   Delete:      if (SendRemoval() != SetOutcome::Failed) QuerySettings();
//   Set ports:   if both SendPortChange(http, rtsp) and SendReboot() are Accepted:
//                show "System Reboot..."; disconnect
//   Close:       CloseChannel()
// The dialog checks its own input first (empty fields, the ID's characters, the RTSP port's
// length); the channel refuses texts that would change the command (control characters, commas,
// double quotes) and a registration without a MAC text, with a message and sending nothing.
//
// Every request carries "CSeq: 1", so a reply cannot be told from a late reply to an earlier
// request. When a reply does not come in time the channel therefore closes the connection
// (ChannelClosed) instead of reading that late reply as the answer to the next request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/stream_socket.h"

namespace setup {

// The program's settings, fixed for a run. The dialog side loads them (from its INI file) and
// hands them over; the channel has no idea where they came from.
struct ChannelSettings {
  std::string digestUser = "root";      // DigestUser: user name of the digest login
  std::string digestPassword = "qiru";  // DigestPassword: never logged, never shown
  std::string ddnsDomain;               // DdnsDomain: dynamic-DNS service domain; empty until configured
  std::string file;                     // where the settings are read from, named in messages about them
};

// Bounds on the blocking socket calls.
struct ChannelTimeouts {
  std::chrono::milliseconds connect{5000};  // TCP connection to the device
  std::chrono::milliseconds reply{5000};    // each reply (and each send)
  // Once a reply has begun, this long without new bytes ends it, so that a reply that never
  // completes (no blank line, a short body) costs a gap instead of the whole reply time-out.
  // Longer than one TCP retransmission (200 ms on Linux, 300 ms on Windows), so a reply held up
  // by one lost segment is still read whole.
  std::chrono::milliseconds quietGap{500};
};

// How a SET command went.
enum class SetOutcome {
  Accepted,  // the device answered with status 200
  Refused,   // the device answered with another status; shown in a message
  Failed,    // refused before sending, or the exchange failed; shown in a message
};

// What one GET reply told about the device, as the dialog shows it.
struct DeviceSettings {
  bool registered = false;      // a dynamic-DNS name is registered
  std::string ddnsUserId;       // the registered ID (channel's m_ddnsUserId after this reply)
  std::string ddnsAddress;      // the service address (m_ddnsAddress after this reply)
  std::optional<int> httpPort;  // present only when the reply carried "http_port.i"
  std::optional<int> rtspPort;  // present only when the reply carried "rtsp_port.i"
};

// Implemented by the dialog.
class CChannelView {
 public:
  virtual ~CChannelView() = default;
  // The TCP connection has just been made: the connect button now reads "Disconnect".
  virtual void ChannelConnected() = 0;
  // A GET reply was read: update the status, ID, Regist/Delete and the port controls.
  virtual void ShowSettings(const DeviceSettings& settings) = 0;
  // The channel closed the connection itself (a reply did not come in time, the login was
  // refused): show the disconnected state. Called before the message that says why.
  virtual void ChannelClosed() {}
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
inline constexpr std::string_view kMsgIdSeparators =
    "The DDNS ID must not contain a comma or a double quote. Type another ID and press Regist again.";
inline constexpr std::string_view kMsgPortSeparators =
    "The port numbers must not contain a comma or a double quote. Type each port as a number and press SET again.";
inline constexpr std::string_view kMsgNoMac =
    "The device has not reported its MAC address, which is the password of the registration, so nothing was "
    "sent. Disconnect, connect again to read the device's settings, then press Regist again.";

// The message for a command the device answered with another status than 200.
std::string CommandRefusedMessage(std::string_view statusLine);
// The message for a login the device refused; names the settings and the file that holds them.
std::string LoginRefusedMessage(std::string_view settingsFile);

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
  // SETUP first when this connection has not sent it yet (its reply is not examined), then the
  // command. Accepted when the command's reply has status 200; Refused, with the reply's status
  // line shown, for any other reply; Failed when an exchange failed (shown).
  SetOutcome SendSetCommand(std::string_view command);
  // Closes the connection if there is one. What the channel knows about the device is kept
  // until the next OpenChannel.
  void CloseChannel();

  // The commands of the dialog's handlers: each composes its request and runs SendSetCommand.
  // SendRegistration uses m_mac as the password and the DdnsDomain setting; with no domain
  // configured, or no MAC text reported on this connection, it shows a message and sends
  // nothing. IDs and port texts with a control character, a comma or a double quote are
  // refused the same way.
  SetOutcome SendRegistration(std::string_view id);
  SetOutcome SendRemoval();
  SetOutcome SendPortChange(std::string_view httpPortText, std::string_view rtspPortText);
  SetOutcome SendReboot();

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
  // True when the text holds a character that separates the items of a command ("," or "\"").
  static bool HasItemSeparator(std::string_view text);
  // True when `received` holds a whole reply: its head up to the blank line, and as many body
  // bytes as its Content-Length header announces. Without that header the body is empty,
  // except for a 200 reply to a request of `commandLines` commands (the GET), whose body is
  // whole once it holds one line per command.
  static bool ReplyComplete(std::string_view received, std::size_t commandLines = 0);
  // The reply's first line, without its line end.
  static std::string_view StatusLine(std::string_view reply);
  // The status code of the reply's first line ("RTSP/1.0 200 OK" gives 200); -1 without one.
  static int StatusCode(std::string_view reply);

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

  // Drops whatever has come since the last reply ended, then sends the request.
  bool SendRequest(std::string_view request, std::string_view failureText);
  void DiscardPending();
  bool ReadReply(std::string& reply, std::size_t commandLines = 0);
  void CloseAndReport(std::string_view text);
  void TakeTrack(std::string_view reply);
  void Report(std::string_view text);

  CChannelView& m_view;
  ChannelSettings m_settings;
  ChannelTimeouts m_timeouts;

  platform::StreamSocket m_socket;        // the control connection; closed when there is none
  platform::Ipv4Endpoint m_deviceAddr{};  // address and port converted from the texts
  std::string m_track;                    // the event track, at most kTrackLength characters
  bool m_setupSent = false;               // SETUP sent and answered on this connection
  // What the device reported on the current connection; cleared when a connection opens, so
  // that nothing of one device is ever sent to another.
  std::string m_mac;          // MAC text as last reported
  std::string m_ddnsUserId;   // registered ID as last reported
  std::string m_ddnsAddress;  // service address as last reported
};

}  // namespace setup
