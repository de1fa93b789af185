#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Capture = ProcessSpec::Capture;

using corvane::testing::TempDir;

// A run description built up from its command line: Spec({"cat"}).in("text").limit(300ms).
struct Spec : ProcessSpec {
  explicit Spec(std::vector<std::string> args) { argv = std::move(args); }
  Spec& in(std::optional<std::string> text) { input = std::move(text); return *this; }
  Spec& dir(std::string d) { workingDirectory = std::move(d); return *this; }
  Spec& keep(Capture c) { capture = c; return *this; }
  Spec& limit(std::chrono::milliseconds d) { deadline = d; return *this; }
};

void writeScript(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
}

ProcessOutcome mustRun(const ProcessSpec& spec) {
  auto r = runProcess(spec);
  if (!r) {
    ADD_FAILURE() << "could not start " << spec.argv[0] << ": " << r.error().message;
    return {};
  }
  return *r;
}

// Bytes no text encoding would invent: every byte value, NULs included.
std::string binaryPayload(size_t size, unsigned seed) {
  std::string s(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

TEST(RunProcess, ArgumentsReachTheChildUntouchedByAnyShell) {
  std::vector<std::string> args = {"a b",  "\"quoted\"", "'single'", "$HOME", "${PATH}", "*",
                                   "",     "back\\slash", ";ls",     "`id`",  "a\tb",    "ü→"};
  ProcessSpec spec;
  spec.argv = {"printf", "[%s]\\n"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  auto out = mustRun(spec);
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]\n";
  EXPECT_TRUE(out.ok()) << out.describe();
  EXPECT_EQ(out.output, expected);
}

TEST(RunProcess, ExitStatusAndSignalAreReported) {
  struct Case {
    std::string script;
    bool exited;
    int code;
    int signal;
    std::string described;
  } cases[] = {
      {"exit 0", true, 0, 0, "exit status 0"},
      {"exit 3", true, 3, 0, "exit status 3"},
      {"exit 255", true, 255, 0, "exit status 255"},
      {"kill -TERM $$", false, -1, SIGTERM, "signal: terminated"},
      {"kill -KILL $$", false, -1, SIGKILL, "signal: killed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto out = mustRun(Spec({"sh", "-c", c.script}));
    EXPECT_EQ(out.exited, c.exited);
    if (c.exited) {
      EXPECT_EQ(out.exitCode, c.code);
    }
    EXPECT_EQ(out.signal, c.signal);
    EXPECT_EQ(out.ok(), c.exited && c.code == 0);
    EXPECT_FALSE(out.timedOut);
    EXPECT_EQ(out.describe(), c.described);
  }
}

TEST(RunProcess, StandardInputIsFedThenClosedOrEmpty) {
  // cat ends only once its input ends, so each case also shows that the input was closed.
  struct Case {
    std::optional<std::string> input;
    std::string expected;
  } cases[] = {
      {std::nullopt, ""},
      {std::string(), ""},
      {std::string("hello\nworld"), "hello\nworld"},
  };
  for (const auto& c : cases) {
    auto out = mustRun(Spec({"cat"}).in(c.input));
    EXPECT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ(out.output, c.expected);
  }
}

TEST(RunProcess, LargeInputAndOutputAtOnceDoNotDeadlock) {
  // Far beyond any pipe buffer in both directions: a parent that wrote all input before reading
  // would wait forever on a child blocked writing its output.
  const std::string payload = binaryPayload(8 << 20, 1);
  auto out = mustRun(Spec({"cat"}).in(payload));
  EXPECT_TRUE(out.ok()) << out.describe();
  EXPECT_EQ(out.output.size(), payload.size());
  EXPECT_TRUE(out.output == payload);
}

TEST(RunProcess, ChildThatIgnoresItsInputDoesNotBreakTheParent) {
  // The write into a pipe nobody reads fails with EPIPE; the test process must survive it (no
  // SIGPIPE) and the outcome is the child's own.
  const std::string payload = binaryPayload(4 << 20, 2);
  for (const char* script : {"exit 0", "head -c 10 >/dev/null; exit 4"}) {
    SCOPED_TRACE(script);
    auto out = mustRun(Spec({"sh", "-c", script}).in(payload));
    EXPECT_TRUE(out.exited);
    EXPECT_EQ(out.exitCode, std::string(script) == "exit 0" ? 0 : 4);
  }
  // And SIGPIPE stays usable afterwards: nothing was left blocked or pending in this thread.
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(RunProcess, CaptureModesKeepStandardErrorInWriteOrderOrLeaveItOut) {
  std::string script, together, stdoutOnly;
  for (int i = 0; i < 200; ++i) {
    script += "echo out" + std::to_string(i) + "; echo err" + std::to_string(i) + " >&2\n";
    together += "out" + std::to_string(i) + "\nerr" + std::to_string(i) + "\n";
    stdoutOnly += "out" + std::to_string(i) + "\n";
  }
  struct Case {
    Capture capture;
    std::string expected;
  } cases[] = {
      {Capture::StdoutAndStderr, together},
      {Capture::StdoutOnly, stdoutOnly},
      {Capture::None, ""},
  };
  for (const auto& c : cases) {
    auto out = mustRun(Spec({"sh", "-c", script}).keep(c.capture));
    EXPECT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ(out.output, c.expected);
  }
}

TEST(RunProcess, RunsInTheWorkingDirectoryWithTheInheritedEnvironment) {
  TempDir dir;
  ASSERT_EQ(setenv("CORVANE_PROCESS_TEST", "value with $ and spaces", 1), 0);
  auto out = mustRun(Spec({"sh", "-c", "pwd -P; printf '%s' \"$CORVANE_PROCESS_TEST\""})
                         .dir(dir.path().string()));
  unsetenv("CORVANE_PROCESS_TEST");
  EXPECT_TRUE(out.ok()) << out.describe();
  EXPECT_EQ(out.output, fs::canonical(dir.path()).string() + "\nvalue with $ and spaces");
  EXPECT_NE(fs::current_path(), fs::canonical(dir.path()));  // the parent stayed where it was
}

TEST(RunProcess, DeadlineKillsTheChildAndKeepsWhatItWrote) {
  auto out = mustRun(Spec({"sh", "-c", "echo started; exec sleep 30"}).limit(300ms));
  EXPECT_TRUE(out.timedOut);
  EXPECT_FALSE(out.exited);
  EXPECT_EQ(out.signal, SIGKILL);
  EXPECT_EQ(out.describe(), "signal: killed");
  EXPECT_EQ(out.output, "started\n");
}

TEST(RunProcess, ChildThatFinishesInTimeIsNotMarkedTimedOut) {
  auto out = mustRun(Spec({"sh", "-c", "echo quick"}).limit(20s));
  EXPECT_TRUE(out.ok()) << out.describe();
  EXPECT_FALSE(out.timedOut);
  EXPECT_EQ(out.output, "quick\n");
}

// A grandchild that inherited the output pipe keeps it open after the child is gone. The run must
// end with the child, not with the grandchild: the grandchild is still alive when it returns.
TEST(RunProcess, ReturnsWhenTheChildEndsEvenIfAGrandchildHoldsTheOutput) {
  struct Case {
    const char* name;
    const char* script;
    std::chrono::milliseconds deadline;
  } cases[] = {
      {"child exits", "sleep 30 & echo $!", 0ms},
      {"child killed at the deadline", "sleep 30 & echo $!; wait", 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = mustRun(Spec({"sh", "-c", c.script}).limit(c.deadline));
    EXPECT_EQ(out.timedOut, c.deadline.count() > 0);
    pid_t grandchild = static_cast<pid_t>(std::atoi(out.output.c_str()));
    ASSERT_GT(grandchild, 1) << "output: " << out.output;
    EXPECT_EQ(::kill(grandchild, 0), 0) << "the run waited for the grandchild to end";
    ::kill(grandchild, SIGKILL);  // our own stray sleep
  }
}

TEST(RunProcess, FailsToStartWithAClearError) {
  TempDir dir;
  struct Case {
    ProcessSpec spec;
    std::string expected;
  } cases[] = {
      {Spec({"corvane-no-such-command"}),
       "start \"corvane-no-such-command\": No such file or directory"},
      {Spec({"/nonexistent/tool"}), "start \"/nonexistent/tool\": No such file or directory"},
      {Spec({"true"}).dir("/nonexistent/dir"),
       "chdir /nonexistent/dir: No such file or directory"},
      {Spec({"true"}).dir("/dev/null"), "chdir /dev/null: Not a directory"},
      {Spec({"printf", std::string("a\0b", 3)}), "start \"printf\": argument contains a NUL byte"},
      {Spec({}), "start: no command given"},
  };
  for (const auto& c : cases) {
    auto r = runProcess(c.spec);
    ASSERT_FALSE(r.has_value()) << c.expected;
    EXPECT_EQ(r.error().message, c.expected);
  }
  // A file that is not executable is refused the same way, not run by a shell.
  writeScript(dir.path() / "tool", "echo ran\n");
  fs::permissions(dir.path() / "tool", fs::perms::owner_read | fs::perms::owner_write);
  auto r = runProcess(Spec({(dir.path() / "tool").string()}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "start \"" + (dir.path() / "tool").string() + "\": Permission denied");
}

TEST(RunProcess, ChildStartsWithDefaultSignalsWhateverTheParentSet) {
  // A server commonly ignores SIGPIPE and threads block signals; a child must not inherit either:
  // with SIGPIPE ignored, `yes` would complain about a broken pipe instead of ending quietly.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
  sigset_t term, oldMask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &oldMask);

  auto pipeline = mustRun(Spec({"sh", "-c", "yes | head -n 1"}).keep(Capture::StdoutAndStderr));
  auto terminated = mustRun(Spec({"sh", "-c", "kill -TERM $$; echo survived"}));

  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGPIPE, &old, nullptr);

  EXPECT_EQ(pipeline.output, "y\n");
  EXPECT_EQ(terminated.signal, SIGTERM) << terminated.describe() << " " << terminated.output;
}

TEST(RunProcess, ManyThreadsRunAtOnce) {
  constexpr int kThreads = 8, kRuns = 8;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kRuns; ++i) {
        std::string payload = binaryPayload(150000 + t * 1000 + i, t * 100 + i);
        auto r = runProcess(Spec({"cat"}).in(payload));
        if (!r || !r->ok() || r->output != payload) ++failures[t];
        auto code = runProcess(Spec({"sh", "-c", "exit " + std::to_string(t + 1)}));
        if (!code || code->exitCode != t + 1) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

#if defined(__linux__)
std::set<int> openDescriptors() {
  std::set<int> fds;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) fds.insert(std::stoi(e.path().filename()));
  return fds;
}

TEST(RunProcess, LeavesNoDescriptorOpenOnAnyPath) {
  auto before = openDescriptors();
  for (int i = 0; i < 40; ++i) {
    mustRun(Spec({"cat"}).in("x"));
    mustRun(Spec({"sh", "-c", "echo a; echo b >&2; exit 2"}).keep(Capture::StdoutAndStderr));
    mustRun(Spec({"true"}).keep(Capture::None));
    (void)runProcess(Spec({"corvane-no-such-command"}).in("x"));
  }
  mustRun(Spec({"sleep", "30"}).in("x").limit(100ms));
  EXPECT_EQ(openDescriptors(), before);
}

TEST(RunProcess, ChildSeesOnlyItsStandardDescriptors) {
  // Every descriptor of this process that a child may legitimately inherit (no close-on-exec).
  std::set<int> inheritable;
  for (int fd : openDescriptors()) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) inheritable.insert(fd);
  }
  // A second run in flight holds pipes and a process handle of its own while the first starts.
  std::thread busy([] { (void)runProcess(Spec({"sleep", "0.5"}).in(std::string(1 << 20, 'x'))); });
  std::this_thread::sleep_for(100ms);
  auto out = mustRun(Spec({"ls", "-1", "/proc/self/fd"}));
  busy.join();

  std::set<int> seen;
  std::istringstream lines(out.output);
  for (std::string line; std::getline(lines, line);) seen.insert(std::stoi(line));
  std::vector<int> unexpected;
  for (int fd : seen)
    if (fd > 2 && !inheritable.contains(fd)) unexpected.push_back(fd);
  // ls itself holds one descriptor for the directory it reads.
  EXPECT_LE(unexpected.size(), 1u) << "leaked descriptors: " << ::testing::PrintToString(unexpected);
  EXPECT_TRUE(seen.contains(0) && seen.contains(1) && seen.contains(2));
}
#endif

}  // namespace
}  // namespace corvane
