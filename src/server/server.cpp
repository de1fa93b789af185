#include "server/server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <list>
#include <unordered_set>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "server/endpoints.h"
#include "server/memory_trim.h"
#include "support/json.h"
#include "support/log.h"
#include "support/text.h"

namespace corvane {

extern const unsigned char kIndexHtml[];
extern const std::size_t kIndexHtmlSize;

namespace {

constexpr const char* kNoCache = "no-cache, no-store, must-revalidate";

}  // namespace

// No reply of the studio is to be read as another type than it says: a drawing or a name that
// looks like markup or script stays the JSON or text it was sent as.
void noSniff(httplib::Response& res) {
  if (!res.has_header("X-Content-Type-Options")) res.set_header("X-Content-Type-Options", "nosniff");
}

// The connections with a request being served, by the client's port: from its admission until its
// reply has been written.
class BusyConnections {
 public:
  void add(int peerPort) {
    std::lock_guard lock(mu_);
    ports_.insert(peerPort);
  }
  void remove(int peerPort) {
    std::lock_guard lock(mu_);
    if (auto it = ports_.find(peerPort); it != ports_.end()) ports_.erase(it);
  }
  bool contains(int peerPort) {
    std::lock_guard lock(mu_);
    return ports_.contains(peerPort);
  }

 private:
  std::mutex mu_;
  std::unordered_multiset<int> ports_;
};

namespace {

// Closes every idle connection this process accepted on `port`: its reading side is ended, so its
// wait for a next request ends at once (the library waits up to its keep-alive limit, a day). A
// connection with a request in progress is left alone: the library refuses to write a reply on a
// socket whose reading side has ended. The library keeps no list of its connections, so they are
// found among the process's descriptors by their local port (connected ones only: the listener
// has no peer).
void closeIdle(int port, BusyConnections& busy) {
  auto idlePeer = [&](int fd) {
    sockaddr_in local{}, peer{};
    socklen_t n = sizeof local, m = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0 || local.sin_family != AF_INET) return false;
    if (ntohs(local.sin_port) != port) return false;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &m) != 0) return false;
    return !busy.contains(ntohs(peer.sin_port));
  };
  long limit = ::sysconf(_SC_OPEN_MAX);
  if (limit <= 0 || limit > 65536) limit = 65536;
  for (int fd = 0; fd < limit; ++fd)
    if (idlePeer(fd)) ::shutdown(fd, SHUT_RD);
}

// One thread per connection: a chat can take minutes, and a fixed pool would let a few slow
// chats (or idle keep-alive connections) starve every other request. Every thread is joined: none
// outlives the server.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  ThreadPerConnection(int port, std::shared_ptr<BusyConnections> busy) : port_(port), busy_(std::move(busy)) {}
  ~ThreadPerConnection() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    reap();
    auto conn = connections_.emplace(connections_.end());
    conn->thread = std::thread([this, conn, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(mu_);
      conn->done = true;
      changed_.notify_all();
    });
  }

  // Runs once the listener is closed: idle connections are closed, requests in progress finish.
  void shutdown() override {
    std::unique_lock lock(mu_);
    auto allDone = [this] {
      for (const auto& c : connections_)
        if (!c.done) return false;
      return true;
    };
    while (!allDone()) {
      lock.unlock();
      closeIdle(port_, *busy_);  // again each round: a request may have finished meanwhile
      lock.lock();
      changed_.wait_for(lock, std::chrono::milliseconds(100), allDone);
    }
    reap();
  }

 private:
  struct Connection {
    std::thread thread;
    bool done = false;
  };
  // Joins the threads that have ended; mu_ is held.
  void reap() {
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (!it->done) {
        ++it;
        continue;
      }
      it->thread.join();
      it = connections_.erase(it);
    }
  }

  const int port_;
  const std::shared_ptr<BusyConnections> busy_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::list<Connection> connections_;
};

// Percent-encodes what cannot stand in a Location header's path as it is.
std::string escapePath(std::string_view p) {
  std::string out;
  for (unsigned char c : p) {
    if (std::isalnum(c) || std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHexUpper[c >> 4]);
      out.push_back(kHexUpper[c & 15]);
    }
  }
  return out;
}

// No real request comes near this: a chat text, or a document of hundreds of components, is a few
// hundred kilobytes. Bodies are held in memory whole, so the cap is what keeps one upload from
// taking gigabytes.
constexpr size_t kMaxBody = 8 * 1024 * 1024;
// A chat may carry four images of 5 MiB each, a third larger again in base64, besides its text.
constexpr size_t kMaxChatBody = 32 * 1024 * 1024;

