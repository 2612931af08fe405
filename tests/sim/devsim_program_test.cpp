// The devsim program: its printed lines, a configuration file with faults, and a clean stop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <regex>

#include "tests/sim/test_client.h"

extern char** environ;

namespace {

// Owns one child process and the read end of a pipe on its standard output. In pid_ and out_, -1
// means there is nothing to reap or close.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int fds[2];
    // Both ends close on exec, but the copy made by dup2 on descriptor 1 does not carry the flag,
    // so the child keeps only its standard output.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::vector<char*> argv;
    // The program path becomes argv[0]. It goes in before the pointers are taken, because
    // inserting moves the strings and would leave earlier pointers dangling.
    args.insert(args.begin(), DEVSIM_PATH);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, DEVSIM_PATH, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // With the parent's write end closed, the child's exit shows up here as end of file instead of
    // a silent pipe.
    out_ = fds[0];
  }
  ~Program() {
    // After a successful stop() pid_ is -1, and kill(-1, ...) would signal every process the user
    // may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // Output lines up to and including "ready" (bounded).
  std::vector<std::string> lines_until_ready() {
    std::vector<std::string> lines;
    std::string buf;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      // The short poll lets the loop look at the deadline again when the child stays silent.
      if (::poll(&p, 1, 200) <= 0) continue;
      char c[256];
      ssize_t r = ::read(out_, c, sizeof c);
      // End of file means the child left before "ready"; the caller gets the lines read so far.
      if (r <= 0) break;
      buf.append(c, static_cast<std::size_t>(r));
      std::size_t nl;
      // One read may hold several lines or part of one: "a\nb\nre" yields two lines and leaves
      // "re" for the next read.
      while ((nl = buf.find('\n')) != std::string::npos) {
        lines.push_back(buf.substr(0, nl));
        buf.erase(0, nl + 1);
        if (lines.back() == "ready") return lines;
      }
    }
    return lines;
  }

  // Sends sig (0: none) and waits (bounded) for the exit; the exit status, or -1.
  int stop(int sig) {
    // waitpid has no timeout, so the bounded wait polls a pidfd, which turns readable when the
    // child exits. Without a pidfd the wait below is unbounded.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (sig) ::kill(pid_, sig);
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      int r = ::poll(&p, 1, 5000);
      ::close(pidfd);
      // pid_ stays set here, so the destructor still kills and reaps the child.
      if (r <= 0) return -1;
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    // Death by a signal gives -1, so an expected 0 proves that the program handled the signal and
    // exited by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

std::map<std::string, std::uint16_t> ports_of(const std::vector<std::string>& lines, const std::string& addr) {
  std::map<std::string, std::uint16_t> out;
  std::regex re("(rtsp|http|update|upgrade) " + std::regex_replace(addr, std::regex("\\."), "\\.") + ":([0-9]+)");
  for (const auto& l : lines) {
    std::smatch m;
    if (std::regex_match(l, m, re)) out[m[1]] = static_cast<std::uint16_t>(std::stoi(m[2]));
  }
  return out;
}

TEST(DevsimProgram, PrintsItsPortsAndStopsOnSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    Program p({"--bind", "127.77.2.1", "--upgrade-port", "0"});
    auto lines = p.lines_until_ready();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines.back(), "ready");
    auto ports = ports_of(lines, "127.77.2.1");
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(lines[0].rfind("rtsp ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("http ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("update ", 0), 0u);
    EXPECT_EQ(lines[3].rfind("upgrade ", 0), 0u);
    simtest::Client c("127.77.2.1", ports["rtsp"]);
    ASSERT_TRUE(c.send("DESCRIBE / RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n"));
    EXPECT_EQ(c.recv_once().rfind("RTSP/1.0 401", 0), 0u);
    EXPECT_EQ(p.stop(sig), 0);
  }
}

TEST(DevsimProgram, ConfigFileAndFaultOption) {
  {
    std::ofstream f("devsim.json");
    f << R"({"type": 1, "bind": "127.77.2.2", "ports": {"upgrade": 0, "update": -1},
            "accounts": [{"user": "op", "password": "s3cret"}], "mac": "02:00:00:00:00:09",
            "faults": ["upgrade-result=-36"], "limits": {"io_timeout_ms": 3000}})";
  }
  // One fault comes from the file and one from the command line; both are checked below, so
  // neither source may replace the other.
  Program p({"--config", "devsim.json", "--fault", "rtsp-no-challenge"});
  auto lines = p.lines_until_ready();
  auto ports = ports_of(lines, "127.77.2.2");
  ASSERT_EQ(ports.size(), 3u);  // the update port is off
  EXPECT_EQ(ports.count("update"), 0u);

  simtest::Client r("127.77.2.2", ports["rtsp"]);
  ASSERT_TRUE(r.send("DESCRIBE / RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n"));
  EXPECT_EQ(r.recv_once().rfind("RTSP/1.0 200", 0), 0u);  // the fault from the command line

  // The account and the fault from the file: an upgrade with op/s3cret ends with -36.
  auto inner = crypto::md5(crypto::bytes(std::string("op") + "s3cret"));
  // The outer hash takes the 16 raw bytes of the inner one, not its hex text, followed by the same
  // mac text as in the file.
  auto digest =
      crypto::md5(crypto::bytes(std::string(reinterpret_cast<const char*>(inner.data()), 16) + "02:00:00:00:00:09"));
  std::string h(36, '\0');
  std::memcpy(h.data(), "FWUPGRD", 7);
  h[8] = static_cast<char>(176);
  std::memcpy(h.data() + 12, digest.data(), 16);
  // Equal to the length of "abc", the data sent after the header.
  h[28] = 3;
  simtest::Client u("127.77.2.2", ports["upgrade"]);
  ASSERT_TRUE(u.send(h));
  EXPECT_EQ(u.recv_exact(4), "ACPT");
  u.recv_exact(8);
  ASSERT_TRUE(u.send("abc"));
  std::string rest = u.recv_all();
  ASSERT_GE(rest.size(), 24u);
  std::int32_t code;
  // Read from the end: in a 24-byte rest, "DONE" is at 12 to 15 and the code at 16 to 19.
  std::memcpy(&code, rest.data() + rest.size() - 8, 4);
  EXPECT_EQ(rest.substr(rest.size() - 12, 4), "DONE");
  EXPECT_EQ(code, -36);
  EXPECT_EQ(p.stop(SIGTERM), 0);
}

TEST(DevsimProgram, RefusesBadArguments) {
  {
    std::ofstream f("bad.json");
    f << R"({"type": 2, "pasword": "x"})";
  }
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--fault", "no-such-fault"}, std::vector<std::string>{"--type", "3"},
        std::vector<std::string>{"--config", "missing.json"}, std::vector<std::string>{"--config", "bad.json"},
        std::vector<std::string>{"--fault", "update-result"}, std::vector<std::string>{"--password", "secret"}}) {
    Program p(args);
    // A refusal prints nothing on standard output, and end of file ends the read before the
    // deadline.
    EXPECT_TRUE(p.lines_until_ready().empty()) << args[0] << " " << args[1];
    // No signal is sent, so the status 2 is the program's own.
    EXPECT_EQ(p.stop(0), 2) << args[0] << " " << args[1];
  }
}

}  // namespace
