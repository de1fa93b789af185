#pragma once
// The HTTP service: admission, the route table, the cross-origin headers and the JSON replies.
#include <atomic>
#include <condition_variable>
#include <span>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/studio.h"
#include "server/router.h"
#include "support/error.h"

namespace httplib {
struct Request;
struct Response;
class Server;
}  // namespace httplib

namespace corvane {

// What a route runs: the studio's use case behind it, adapted from and to HTTP.
using Action = void (*)(Studio& studio, const httplib::Request& req, httplib::Response& res, const Params& params);

// Every request the studio serves, one row per (method, path pattern), in the order they are
// tried (server/routes.cpp).
std::span<const Route<Action>> routeTable();

class BusyConnections;
class MemoryTrim;

class Server {
 public:
  explicit Server(std::shared_ptr<Studio> studio);
  ~Server();

  // Logs "HTTP: 127.0.0.1:<port>", binds and serves. Returns only when serving ends, with the
  // reason.
  Status Start(int port);
  // For tests: bind to a free loopback port (returned), then Serve() on another thread; Stop().
  Result<int> BindAnyPort();
  Status Serve();
  // Stops accepting, then waits until every connection has ended: idle ones are closed, requests
  // in progress are finished. Nothing started by the server outlives this call.
  void Stop();

  // Every request is first admitted on its request line and headers alone: its Host, its Origin
  // where it would reach the API, the size of its headers, its declared length. False when it has
  // been refused (403, 431, 413) and its connection is to end with its body unread.
  bool admit(const httplib::Request& req, httplib::Response& res);
  // Every admitted request passes through here, its body read: path cleaning, then the route table.
  void Dispatch(const httplib::Request& req, httplib::Response& res);

  Studio& studio() { return *studio_; }

 private:
  void routeEverything(httplib::Server& http);
  void widenBacklog();

  std::shared_ptr<Studio> studio_;
  std::unique_ptr<httplib::Server> http_;
  int port_ = 18888;
  std::shared_ptr<int> listenFd_ = std::make_shared<int>(-1);
  std::shared_ptr<BusyConnections> busy_;
  std::shared_ptr<MemoryTrim> trim_;
  std::mutex serveMu_;  // orders Serve() against Stop()
  bool serveBegun_ = false;
  bool stopRequested_ = false;
  std::atomic<bool> serveEnded_{false};
  std::condition_variable serveEndedCv_;
};

std::shared_ptr<Server> NewServer(std::shared_ptr<Studio> studio);

// The page: "/" is the workspace, "/index.html" leads there, anything else is not found.
void servePage(Studio&, const httplib::Request& req, httplib::Response& res, const Params&);

// JSON replies: status 200, "application/json", compact, members sorted, one line feed after.
void jsonOK(httplib::Response& w, const nlohmann::json& v);
// The same for a value already written compactly by the JSON writer.
void jsonRaw(httplib::Response& w, std::string body);
void jsonERR(httplib::Response& w, std::string_view msg);
// Sets "X-Content-Type-Options: nosniff" once; every reply carries it.
void noSniff(httplib::Response& res);
// Status with a body of one line feed, text/plain; charset=utf-8, nosniff.
void plainError(httplib::Response& w, int status);

// Request bodies of the diagram and configuration endpoints: an object, or an empty one when the
// body cannot be read (these endpoints never report a reading problem).
nlohmann::ordered_json readBody(const std::string& body);

}  // namespace corvane