size_t maxBodyOf(const httplib::Request& req) { return req.path == "/api/chat" ? kMaxChatBody : kMaxBody; }
// The library reads any number of header lines (each up to 8 KiB) before anything here runs. No
// browser sends more than a few kilobytes; a request with more is not served.
constexpr size_t kMaxHeaders = 64 * 1024;
// A request or reply at least this large leaves free memory behind that is given back afterwards.
constexpr size_t kLargeExchange = 1024 * 1024;

size_t headerBytes(const httplib::Request& req) {
  size_t n = 0;
  for (const auto& [name, value] : req.headers) n += name.size() + value.size() + 4;  // ": " and CR LF
  return n;
}

// Answers with a short text and ends the connection without reading the rest of the request: its
// body (perhaps a gigabyte) must never be read, nor taken for the next request. The library ends
// a connection only when writing a reply fails, so the text is written by a provider that then
// reports failure; "Connection: close" on the request makes the reply say so.
void refuseAndClose(const httplib::Request& req, httplib::Response& res, int status, std::string_view why) {
  const_cast<httplib::Request&>(req).set_header("Connection", "close");
  res.status = status;
  noSniff(res);
  auto text = std::make_shared<std::string>(std::string(why) + "\n");
  res.set_content_provider(text->size(), "text/plain; charset=utf-8",
                           [text](size_t, size_t, httplib::DataSink& sink) {
                             sink.write(text->data(), text->size());
                             return false;
                           });
}

constexpr std::string_view kTooLarge = "request body too large";

// The declared length of the body: none without one or when it is no number; the largest number
// when it is one too long to hold.
std::optional<uint64_t> declaredLength(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  std::string v = req.get_header_value("Content-Length");
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<uint64_t>::max();
  if (ec != std::errc()) return std::nullopt;
  return n;
}

// Reads the body into the request: at most maxBodyOf(req) bytes of it, counted after any content coding
// is undone, so a chunked body, or one without a length, is refused as soon as it grows past the
// cap. False when the request has been answered instead.
bool readCapped(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read,
                MemoryTrim& trim) {
  std::string body;
  const size_t maxBody = maxBodyOf(req);
  if (auto n = declaredLength(req); n && *n <= maxBody) body.reserve(*n);
  // A form would go through the library's form parser, and only its parts' contents would be
  // counted; no handler reads a form, so its bytes are counted as they come, and dropped.
  auto& headers = const_cast<httplib::Request&>(req).headers;
  std::string formType;
  if (req.is_multipart_form_data()) {
    formType = req.get_header_value("Content-Type");
    headers.erase("Content-Type");
  }
  size_t seen = 0;
  auto take = [&](const char* data, size_t n) {
    seen += n;
    if (seen > maxBody) return false;
    if (formType.empty()) body.append(data, n);
    return true;
  };
  bool ok = read(take);
  if (!formType.empty()) headers.emplace("Content-Type", formType);
  if (seen > maxBody) {
    refuseAndClose(req, res, 413, kTooLarge);
    trim.ask();  // what was read is freed on return
    return false;
  }
  if (!ok) return false;  // the library has set the status of a body it could not read
  const_cast<httplib::Request&>(req).body = std::move(body);
  return true;
}

// Runs once a reply has been written. The buffers of a large exchange would stay with the
// connection until its next request; they are dropped here, and the free memory they leave is
// given back to the system once the studio is quiet.
void releaseLarge(const httplib::Request& req, const httplib::Response& res, MemoryTrim& trim) {
  // A reply kept in memory (content_length_) was not built for this exchange, but it was written
  // now: it counts, so that what is kept for a busy spell is let go of once it ends.
  if (headerBytes(req) + req.body.size() + res.body.size() + res.content_length_ < kLargeExchange) return;
  auto& q = const_cast<httplib::Request&>(req);
  httplib::Headers().swap(q.headers);
  std::string().swap(q.body);
  std::string().swap(const_cast<httplib::Response&>(res).body);
  trim.ask();
}

}  // namespace

Server::Server(std::shared_ptr<Studio> studio)
    : studio_(std::move(studio)), busy_(std::make_shared<BusyConnections>()), trim_(std::make_shared<MemoryTrim>()) {
  trim_->whenQuiet(releaseKeptReplies);
}

Server::~Server() { Stop(); }

std::shared_ptr<Server> NewServer(std::shared_ptr<Studio> studio) {
  return std::make_shared<Server>(std::move(studio));
}

namespace {

// The row a request goes to; API rows are those under /api/.
const Route<Action>* routeOf(const httplib::Request& req, Params& params) {
  return findRoute(routeTable(), req.method, req.path, params);
}

bool isApi(const Route<Action>* row) { return row && row->pattern.starts_with("/api/"); }

}  // namespace

