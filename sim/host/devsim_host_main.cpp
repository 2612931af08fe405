// devsim-host: the device simulator as a service for test programs that cannot embed it (the
// Windows test programs under wine). A client connects, starts devices with the configuration it
// wants, reads their journals and stops them; see sim/wire/control.h for the requests.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "sim/host/host_session.h"
#include "sim/net.h"

namespace {

// A request line longer than this ends the connection (a configuration is a few hundred bytes).
constexpr std::size_t kLongestLine = 1 << 20;
constexpr int kReadWaitMs = 1000;

void serve(devsim::Conn& conn) {
  devsim::HostSession session;
  std::string pending;
  char buffer[65536];
  for (;;) {
    const long n = conn.read_some(buffer, sizeof buffer, kReadWaitMs);
    if (n == devsim::kReadTimeout) continue;
    if (n <= 0) return;  // closed, failed or stopping: the session's devices stop with it
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!conn.send_all(session.handle(line))) return;
      if (session.shutdown_asked()) {
        // The host stops every connection, this one included, and exits; the client sees the
        // connection end once everything has stopped.
        ::kill(::getpid(), SIGTERM);
        conn.wait_peer_close(60000);
        return;
      }
    }
    if (pending.size() > kLongestLine) {
      conn.send_all("error request line too long\n");
      return;
    }
  }
}

// Forks. The child returns at once with `ready_fd`, on which it writes its address once it
// listens; its standard streams go to /dev/null, so that nothing that waits for this program's
// output (a test runner) waits for the child as well. The parent waits for that address (or for
// the child to end without one), prints it and returns only to exit.
bool run_in_background(int* ready_fd, bool* is_parent) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::close(fds[0]);
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) ::dup2(null, fd);
    if (null > 2) ::close(null);
    *ready_fd = fds[1];
    *is_parent = false;
    return true;
  }
  ::close(fds[1]);
  *is_parent = true;
  std::string address;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') address += c;
  ::close(fds[0]);
  if (c != '\n') return false;
  std::printf("host %s\nready\n", address.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "The device simulator as a service for test programs that cannot embed it (for example\n"
      "Windows test programs under wine). Listens for control connections on ADDRESS:PORT; each\n"
      "connection starts, inspects and stops simulated devices (requests in sim/wire/control.h), and\n"
      "its devices stop when it closes. Prints \"host ADDRESS:PORT\" and then \"ready\"; SIGINT,\n"
      "SIGTERM or a \"shutdown\" request stops it."};
  std::string bind = "127.0.0.1", address_file;
  int port = 0;
  bool background = false;
  app.add_option("--bind", bind, "Address to listen on (loopback)")->capture_default_str();
  app.add_option("--port", port, "Port to listen on (0 picks a free one)")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option("--address-file", address_file, "Write ADDRESS:PORT to this file once listening");
  app.add_flag("--background", background, "Go on in the background once listening; exit 0 then");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    return rc == 0 ? 0 : 2;
  }

  int ready_fd = -1;
  if (background) {
    bool is_parent = false;
    const bool ok = run_in_background(&ready_fd, &is_parent);
    if (is_parent || !ok) return ok ? 0 : 1;
  }

  // Block the stop signals in every thread; the main thread waits for them below.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  devsim::TcpService service;
  std::atomic<std::uint64_t> next_id{1};
  std::string err;
  if (!service.start(bind, port, &serve, 64, &next_id, &err)) {
    std::cerr << "devsim-host: " << err << "\n";
    return 1;
  }
  const std::string address = bind + ":" + std::to_string(service.port());
  if (!address_file.empty()) {
    std::ofstream out(address_file + ".part");
    out << address << "\n";
    out.close();
    // Whole or absent: a reader never sees half an address.
    if (!out || std::rename((address_file + ".part").c_str(), address_file.c_str()) != 0) {
      std::cerr << "devsim-host: cannot write " << address_file << "\n";
      return 1;
    }
  }
  if (ready_fd >= 0) {
    const std::string line = address + "\n";
    (void)!::write(ready_fd, line.data(), line.size());
    ::close(ready_fd);
  } else {
    std::printf("host %s\nready\n", address.c_str());
    std::fflush(stdout);
  }

  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  service.stop();
  return 0;
}
