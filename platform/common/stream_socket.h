// The system's part of a StreamSocket. The bounded waits (one deadline for a whole call, the
// retries until it passes), the order of a connection's steps and the object's own rules are
// the same everywhere (common/stream_socket.cpp); each body supplies these calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/stream_socket.h"

namespace platform {

using StreamClock = std::chrono::steady_clock;

// The time left until the deadline; zero once it has passed.
std::chrono::microseconds time_left(StreamClock::time_point deadline);

namespace os {

using Socket = StreamSocket::Native;

// Creates a blocking TCP socket that child processes do not inherit: 0, or the Winsock error.
int new_stream_socket(Socket& out);
void close_socket(Socket s);
int set_nonblocking(Socket s, bool on);

enum class Readiness { Read, Write, Connect };
// Waits until the socket is ready or the deadline passes: 0 when ready (or when it has an
// error that the next call reports), 10060 on time-out, or the Winsock error of the wait.
int wait_ready(Socket s, Readiness what, StreamClock::time_point deadline);

// Starts a connection on a non-blocking socket: 0 when connected at once, 10036 when it is
// under way, or the Winsock error.
int start_connect(Socket s, const Ipv4Endpoint& peer);
// The outcome of a connection that was under way, once the socket is ready: 0 or the error.
int connect_outcome(Socket s);

// One send or receive that does not wait: 0 with the count, 10035 when the socket cannot take
// or give anything now (try again after a wait), or the Winsock error.
int send_some(Socket s, std::span<const std::uint8_t> data, std::size_t& sent);
int receive_some(Socket s, std::span<char> buffer, std::size_t& received);

}  // namespace os
}  // namespace platform