bool Server::admit(const httplib::Request& req, httplib::Response& res) {
  // Replies travel over loopback only, where compressing them saves nothing and costs a lot: the
  // HTTP library answers a browser's "br" with brotli at its slowest setting (0.6 s for a list of
  // 140 KB). Without Accept-Encoding it sends every reply as it is.
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");

  // Only our own address may be named: a foreign name pointing at 127.0.0.1 (DNS rebinding)
  // must not reach the API with the browser's blessing.
  std::string own = ":" + std::to_string(port_);
  std::string host = req.get_header_value("Host");
  if (host != "127.0.0.1" + own && host != "localhost" + own) {
    refuseAndClose(req, res, 403, "forbidden: unknown host");
    return false;
  }
  // Other web sites may post "simple" requests to the API without a preflight; the browser tells
  // us who sent them. Requests without Origin (curl, scripts) are served, and so is the page,
  // which carries no data. A path that is to be cleaned first is only redirected.
  Params params;
  if (req.has_header("Origin") && cleanPath(req.path) == req.path && isApi(routeOf(req, params))) {
    std::string origin = req.get_header_value("Origin");
    if (origin != "http://127.0.0.1" + own && origin != "http://localhost" + own) {
      refuseAndClose(req, res, 403, "forbidden: requests from other web sites are not accepted");
      return false;
    }
  }
  if (headerBytes(req) > kMaxHeaders) {
    refuseAndClose(req, res, 431, "request header fields too large");
    return false;
  }
  if (auto n = declaredLength(req); n && *n > maxBodyOf(req)) {
    refuseAndClose(req, res, 413, kTooLarge);
    return false;
  }
  return true;
}

void Server::Dispatch(const httplib::Request& req, httplib::Response& res) {
  std::string clean = cleanPath(req.path);
  if (clean != req.path) {
    std::string location = escapePath(clean);
    if (auto q = req.target.find('?'); q != std::string::npos) location += req.target.substr(q);
    res.status = 301;
    res.set_header("Location", location);
    if (req.method == "GET" || req.method == "HEAD")
      res.set_content("<a href=\"" + location + "\">Moved Permanently</a>.\n\n", "text/html; charset=utf-8");
    return;
  }
  Params params;
  const Route<Action>* row = routeOf(req, params);
  if (!row) return;
  if (isApi(row)) {
    res.set_header("Access-Control-Allow-Origin", "http://127.0.0.1:" + std::to_string(port_));
    res.set_header("Access-Control-Allow-Methods", "GET,POST,PUT,DELETE,OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Content-Type");
    res.set_header("Cache-Control", kNoCache);
    if (req.method == "OPTIONS") {
      res.status = 200;
      return;
    }
  }
  row->action(*studio_, req, res, params);
}

void servePage(Studio&, const httplib::Request& req, httplib::Response& res, const Params&) {
  res.set_header("Cache-Control", kNoCache);
  if (req.path == "/") {
    // The page acts with the studio's rights: a site that framed it could have the user click its
    // buttons (a delete passes the Origin check, as the request comes from the page itself).
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Content-Security-Policy", "frame-ancestors 'none'");
    res.status = req.ranges.empty() ? 200 : 206;
    res.set_header("Accept-Ranges", "bytes");
    res.set_content(reinterpret_cast<const char*>(kIndexHtml), kIndexHtmlSize, "text/html; charset=utf-8");
  } else if (req.path == "/index.html") {
    res.status = 301;
    res.set_header("Location", "./");
  } else {
    res.status = 404;
    res.set_content("404 page not found\n", "text/plain; charset=utf-8");
  }
}

// ---- listening ----

