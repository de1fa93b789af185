#pragma once
// A studio service on a free loopback port with its data in a temporary HOME, for tests that
// speak real HTTP to it.
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "server/server.h"
#include "support/temp_dir.h"

namespace corvane::testing {

// Points HOME at a fresh temporary directory for the life of the object.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::string& path() const { return path_; }
  std::string dataDir() const { return path_ + "/CorvaneStudio"; }

 private:
  TempDir dir_;
  std::string path_;
  std::string oldHome_;
  bool hadHome_ = false;
};

// Sends any method (httplib's helpers cover only some) with `body` as it stands.
httplib::Result sendRequest(httplib::Client& cli, const std::string& method, const std::string& path,
                            const std::string& body = "");

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);

class TestServer {
 public:
  // Null services are left out; the store is always made (under the current HOME).
  explicit TestServer(std::shared_ptr<AIClient> ai = nullptr, std::shared_ptr<CorvaneEngine> engine = nullptr,
                      std::shared_ptr<KeychainService> kc = nullptr);
  ~TestServer();

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // A client whose Host header is the service's own.
  httplib::Client client() const;
  Server& server() { return *server_; }
  Storage& storage() { return *server_->studio().storage; }
  Studio& studio() { return server_->studio(); }
  // Stores a Claude model configuration named "m" and makes it the active one.
  void activateModel();

 private:
  std::shared_ptr<Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace corvane::testing
