#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#if defined(__linux__)
#include <sys/syscall.h>
#endif
#if defined(__APPLE__)
#include <crt_externs.h>
#endif

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

char** currentEnvironment() {
#if defined(__APPLE__)
  return *_NSGetEnviron();
#else
  return ::environ;
#endif
}

std::string errnoText(int err) { return std::strerror(err); }

// Owns one descriptor of ours; closing twice or leaking on an early return is impossible.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Moves a descriptor above the standard three: dup2 onto itself would keep close-on-exec set, so a
// pipe end that landed on 0, 1 or 2 (the caller had closed them) could not become the child's.
Status liftAboveStandard(Fd& fd) {
  if (fd.get() > STDERR_FILENO) return {};
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return fail("dup: " + errnoText(errno));
  fd = Fd(moved);
  return {};
}

// A pipe whose both ends are close-on-exec from the start, so a child started by another thread
// at the same moment never inherits them.
Status makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
#if defined(__APPLE__)
  // No pipe2 here; the spawn attribute POSIX_SPAWN_CLOEXEC_DEFAULT closes the race for our own
  // children, and the flags below cover everyone else's.
  if (::pipe(fds) != 0) return fail("pipe: " + errnoText(errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("pipe: " + errnoText(errno));
#endif
  readEnd = Fd(fds[0]);
  writeEnd = Fd(fds[1]);
  if (auto s = liftAboveStandard(readEnd); !s) return s;
  return liftAboveStandard(writeEnd);
}

void setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Keeps a write to a pipe whose reader has gone from killing the whole process: SIGPIPE is blocked
// in this thread while we feed the child, and one that our own write raised is taken off again
// before the thread's mask is restored. Process-wide signal dispositions stay untouched.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSet_, &oldMask_);
  }
  ~SigpipeGuard() {
    if (!wasPending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        int sig = 0;
        sigwait(&pipeSet_, &sig);  // pending, so this returns at once
      }
    }
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipeSet_;
  sigset_t oldMask_;
  bool wasPending_ = false;
};

// Tells the parent when the child has ended even while something else (a grandchild) still holds
// the output pipe open. Linux gives a pollable descriptor for the process; elsewhere the loop falls
// back to short sleeps between status checks.
Fd watchProcess([[maybe_unused]] pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  long fd = ::syscall(SYS_pidfd_open, pid, 0);  // close-on-exec by definition
  if (fd >= 0) return Fd(static_cast<int>(fd));
#endif
  return Fd();
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

std::string startFailure(const ProcessSpec& spec, int err) {
  // posix_spawn reports a failed chdir and a failed exec with the same number; look at the
  // directory to say which one it was.
  if (!spec.workingDirectory.empty()) {
    struct stat st;
    if (::stat(spec.workingDirectory.c_str(), &st) != 0)
      return "chdir " + spec.workingDirectory + ": " + errnoText(errno);
    if (!S_ISDIR(st.st_mode)) return "chdir " + spec.workingDirectory + ": " + errnoText(ENOTDIR);
  }
  return "start \"" + spec.argv[0] + "\": " + errnoText(err);
}

struct Waited {
  bool done = false;
  int status = 0;
  int error = 0;  // waitpid failed: the status is unknown
};

Waited reapIfEnded(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid) return {true, status};
  // ECHILD: someone else reaped it (SIGCHLD ignored process-wide); its status is lost.
  if (r < 0) return {true, 0, errno};
  return {};
}

Waited reapBlocking(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return {true, 0, errno};
  return {true, status};
}

// Takes whatever the output pipe holds right now, without waiting for more.
void drainAvailable(Fd& out, std::string& into) {
  if (!out.open()) return;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(out.get(), buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // end of file, or nothing more for now (a grandchild may still hold the pipe)
  }
  out.reset();
}

