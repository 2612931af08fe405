#include "setup/channel/control_channel.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>

#include "platform/debug_output.h"
#include "platform/winsock_error.h"
#include "setup/channel/digest.h"
#include "text/text.h"

namespace setup {
namespace {

constexpr std::string_view kTerminator = "\r\n\r\n";
constexpr std::string_view kGetHead = "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 2";
constexpr std::string_view kSetHead = "EXT_CMD / RTSP/1.0\r\nCSeq: 1\r\nCmdCount: 1";
constexpr std::size_t kGetCommandCount = 2;  // the GET request's command lines

void log_line(std::string_view text) {
  std::string line = "Lorimet: ";
  line.append(text);
  platform::debug_output(line);
}

void log_code(const char* what, int code) {
  char line[128];
  std::snprintf(line, sizeof line, "%s (%d)", what, code);
  log_line(line);
}

// The device's status line as a message may show it: control characters replaced, at most
// kShownStatusLength characters.
std::string shown_status(std::string_view statusLine) {
  constexpr std::size_t kShownStatusLength = 200;
  std::string shown(statusLine.substr(0, kShownStatusLength));
  for (char& c : shown) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return shown;
}

}  // namespace

std::string CommandRefusedMessage(std::string_view statusLine) {
  return "The device refused the command and answered \"" + shown_status(statusLine) +
         "\". Nothing more was sent; check the values and try again.";
}

std::string LoginRefusedMessage(std::string_view settingsFile) {
  std::string text = "The device refused the login. Correct DigestUser and DigestPassword in ";
  text.append(settingsFile.empty() ? std::string_view("the settings file") : settingsFile);
  text.append(", then start Lorimet again and connect.");
  return text;
}

CControlChannel::CControlChannel(CChannelView& view, ChannelSettings settings, ChannelTimeouts timeouts)
    : m_view(view), m_settings(std::move(settings)), m_timeouts(timeouts) {}

CControlChannel::~CControlChannel() { CloseChannel(); }

// ---- request texts ----

std::string CControlChannel::FirstDescribe() {
  return "DESCRIBE / RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n";
}

std::string CControlChannel::DescribeWithAnswer(std::string_view authorizationLine) {
  std::string r = "DESCRIBE / RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n";
  r.append(authorizationLine).append("\r\n\r\n");
  return r;
}

std::string CControlChannel::SetupRequest(std::string_view track) {
  std::string r = "SETUP /";
  r.append(track).append(" RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP;unicast\r\n\r\n");
  return r;
}

std::string CControlChannel::GetRequest() {
  std::string r(kGetHead);
  r.append("\r\nGET ").append("DDNS").append("\r\nGET ").append("NETWORK http_port, rtsp_port, mac");
  return WithTerminator(r);
}

std::string CControlChannel::RegistrationCommand(std::string_view id, std::string_view mac, std::string_view domain) {
  std::string r(kSetHead);
  r.append("\r\nSET ")
      .append("DDNS")
      .append(" enable=1, server_type=\"custom01\", address=\"")
      .append(domain)
      .append("\",")
      .append(" user_id=\"")
      .append(id)
      .append("\", user_pw=\"")
      .append(mac)
      .append("\", update_time=60, dns_name=\"")
      .append(id)
      .append(".")
      .append(domain)
      .append("\", ip_type=\"real\"");
  return WithTerminator(r);
}

std::string CControlChannel::RemovalCommand() {
  std::string r(kSetHead);
  r.append("\r\nSET ")
      .append("DDNS")
      .append(" enable.i=0, server_type.s=custom01, address.s=,")
      .append(" user_id.s=")
      .append(", user_pw.s=")
      .append(", update_time.i=0, dns_name.s=");
  return WithTerminator(r);
}

std::string CControlChannel::PortChangeCommand(std::string_view rtspPortText, std::string_view httpPortText) {
  std::string r(kSetHead);
  r.append("\r\nSET ")
      .append("NETWORK")
      .append(" rtsp_port=")
      .append(rtspPortText)
      .append(", http_port=")
      .append(httpPortText);
  return WithTerminator(r);
}

std::string CControlChannel::RebootCommand() {
  std::string r(kSetHead);
  r.append("\r\nSET ").append("CMD_REBOOT").append(" reboot=1");
  return WithTerminator(r);
}

std::string CControlChannel::WithTerminator(std::string_view command) {
  std::string r(command);
  if (!r.ends_with(kTerminator)) r.append(kTerminator);
  return r;
}

bool CControlChannel::HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

bool CControlChannel::HasItemSeparator(std::string_view text) {
  return text.find_first_of(",\"") != std::string_view::npos;
}

// ---- value parsing ----

std::string CControlChannel::ExtractValue(std::string_view text, std::size_t skip, std::size_t trim) {
  std::size_t e = text.find('=');
  if (e == std::string_view::npos) e = text.size();
  std::size_t c = text.find(',');
  if (c == std::string_view::npos) c = text.size();
  // The count c - e - trim, taken only when positive (a "," before the "=" gives nothing).
  if (c <= e || c - e <= trim) return {};
  const std::size_t start = e + skip;
  if (start >= text.size()) return {};
  const std::size_t count = std::min({c - e - trim, text.size() - start, kValueLimit});
  return std::string(text.substr(start, count));
}

bool CControlChannel::ApplySettingsReply(std::string_view reply) {
  static constexpr std::string_view kEnable = "enable.i=";
  const std::size_t enable = reply.find(kEnable);
  if (enable == std::string_view::npos || enable + kEnable.size() >= reply.size()) {
    // Not a settings reply (a refused login, for instance): keep what is shown.
    log_line("the GET reply carries no registration flag; nothing is shown");
    return false;
  }
  DeviceSettings shown;
  shown.registered = reply[enable + kEnable.size()] != '0';

  if (shown.registered) {
    if (const std::size_t p = reply.find("address.s"); p != std::string_view::npos)
      m_ddnsAddress = ExtractValue(reply.substr(p), 2, 3);
    if (const std::size_t p = reply.find("user_id.s"); p != std::string_view::npos)
      m_ddnsUserId = ExtractValue(reply.substr(p), 2, 3);
  }
  if (const std::size_t p = reply.find("http_port.i"); p != std::string_view::npos)
    shown.httpPort = text::leading_number<int>(ExtractValue(reply.substr(p), 1, 1));
  if (const std::size_t p = reply.find("rtsp_port.i"); p != std::string_view::npos) {
    shown.rtspPort = text::leading_number<int>(ExtractValue(reply.substr(p), 1, 1));
    static constexpr std::string_view kMacKey = "mac.s";
    if (const std::size_t m = reply.find(kMacKey); m != std::string_view::npos) {
      const std::size_t open = reply.find('"', m + kMacKey.size());
      const std::size_t close = open == std::string_view::npos ? open : reply.find('"', open + 1);
      // Without both quotes the MAC text keeps its earlier contents.
      if (close != std::string_view::npos)
        m_mac.assign(reply.substr(open + 1, std::min(close - open - 1, kValueLimit)));
    }
  }
  shown.ddnsUserId = m_ddnsUserId;
  shown.ddnsAddress = m_ddnsAddress;
  m_view.ShowSettings(shown);
  return true;
}

void CControlChannel::TakeTrack(std::string_view reply) {
  m_track.clear();
  const std::size_t zep = reply.find("EVENT-ZEP");
  const std::size_t track = zep == std::string_view::npos ? zep : reply.find("track", zep);
  if (track == std::string_view::npos) {
    // Typically a refused login. The GET query still runs; a later SETUP names no track.
    log_line("the DESCRIBE reply names no event track");
    return;
  }
  m_track.assign(reply.substr(track, kTrackLength));
}

// ---- exchanges ----

void CControlChannel::Report(std::string_view text) {
  log_line(text);
  m_view.ShowMessage(text);
}

void CControlChannel::DiscardPending() {
  // Requests and replies alternate, so nothing that is waiting now answers the request about to
  // go out: it is the rest of a reply that the quiet gap cut short.
  std::array<char, 512> scrap{};
  std::size_t dropped = 0;
  std::size_t got = 0;
  while (m_socket.receive(scrap, std::chrono::milliseconds::zero(), &got) == 0 && got > 0) dropped += got;
  if (dropped > 0)
    log_code("bytes after the last reply discarded", static_cast<int>(std::min<std::size_t>(dropped, INT_MAX)));
}

bool CControlChannel::SendRequest(std::string_view request, std::string_view failureText) {
  DiscardPending();
  const int e = m_socket.send_all(request, m_timeouts.reply);
  if (e != 0) {
    log_code("send failed", e);
    Report(failureText);
    return false;
  }
  return true;
}

bool CControlChannel::ReadReply(std::string& reply, std::size_t commandLines) {
  std::array<char, kReplyBufferSize> buffer{};
  std::size_t received = 0;
  // A reply may arrive in several pieces (TCP keeps no message boundaries): read on until its
  // head and the body that its Content-Length announces are in, the buffer is full, or, once
  // bytes have come, the device has been quiet for the quiet gap. A reply that arrives whole is
  // taken with one receive, as soon as it is whole.
  const auto deadline = std::chrono::steady_clock::now() + m_timeouts.reply;
  while (received < buffer.size() && !ReplyComplete(std::string_view(buffer.data(), received), commandLines)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    left = std::max(left, std::chrono::milliseconds::zero());
    if (received > 0 && left == std::chrono::milliseconds::zero()) break;
    const auto wait = received > 0 ? std::min(left, m_timeouts.quietGap) : left;
    std::size_t got = 0;
    const int e = m_socket.receive(std::span<char>(buffer.data() + received, buffer.size() - received), wait, &got);
    if (e != 0 || got == 0) {
      if (received > 0) {
        // The device stopped short: take what it sent.
        log_line(e == platform::wsa::kETIMEDOUT ? "the reply ended with a quiet gap" : "the reply ended early");
        break;
      }
      if (e == platform::wsa::kETIMEDOUT) {
        // A reply may still come, and would read as the answer to the next request.
        log_line("no reply in time; the connection is closed");
        CloseAndReport(kMsgCannotReceive);
        return false;
      }
      if (e != 0) log_code("receive failed", e);
      else log_line("the device closed the connection");
      Report(kMsgCannotReceive);
      return false;
    }
    received += got;
  }
  // Replies are texts: what arrived, up to a zero byte if there is one.
  const std::string_view got(buffer.data(), received);
  reply.assign(got.substr(0, got.find('\0')));
  return true;
}

void CControlChannel::CloseAndReport(std::string_view text) {
  CloseChannel();
  m_view.ChannelClosed();
  Report(text);
}

std::string_view CControlChannel::StatusLine(std::string_view reply) {
  return reply.substr(0, reply.find_first_of("\r\n"));
}

int CControlChannel::StatusCode(std::string_view reply) {
  // "<protocol> <three digits>[ <reason>]"
  const std::string_view line = StatusLine(reply);
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return -1;
  const std::string_view code = line.substr(space + 1, 3);
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) return -1;
  if (line.size() > space + 4 && line[space + 4] != ' ') return -1;
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

bool CControlChannel::ReplyComplete(std::string_view received, std::size_t commandLines) {
  const std::size_t headEnd = received.find(kTerminator);
  if (headEnd == std::string_view::npos) return false;
  const std::string_view head = received.substr(0, headEnd + 2);
  const std::string_view body = received.substr(headEnd + kTerminator.size());
  // Header names are case-insensitive; the value is a decimal count of body bytes.
  constexpr std::string_view kLength = "\r\ncontent-length:";
  for (std::size_t at = 0; at + kLength.size() <= head.size(); ++at) {
    bool same = true;
    for (std::size_t k = 0; k < kLength.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(head[at + k])) == kLength[k];
    if (!same) continue;
    std::size_t length = 0;
    std::size_t i = at + kLength.size();
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
    for (; i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i)
      length = std::min<std::size_t>(length * 10 + static_cast<std::size_t>(head[i] - '0'), kReplyBufferSize);
    return body.size() >= length;
  }
  // No length given: a settings reply still carries one line per command, which may come in a
  // later piece than the head.
  if (commandLines == 0 || StatusCode(received) != 200) return true;
  std::size_t lines = 0;
  for (std::size_t at = body.find("\r\n"); at != std::string_view::npos; at = body.find("\r\n", at + 2)) ++lines;
  return lines >= commandLines;
}

bool CControlChannel::OpenChannel(std::string_view addressText, std::string_view portText) {
  CloseChannel();
  m_deviceAddr = {};
  // Whatever an earlier device reported must never reach this one.
  m_mac.clear();
  m_ddnsUserId.clear();
  m_ddnsAddress.clear();

  if (const int e = m_socket.create(); e != 0) {
    log_code("socket creation failed", e);
    Report(kMsgCannotCreateSocket);
    return false;
  }

  const std::optional<std::uint32_t> address = platform::parse_ipv4(addressText);
  // Held within the range of int, so a long run of digits is still no port.
  const long long port = text::leading_number<int>(portText);
  if (!address || port < 1 || port > 65535) {
    // Not a dotted IPv4 address, or a port number that does not exist: no connection.
    m_socket.close();
    log_line("the address or port text does not name an IPv4 endpoint");
    Report(kMsgCannotConnect);
    return false;
  }
  m_deviceAddr = {*address, static_cast<std::uint16_t>(port)};

  if (const int e = m_socket.connect(m_deviceAddr, m_timeouts.connect); e != 0) {
    m_socket.close();
    log_code("connect failed", e);
    Report(kMsgCannotConnect);
    return false;
  }
  m_setupSent = false;
  m_view.ChannelConnected();

  if (!SendRequest(FirstDescribe(), kMsgCannotSendSetup)) return false;
  std::string reply;
  if (!ReadReply(reply)) return false;
  if (reply.find("WWW-Authenticate") != std::string::npos) {
    const std::string request =
        DescribeWithAnswer(BuildAuthorization(reply, m_settings.digestUser, m_settings.digestPassword));
    if (!SendRequest(request, kMsgCannotSendSetup)) return false;
    if (!ReadReply(reply)) return false;
    if (StatusCode(reply) == 401) {
      log_line("the device refused the login");
      CloseAndReport(LoginRefusedMessage(m_settings.file));
      return false;
    }
  }
  TakeTrack(reply);
  return QuerySettings();
}

bool CControlChannel::QuerySettings() {
  if (!SendRequest(GetRequest(), kMsgCannotSendCommand)) return false;
  std::string reply;
  if (!ReadReply(reply, kGetCommandCount)) return false;
  ApplySettingsReply(reply);
  return true;
}

SetOutcome CControlChannel::SendSetCommand(std::string_view command) {
  std::string reply;
  if (!m_setupSent) {
    if (!SendRequest(SetupRequest(m_track), kMsgCannotSendSetup)) return SetOutcome::Failed;
    if (!ReadReply(reply)) return SetOutcome::Failed;
    m_setupSent = true;
  }
  if (!SendRequest(WithTerminator(command), kMsgCannotSendCommand)) return SetOutcome::Failed;
  if (!ReadReply(reply)) return SetOutcome::Failed;
  if (StatusCode(reply) != 200) {
    log_line("the device refused the command");
    Report(CommandRefusedMessage(StatusLine(reply)));
    return SetOutcome::Refused;
  }
  return SetOutcome::Accepted;
}

void CControlChannel::CloseChannel() {
  m_socket.close();
  m_setupSent = false;
}

SetOutcome CControlChannel::SendRegistration(std::string_view id) {
  if (HasControlCharacter(id)) {
    m_view.ShowMessage(kMsgIdControlChars);
    return SetOutcome::Failed;
  }
  if (HasItemSeparator(id)) {
    m_view.ShowMessage(kMsgIdSeparators);
    return SetOutcome::Failed;
  }
  if (m_settings.ddnsDomain.empty()) {
    // Registering "<id>." with an empty service address would only confuse the device.
    m_view.ShowMessage(kMsgNoDdnsDomain);
    return SetOutcome::Failed;
  }
  if (m_mac.empty()) {
    // The MAC text is the registration's password; without it the device would store an empty one.
    m_view.ShowMessage(kMsgNoMac);
    return SetOutcome::Failed;
  }
  return SendSetCommand(RegistrationCommand(id, m_mac, m_settings.ddnsDomain));
}

SetOutcome CControlChannel::SendRemoval() { return SendSetCommand(RemovalCommand()); }

SetOutcome CControlChannel::SendPortChange(std::string_view httpPortText, std::string_view rtspPortText) {
  if (HasControlCharacter(httpPortText) || HasControlCharacter(rtspPortText)) {
    m_view.ShowMessage(kMsgPortControlChars);
    return SetOutcome::Failed;
  }
  // The port values go bare into the command: a comma would start another item.
  if (HasItemSeparator(httpPortText) || HasItemSeparator(rtspPortText)) {
    m_view.ShowMessage(kMsgPortSeparators);
    return SetOutcome::Failed;
  }
  return SendSetCommand(PortChangeCommand(rtspPortText, httpPortText));
}

SetOutcome CControlChannel::SendReboot() { return SendSetCommand(RebootCommand()); }

}  // namespace setup
