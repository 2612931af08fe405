// Runs a program as a child process with extra environment variables, collects its standard
// output and error, and waits for its end within a bound (it is killed after the bound).
//
//   proc::Result r = proc::run({path, args...}, {{"VAR", "value"}}, bound);
//   proc::Child c(args, env); c.read_until(pred, bound); c.interrupt(); c.finish(bound);
//
// Standard input is the null device. interrupt() is the user's Ctrl-C: SIGINT on POSIX, a
// Ctrl-Break to the child's process group on Windows.
#pragma once

#ifdef _WIN32
#  include "tests/tools/fwupdate/process_win32.h"
#else
#  include "tests/tools/fwupdate/process_posix.h"
#endif

namespace proc {

// Starts the program, waits for its end within `bound` and gives what it wrote and its exit code
// (an empty result when it could not be started).
inline Result run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                  std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  Child child(args, env);
  if (!child.started()) return {};
  return child.finish(bound);
}

}  // namespace proc
