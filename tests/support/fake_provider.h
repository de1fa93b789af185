#pragma once
// The fake model provider (tests/fixtures/fake_provider.mjs) as a child process of the test, with
// its control routes as plain calls. It speaks the Claude Messages and OpenAI-compatible streams
// over real HTTP on a free loopback port; see the script's header for the reply objects.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::testing {

class FakeProvider {
 public:
  // Starts `node <script> --port 0` and reads its port; throws std::runtime_error when it does not
  // come up. Without a script path, tests/fixtures/fake_provider.mjs is looked for in the working
  // directory and the directories above it.
  FakeProvider();
  explicit FakeProvider(const std::string& scriptPath);
  // Stops the process (and with it every reply still open).
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", the base address to put into a model configuration.
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Queues one reply object or an array of them. Throws when the provider refuses the script.
  void script(const nlohmann::json& replies);
  // The recorded provider requests, oldest first (method, path, headers, rawHeaders, body, ...).
  nlohmann::json requests();
  // {queued, requests, open, permits, gateTimeouts}.
  nlohmann::json state();
  // Lets `count` gated steps go on.
  void release(int count = 1);
  // Empties the queue and the request log and cuts every open reply.
  void reset();

 private:
  void stop();
  nlohmann::json call(const std::string& method, const std::string& path, const std::string& body);
  pid_t pid_ = -1;
  int stdinFd_ = -1;  // kept open: the provider exits when it closes
  int port_ = 0;
};

// Polls `done` every 10 ms until it holds or `limit` passes; returns its last value.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace corvane::testing
