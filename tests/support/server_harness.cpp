/*
 * Test helpers that point HOME at a temporary directory, read and write whole files, and run a
 * studio server on a background thread. TestServer builds storage first, so it lands under
 * whatever HOME is current, and a TempHome must already exist for it to be isolated. The storage
 * and the given services go into one Studio. The server binds a free port and then serves on its
 * own thread. The destructor stops the server before joining that thread.
 */
#include "support/server_harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvane::testing {

// Members initialize in declaration order, so dir_ already exists when path_ is taken from it.
TempHome::TempHome() : dir_("corvane-home"), path_(dir_.string()) {
  const char* old = std::getenv("HOME");
  // hadHome_ tells an unset HOME from an empty one, so the destructor unsets HOME instead of
  // setting it to an empty string.
  hadHome_ = old != nullptr;
  if (old) oldHome_ = old;
  setenv("HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  if (hadHome_) setenv("HOME", oldHome_.c_str(), 1);
  else unsetenv("HOME");
}

// A missing file leaves the stream with nothing to copy, so the result is an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  // trunc replaces any earlier content rather than writing over its start.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

TestServer::TestServer(std::shared_ptr<AIClient> ai, std::shared_ptr<CorvaneEngine> engine,
                       std::shared_ptr<KeychainService> kc) {
  auto st = Storage::NewStorage();
  if (!st) throw std::runtime_error("NewStorage: " + st.error().message);
  auto studio = std::make_shared<Studio>(std::shared_ptr<Storage>(std::move(*st)), std::move(kc), std::move(ai),
                                         std::move(engine));
  server_ = NewServer(studio);
  auto port = server_->BindAnyPort();
  if (!port) throw std::runtime_error(port.error().message);
  port_ = *port;
  // The lambda holds its own copy of the shared pointer, so the server stays alive while Serve
  // runs; Serve's result is dropped.
  thread_ = std::thread([s = server_] { (void)s->Serve(); });
}

TestServer::~TestServer() {
  // Stop comes before the join, which waits until the serving thread has left Serve.
  server_->Stop();
  if (thread_.joinable()) thread_.join();
}

httplib::Result sendRequest(httplib::Client& cli, const std::string& method, const std::string& path,
                            const std::string& body) {
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.body = body;
  return cli.send(req);
}

httplib::Client TestServer::client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(120);
  return c;
}

void TestServer::activateModel() {
  ModelConfig c;
  c.Name = "m";
  c.Provider = "claude";
  storage().SaveConfig(c);
  storage().SetActiveConfig(c.ID);
}

}  // namespace corvane::testing