namespace {
void configure(httplib::Server& http, std::shared_ptr<int> listenFd, const int& port,
               std::shared_ptr<BusyConnections> busy) {
  // Made when serving begins, when the port is known.
  http.new_task_queue = [&port, busy] { return new ThreadPerConnection(port, busy); };
  // Persistent connections without a time limit on reading or writing: a chat reply may take
  // minutes to produce, and the page keeps its connection.
  constexpr time_t kDay = 24 * 60 * 60;
  http.set_keep_alive_max_count(std::numeric_limits<size_t>::max());
  http.set_keep_alive_timeout(kDay);
  http.set_read_timeout(kDay);
  http.set_write_timeout(kDay);
  // Small JSON replies on a kept-alive connection otherwise wait ~40 ms for a delayed ACK.
  http.set_tcp_nodelay(true);
  // SO_REUSEADDR lets a restarted studio take its port back at once; the library's default
  // SO_REUSEPORT would also let a second copy share the port with a running one, silently.
  http.set_socket_options([listenFd](socket_t sock) {
    *listenFd = sock;
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}
}  // namespace

// Whether the loopback port can be bound: the HTTP library's bind does not reliably refuse a port
// that another process is already listening on.
static Status probePort(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(std::string("bind: ") + std::strerror(err));
  return {};
}

// Every request is first admitted on its request line and headers alone, before the library reads
// a byte of its body; then every method and path goes to Dispatch, which does its own routing.
// Bodies are read by readCapped, not by the library, which would read any length it is given.
void Server::routeEverything(httplib::Server& http) {
  http.set_pre_routing_handler([this](const httplib::Request& q, httplib::Response& r) {
    busy_->add(q.remote_port);
    noSniff(r);
    if (admit(q, r)) return httplib::Server::HandlerResponse::Unhandled;
    // A refusal's reply may never be written in full (the logger then does not run); headers of
    // megabytes have been read all the same.
    if (headerBytes(q) >= kLargeExchange) trim_->ask();
    return httplib::Server::HandlerResponse::Handled;
  });
  auto all = [this](const httplib::Request& q, httplib::Response& r) { Dispatch(q, r); };
  auto withBody = [this](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader& read) {
    if (readCapped(q, r, read, *trim_)) Dispatch(q, r);
  };
  http.Get(".*", all);  // GET and HEAD
  http.Post(".*", withBody);
  http.Put(".*", withBody);
  http.Delete(".*", withBody);
  http.Options(".*", all);
  http.Patch(".*", withBody);
  // Runs once a reply has been written.
  http.set_logger([busy = busy_, trim = trim_](const httplib::Request& q, const httplib::Response& r) {
    releaseLarge(q, r, *trim);
    busy->remove(q.remote_port);
  });
}

// The HTTP library listens with a backlog of 5: a burst of new connections (a page reload with
// many requests, a load test) then sees connections that are established but wait seconds to be
// accepted. Listening again on the same socket widens the queue.
void Server::widenBacklog() {
  if (*listenFd_ >= 0) ::listen(*listenFd_, SOMAXCONN);
}

Status Server::Start(int port) {
  port_ = port;
  logLine("HTTP: 127.0.0.1:" + std::to_string(port));
  http_ = std::make_unique<httplib::Server>();
  configure(*http_, listenFd_, port_, busy_);
  routeEverything(*http_);
  std::string address = "127.0.0.1:" + std::to_string(port);
  if (auto free = probePort(port); !free)
    return fail("listen tcp " + address + ": " + free.error().message +
                " (is Corvane Studio already running?)");
  if (!http_->bind_to_port("127.0.0.1", port))
    return fail("listen tcp " + address + ": the address cannot be bound");
  widenBacklog();
  return Serve();
}

Result<int> Server::BindAnyPort() {
  http_ = std::make_unique<httplib::Server>();
  configure(*http_, listenFd_, port_, busy_);
  routeEverything(*http_);
  int port = http_->bind_to_any_port("127.0.0.1");
  if (port <= 0) return fail("cannot bind a loopback port");
  widenBacklog();
  port_ = port;
  return port;
}

Status Server::Serve() {
  {
    std::lock_guard lock(serveMu_);
    if (stopRequested_ || !http_) return {};
    serveBegun_ = true;
  }
  bool ok = http_->listen_after_bind();  // returns once every connection has ended
  {
    std::lock_guard lock(serveMu_);
    serveEnded_ = true;
  }
  serveEndedCv_.notify_all();
  if (!ok) return fail("serving ended: accepting connections failed");
  return {};
}

void Server::Stop() {
  {
    std::lock_guard lock(serveMu_);
    stopRequested_ = true;
    // Never served: the flag above keeps a later Serve() from starting.
    if (!http_ || !serveBegun_ || serveEnded_) return;
  }
  // Serving has begun but may not be listening yet; a stop sent before that would be lost and the
  // serving thread would wait for connections forever.
  while (!http_->is_running() && !serveEnded_) std::this_thread::yield();
  http_->stop();
  // Chats in progress end within a second instead of waiting for their provider.
  if (studio_->ai) studio_->ai->StopAll();
  studio_->chat.StopAll();
  std::unique_lock lock(serveMu_);
  serveEndedCv_.wait(lock, [this] { return serveEnded_.load(); });
}

// ---- replies ----

void jsonRaw(httplib::Response& w, std::string body) {
  body.push_back('\n');
  w.status = 200;
  w.body = std::move(body);  // replies can be tens of megabytes: no copy
  w.set_header("Content-Type", "application/json");
}

void jsonOK(httplib::Response& w, const nlohmann::json& v) {
  std::string body;
  JsonWriter(body).value(v);
  jsonRaw(w, std::move(body));
}

void jsonERR(httplib::Response& w, std::string_view msg) {
  std::string body;
  JsonWriter(body).beginObject().key("error").string(msg).endObject();
  jsonRaw(w, std::move(body));
}

void plainError(httplib::Response& w, int status) {
  w.status = status;
  w.set_content("\n", "text/plain; charset=utf-8");
  noSniff(w);
}

nlohmann::ordered_json readBody(const std::string& body) {
  auto v = parseJson(body);
  if (!v || !v->is_object()) return nlohmann::ordered_json::object();
  return std::move(*v);
}

}  // namespace corvane
