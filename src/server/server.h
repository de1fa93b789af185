#pragma once
// The HTTP service: routes, the cross-origin wrapper, the page, the JSON replies and the endpoints.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "models/types.h"
#include "server/router.h"
#include "services/ai.h"
#include "services/corvane.h"
#include "services/keychain.h"
#include "services/storage.h"
#include "support/error.h"

namespace httplib {
struct Request;
struct Response;
class Server;
}  // namespace httplib

namespace corvane {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class Server {
 public:
  Server(std::shared_ptr<Storage> st, std::shared_ptr<AIClient> ai,
         std::shared_ptr<CorvaneEngine> en, std::shared_ptr<KeychainService> kc);
  ~Server();

  // Registers the routes, logs "HTTP: 127.0.0.1:<port>", binds and serves. Returns only when
  // serving ends, with the reason.
  Status Start(int port);
  // For tests: bind to a free loopback port (returned), then Serve() on another thread; Stop().
  Result<int> BindAnyPort();
  Status Serve();
  void Stop();

  // Every request is first admitted on its request line and headers alone: its Host, its Origin
  // where it would reach the API, the size of its headers, its declared length. False when it has
  // been refused (403, 431, 413) and its connection is to end with its body unread.
  bool admit(const httplib::Request& req, httplib::Response& res);
  // Every admitted request passes through here, its body read: path cleaning, routing.
  void Dispatch(const httplib::Request& req, httplib::Response& res);

  void handleDiagrams(const httplib::Request& req, httplib::Response& res);
  void handleDiagram(const httplib::Request& req, httplib::Response& res);
  void handleFolders(const httplib::Request& req, httplib::Response& res);
  void handleChat(const httplib::Request& req, httplib::Response& res);
  void handleConfigs(const httplib::Request& req, httplib::Response& res);
  void handleConfig(const httplib::Request& req, httplib::Response& res);

  // Renders with repair and retry; stores the first success on the diagram. "" when all fail.
  std::string renderWithRetry(const Diagram& d, const std::string& js);

  std::shared_ptr<Storage> storage;
  std::shared_ptr<AIClient> aiClient;
  std::shared_ptr<CorvaneEngine> engine;  // null when no renderer was found at start
  std::shared_ptr<KeychainService> kc;

 private:
  void registerRoutes();
  Handler wrap(void (Server::*h)(const httplib::Request&, httplib::Response&));
  void servePage(const httplib::Request& req, httplib::Response& res);
  void routeEverything(httplib::Server& http);
  void widenBacklog();

  Router<Handler> router_;
  const Handler* page_ = nullptr;  // the route of everything that is not the API
  std::unique_ptr<httplib::Server> http_;
  int port_ = 18888;
  std::shared_ptr<int> listenFd_ = std::make_shared<int>(-1);
  std::mutex serveMu_;  // orders Serve() against Stop()
  bool serveBegun_ = false;
  bool stopRequested_ = false;
  std::atomic<bool> serveEnded_{false};
  std::mutex connectionTestMu_;  // one connection test at a time: they share "apikey_test"
};

std::shared_ptr<Server> NewServer(std::shared_ptr<Storage> st, std::shared_ptr<AIClient> ai,
                                  std::shared_ptr<CorvaneEngine> en,
                                  std::shared_ptr<KeychainService> kc);

// JSON replies: status 200, "application/json", compact, members sorted, one line feed after.
void jsonOK(httplib::Response& w, const nlohmann::json& v);
// The same for a value already written compactly by the JSON writer.
void jsonRaw(httplib::Response& w, std::string body);
void jsonERR(httplib::Response& w, std::string_view msg);
// Status with a body of one line feed, text/plain; charset=utf-8, nosniff.
void plainError(httplib::Response& w, int status);

// Request bodies of the diagram and configuration endpoints: an object, or an empty one when the
// body cannot be read (these endpoints never report a reading problem).
nlohmann::ordered_json readBody(const std::string& body);

}  // namespace corvane
