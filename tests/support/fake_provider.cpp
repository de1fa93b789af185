/*
 * Runs the fake provider script under node as a child process connected by two pipes, and drives
 * its HTTP control routes. The constructor spawns the child, reads only its first stdout line to
 * learn the port, and cleans up through stop() if that fails. The child's stdin stays open until
 * stop(), which also sends SIGTERM and reaps the process. Each control call opens a fresh loopback
 * client, throws on a transport error or a non-200 status, and parses the reply body as JSON.
 */
#include "support/fake_provider.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace corvane::testing {
namespace {

std::string findScript() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Walks from the working directory up to the root. The error_code overloads keep filesystem
  // errors from throwing; a failed current_path gives an empty path, so the loop is skipped.
  for (fs::path dir = fs::current_path(ec); !dir.empty(); dir = dir.parent_path()) {
    fs::path candidate = dir / "tests" / "fixtures" / "fake_provider.mjs";
    if (fs::exists(candidate, ec)) return candidate.string();
    // The parent of the root is the root itself, so this ends the walk there.
    if (dir == dir.parent_path()) break;
  }
  throw std::runtime_error("fake provider: tests/fixtures/fake_provider.mjs not found from the working directory");
}

// Reads the first line of the child's output, waiting at most `limit`.
std::string readFirstLine(int fd, std::chrono::milliseconds limit) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Stops early on timeout, poll failure, EOF or read error, then keeps only the text before the
  // first newline. For example, "LISTENING 5\nx" yields "LISTENING 5".
  while (out.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    // A retry recomputes the time left, so interruptions never extend the deadline.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out.substr(0, out.find('\n'));
}

}  // namespace

FakeProvider::FakeProvider() : FakeProvider(findScript()) {}

FakeProvider::FakeProvider(const std::string& scriptPath) {
  int in[2], out[2];
  // O_CLOEXEC keeps the pipe ends out of the child; the dup2 actions still hand it fd 0 and 1.
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("fake provider: pipe failed");
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    throw std::runtime_error("fake provider: pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args = {"node", scriptPath, "--port", "0"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // posix_spawnp looks up node on PATH and returns an error code rather than setting errno, hence
  // strerror(rc).
  int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends, so a read sees EOF once the child exits.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    throw std::runtime_error(std::string("fake provider: cannot start node: ") + std::strerror(rc));
  }
  stdinFd_ = in[1];
  std::string line = readFirstLine(out[0], std::chrono::seconds(15));
  close(out[0]);
  // "LISTENING 43127" gives 43127 from offset 10; any other line leaves port_ at 0.
  if (line.rfind("LISTENING ", 0) == 0) port_ = std::atoi(line.c_str() + 10);
  if (port_ <= 0) {
    // A constructor that throws never runs the destructor, so the spawned child is stopped here.
    stop();
    throw std::runtime_error("fake provider: no LISTENING line (got \"" + line + "\")");
  }
}

FakeProvider::~FakeProvider() { stop(); }

void FakeProvider::stop() {
  if (stdinFd_ >= 0) {
    close(stdinFd_);
    stdinFd_ = -1;
  }
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Retries on EINTR until the child is reaped.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

nlohmann::json FakeProvider::call(const std::string& method, const std::string& path,
                                  const std::string& body) {
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  // Any method other than "GET" is sent as a JSON POST.
  httplib::Result res = method == "GET" ? client.Get(path.c_str())
                                        : client.Post(path.c_str(), body, "application/json");
  if (!res) throw std::runtime_error("fake provider: " + method + " " + path + " failed: " + httplib::to_string(res.error()));
  if (res->status != 200)
    throw std::runtime_error("fake provider: " + method + " " + path + " answered " +
                             std::to_string(res->status) + ": " + res->body);
  return nlohmann::json::parse(res->body);
}

void FakeProvider::script(const nlohmann::json& replies) { call("POST", "/__script", replies.dump()); }
nlohmann::json FakeProvider::requests() { return call("GET", "/__requests", ""); }
nlohmann::json FakeProvider::state() { return call("GET", "/__state", ""); }
void FakeProvider::release(int count) { call("POST", "/__release", nlohmann::json{{"count", count}}.dump()); }
void FakeProvider::reset() { call("POST", "/__reset", "{}"); }

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Checks once more at the deadline, so a late success still returns true.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace corvane::testing