// Starts the child with its standard input from `stdinFd` and its standard output (and, with
// StdoutAndStderr, its standard error) to `stdoutFd`; -1 stands for /dev/null.
Result<pid_t> spawnChild(const ProcessSpec& spec, int stdinFd, int stdoutFd) {
  if (spec.argv.empty() || spec.argv[0].empty()) return fail("start: no command given");
  // A NUL byte would silently cut an argument short; refuse instead of running something else.
  for (const auto& a : spec.argv)
    if (a.find('\0') != std::string::npos)
      return fail("start \"" + spec.argv[0].substr(0, spec.argv[0].find('\0')) +
                  "\": argument contains a NUL byte");
  if (spec.workingDirectory.find('\0') != std::string::npos)
    return fail("chdir: directory name contains a NUL byte");

  SpawnSetup setup;
  auto* fa = setup.actions();
  if (stdinFd >= 0)
    posix_spawn_file_actions_adddup2(fa, stdinFd, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0)
    posix_spawn_file_actions_adddup2(fa, stdoutFd, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (stdoutFd >= 0 && spec.capture == ProcessSpec::Capture::StdoutAndStderr)
    posix_spawn_file_actions_adddup2(fa, stdoutFd, STDERR_FILENO);  // one pipe: write order kept
  else
    posix_spawn_file_actions_addopen(fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!spec.workingDirectory.empty()) {
    int rc = posix_spawn_file_actions_addchdir_np(fa, spec.workingDirectory.c_str());
    if (rc != 0) return fail("chdir " + spec.workingDirectory + ": " + errnoText(rc));
  }

  // The child starts with no blocked signals and SIGPIPE at its default, whatever the calling
  // thread or the server has set for itself.
  auto* attr = setup.attr();
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(attr, &empty);
  posix_spawnattr_setsigdefault(attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;  // only the three descriptors set up above reach the child
#endif
  posix_spawnattr_setflags(attr, flags);

  std::vector<char*> argv;
  argv.reserve(spec.argv.size() + 1);
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const bool searchPath = spec.argv[0].find('/') == std::string::npos;
  int rc = searchPath ? posix_spawnp(&pid, argv[0], fa, attr, argv.data(), currentEnvironment())
                      : posix_spawn(&pid, argv[0], fa, attr, argv.data(), currentEnvironment());
  if (rc != 0) return fail(startFailure(spec, rc));
  return pid;
}

}  // namespace

std::string ProcessOutcome::describe() const {
  if (exited) return "exit status " + std::to_string(exitCode);
  if (signal != 0) {
    // Lower-case names, the same on every platform (strsignal's texts differ between them).
    switch (signal) {
      case SIGKILL: return "signal: killed";
      case SIGTERM: return "signal: terminated";
      case SIGINT: return "signal: interrupt";
      case SIGHUP: return "signal: hangup";
      case SIGQUIT: return "signal: quit";
      case SIGABRT: return "signal: aborted";
      case SIGSEGV: return "signal: segmentation fault";
      case SIGBUS: return "signal: bus error";
      case SIGFPE: return "signal: floating point exception";
      case SIGILL: return "signal: illegal instruction";
      case SIGPIPE: return "signal: broken pipe";
      case SIGALRM: return "signal: alarm clock";
      case SIGUSR1: return "signal: user defined signal 1";
      case SIGUSR2: return "signal: user defined signal 2";
      default: return "signal: " + std::to_string(signal);
    }
  }
  return "process did not finish";
}

Result<ProcessOutcome> runProcess(const ProcessSpec& spec) {
  const bool feed = spec.input.has_value();
  const bool capture = spec.capture != ProcessSpec::Capture::None;

  Fd inRead, inWrite, outRead, outWrite;
  if (feed)
    if (auto s = makePipe(inRead, inWrite); !s) return fail(s.error());
  if (capture)
    if (auto s = makePipe(outRead, outWrite); !s) return fail(s.error());

  auto spawned = spawnChild(spec, feed ? inRead.get() : -1, capture ? outWrite.get() : -1);
  if (!spawned) return fail(spawned.error());
  const pid_t pid = *spawned;

  // From here on the child exists and is reaped on every path below.
  inRead.reset();
  outWrite.reset();
  const auto start = Clock::now();
  const bool limited = spec.deadline.count() > 0;
  const auto deadline = start + spec.deadline;

  ProcessOutcome outcome;
  std::string_view pendingInput = feed ? std::string_view(*spec.input) : std::string_view();
  std::optional<SigpipeGuard> sigpipe;
  if (feed) {
    if (pendingInput.empty()) {
      inWrite.reset();  // nothing to say: the child sees end of input at once
    } else {
      setNonBlocking(inWrite.get());
      sigpipe.emplace();
#if defined(F_SETNOSIGPIPE)
      ::fcntl(inWrite.get(), F_SETNOSIGPIPE, 1);
#endif
    }
  }
  if (capture) setNonBlocking(outRead.get());
  Fd watcher = watchProcess(pid);

  Waited waited;
  int idleTicks = 0;
  for (;;) {
    waited = reapIfEnded(pid);
    if (waited.done) break;

    int timeoutMs = -1;
    if (limited) {
      auto now = Clock::now();
      if (now >= deadline) {
        ::kill(pid, SIGKILL);
        waited = reapBlocking(pid);
        outcome.timedOut = true;
        break;
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      timeoutMs = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    if (!watcher.open()) {
      // No process descriptor: check the status again soon. While output flows, its end of file
      // usually tells us first; after that, short and growing sleeps catch the exit quickly.
      int tick = outRead.open() ? 50 : std::min(50, 1 << std::min(idleTicks, 6));
      timeoutMs = timeoutMs < 0 ? tick : std::min(timeoutMs, tick);
    }

    pollfd fds[3];
    nfds_t n = 0;
    int outIdx = -1, inIdx = -1;
    if (outRead.open()) {
      outIdx = static_cast<int>(n);
      fds[n++] = {outRead.get(), POLLIN, 0};
    }
    if (inWrite.open()) {
      inIdx = static_cast<int>(n);
      fds[n++] = {inWrite.get(), POLLOUT, 0};
    }
    if (watcher.open()) fds[n++] = {watcher.get(), POLLIN, 0};

    int ready = ::poll(fds, n, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      ::kill(pid, SIGKILL);  // cannot watch it any more: do not leave it running unobserved
      reapBlocking(pid);
      return fail(std::string("poll: ") + errnoText(errno));
    }
    if (ready == 0) {
      ++idleTicks;
      continue;
    }
    idleTicks = 0;

    if (outIdx >= 0 && fds[outIdx].revents != 0) {
      char buf[65536];
      ssize_t got = ::read(outRead.get(), buf, sizeof buf);
      if (got > 0)
        outcome.output.append(buf, static_cast<size_t>(got));
      else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        outRead.reset();  // every writer is gone
    }
    if (inIdx >= 0 && fds[inIdx].revents != 0) {
      ssize_t put = ::write(inWrite.get(), pendingInput.data(), pendingInput.size());
      if (put > 0) {
        pendingInput.remove_prefix(static_cast<size_t>(put));
        if (pendingInput.empty()) inWrite.reset();  // all fed: close so the child sees the end
      } else if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        inWrite.reset();  // the child stopped reading (EPIPE): the rest of the input is dropped
      }
    }
  }

  drainAvailable(outRead, outcome.output);
  inWrite.reset();
  if (waited.error != 0) return fail("wait: " + errnoText(waited.error));

  if (WIFEXITED(waited.status)) {
    outcome.exited = true;
    outcome.exitCode = WEXITSTATUS(waited.status);
  } else if (WIFSIGNALED(waited.status)) {
    outcome.signal = WTERMSIG(waited.status);
  }
  return outcome;
}

Result<LiveProcess> startProcess(const ProcessSpec& spec) {
  Fd inRead, inWrite, outRead, outWrite;
  if (auto s = makePipe(inRead, inWrite); !s) return fail(s.error());
  if (auto s = makePipe(outRead, outWrite); !s) return fail(s.error());
  ProcessSpec own = spec;
  own.capture = ProcessSpec::Capture::StdoutOnly;
  auto spawned = spawnChild(own, inRead.get(), outWrite.get());
  if (!spawned) return fail(spawned.error());
  setNonBlocking(inWrite.get());
  setNonBlocking(outRead.get());
#if defined(F_SETNOSIGPIPE)
  ::fcntl(inWrite.get(), F_SETNOSIGPIPE, 1);
#endif
  LiveProcess p;
  p.pid = *spawned;
  p.input = inWrite.release();
  p.output = outRead.release();
  return p;
}

long writeToProcess(int fd, const char* data, size_t size) {
  SigpipeGuard guard;
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

void endProcess(LiveProcess& p) {
  if (p.input >= 0) ::close(p.input);
  if (p.output >= 0) ::close(p.output);
  p.input = p.output = -1;
  if (p.pid > 0) {
    ::kill(p.pid, SIGKILL);
    reapBlocking(p.pid);
  }
  p.pid = -1;
}

}  // namespace corvane
