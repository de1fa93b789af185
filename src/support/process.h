#pragma once
// Runs a child process from an argument list (never through a shell). Built on posix_spawn, since
// the server is multi-threaded; the child is reaped on every path and no descriptor leaks into it.
#include <chrono>
#include <cstddef>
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

// A child that keeps running after the call that started it, talked to through pipes: `input` is
// its standard input, `output` its standard output (both non-blocking and close-on-exec on our
// side); its standard error goes to /dev/null. Ended by endProcess alone, which also reaps it.
struct LiveProcess {
  int pid = -1;
  int input = -1;
  int output = -1;
};
// Uses spec.argv and spec.workingDirectory; the other fields do not apply.
Result<LiveProcess> startProcess(const ProcessSpec& spec);
// write(2) to the child's input that gives -1 with EPIPE, instead of a SIGPIPE, once it has gone.
long writeToProcess(int fd, const char* data, size_t size);
// Kills the child (SIGKILL), reaps it and closes our ends; the process is then empty.
void endProcess(LiveProcess& process);

}  // namespace corvane
