#pragma once
// Runs a child process from an argument list (never through a shell). Built on posix_spawn, since
// the server is multi-threaded; the child is reaped on every path and no descriptor leaks into it.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/error.h"

namespace corvane {

struct ProcessSpec {
  std::vector<std::string> argv;       // argv[0] is looked up on PATH when it holds no "/"
  std::string workingDirectory;        // empty: the caller's
  std::optional<std::string> input;    // fed to standard input, then closed; nullopt: /dev/null
  // A stream that is not captured goes to /dev/null, never to the server's own output.
  enum class Capture { StdoutOnly, StdoutAndStderr, None } capture = Capture::StdoutOnly;
  // Killed with SIGKILL when it runs longer; zero means no limit.
  std::chrono::milliseconds deadline{0};
};

struct ProcessOutcome {
  std::string output;   // captured bytes (standard error interleaved in write order when asked)
  int exitCode = -1;    // valid when exited
  int signal = 0;       // valid when killed by a signal
  bool exited = false;
  bool timedOut = false;
  bool ok() const { return exited && exitCode == 0; }
  // "exit status 1", "signal: killed": the failure as the process facility reports it.
  std::string describe() const;
};

// Fails only when the child cannot be started; a non-zero exit is an outcome, not an error.
Result<ProcessOutcome> runProcess(const ProcessSpec& spec);

}  // namespace corvane
