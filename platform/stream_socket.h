// A blocking IPv4 TCP stream socket with bounded waits: connect with a time-out, send all,
// one receive of at most N bytes with a time-out. Errors are Winsock numbers (winsock_error.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

// An IPv4 address and port, both in host byte order (the socket layer converts them).
struct Ipv4Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

// The address of a dotted IPv4 text by inet_addr rules (also the short and hexadecimal forms
// those rules accept; no host-name lookup). Nothing when the text is not such an address.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);

class StreamSocket {
 public:
  // The system's handle of the socket, as the system's calls of each body take it.
#ifdef _WIN32
  using Native = std::uintptr_t;                   // a SOCKET
  static constexpr Native kNoSocket = ~Native{0};  // INVALID_SOCKET
#else
  using Native = int;  // a descriptor
  static constexpr Native kNoSocket = -1;
#endif

  StreamSocket() = default;
  ~StreamSocket();
  StreamSocket(StreamSocket&& other) noexcept;
  StreamSocket& operator=(StreamSocket&& other) noexcept;
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;

  // Creates the socket (closing any earlier one). 0, or a Winsock number (10093 when the
  // socket layer is not started).
  int create();
  bool is_open() const { return fd_ != kNoSocket; }

  // Connects, waiting at most `bound`. 0, or a Winsock number (10060 when the bound ran out).
  int connect(const Ipv4Endpoint& peer, std::chrono::milliseconds bound);

  // Sends every byte, waiting at most `bound` in all. 0, or a Winsock number.
  int send_all(std::span<const std::uint8_t> data, std::chrono::milliseconds bound);
  int send_all(std::string_view text, std::chrono::milliseconds bound);

  // One receive of at most buffer.size() bytes, waiting at most `bound` for data. 0 with
  // *received set (0 bytes: the peer closed the connection), or a Winsock number (10060 when
  // nothing arrived in time).
  int receive(std::span<char> buffer, std::chrono::milliseconds bound, std::size_t* received);

  // Closes the socket; nothing when it is not open.
  void close();

 private:
  Native fd_ = kNoSocket;
};

}  // namespace platform
