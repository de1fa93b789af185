// POST /api/chat: the chat request from its body; the reply as one JSON object, or as server-sent
// events while it is written.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <thread>

#include "app/error_texts.h"
#include "server/chat_previews.h"
#include "server/server.h"
#include "support/base64.h"
#include "support/json.h"
#include "support/log.h"
#include "support/text.h"

namespace corvane {
namespace {

struct ChatRequest {
  std::string Text;
  std::string DiagramID;
  bool Retry = false;  // the page asks again after a failed turn
  std::vector<IncomingAttachment> Attachments;
  std::string AttachmentError;  // an attachment whose data is no base64: the chat is refused
};

// "attachments": an array of {"name": text, "data": the file's bytes in base64}. False for any
// other shape; data that is no base64 is noted in the request.
bool readAttachments(const nlohmann::ordered_json& list, ChatRequest& r) {
  if (!list.is_array()) return false;
  for (const auto& e : list) {
    if (!e.is_object()) return false;
    IncomingAttachment a;
    const auto* name = findMember(e, "name");
    const auto* data = findMember(e, "data");
    if ((name && !name->is_null() && !name->is_string()) || !data || !data->is_string()) return false;
    if (name && name->is_string()) a.Name = name->get<std::string>();
    auto bytes = base64Decode(data->get_ref<const std::string&>());
    if (!bytes) {
      if (r.AttachmentError.empty()) r.AttachmentError = std::string(texts::kAttachmentUnreadable) + a.Name;
    } else {
      a.Data = std::move(*bytes);
    }
    r.Attachments.push_back(std::move(a));
  }
  return true;
}

// One JSON value from the start of the body; a member of the wrong type fails the request.
std::optional<ChatRequest> readChatRequest(const std::string& body) {
  nlohmann::ordered_json v;
  try {
    std::istringstream in(sanitizeUtf8(body));
    in >> v;  // reads the first value only, as a stream decoder does
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  ChatRequest r;
  if (v.is_null()) return r;
  if (!v.is_object()) return std::nullopt;
  for (auto [name, field] : {std::pair{"text", &r.Text}, std::pair{"diagram_id", &r.DiagramID}}) {
    const auto* m = findMember(v, name);
    if (!m || m->is_null()) continue;
    if (!m->is_string()) return std::nullopt;
    *field = m->get<std::string>();
  }
  if (const auto* m = findMember(v, "retry"); m && !m->is_null()) {
    if (!m->is_boolean()) return std::nullopt;
    r.Retry = m->get<bool>();
  }
  if (const auto* m = findMember(v, "attachments"); m && !m->is_null())
    if (!readAttachments(*m, r)) return std::nullopt;
  return r;
}

std::string replyObject(const ChatReply& reply) {
  std::string body;
  JsonWriter w(body);
  w.beginObject();
  w.key("diagram_id").string(reply.diagramID);
  w.key("html").string(reply.html);
  w.key("response").string(reply.response);
  w.endObject();
  return body;
}

std::string errorObject(std::string_view text) {
  std::string body;
  JsonWriter(body).beginObject().key("error").string(text).endObject();
  return body;
}

// One server-sent event; JSON data never holds a line break, so it is one data line.
std::string event(std::string_view name, std::string_view data) {
  std::string e;
  e.reserve(name.size() + data.size() + 16);
  e.append("event: ").append(name).append("\ndata: ").append(data).append("\n\n");
  return e;
}

bool wantsEvents(const httplib::Request& req) {
  return req.get_header_value("Accept").find("text/event-stream") != std::string::npos;
}

constexpr auto kThinkingEvery = std::chrono::milliseconds(250);
constexpr auto kWatchEvery = std::chrono::milliseconds(200);
// How often a reader that has closed its sending side is asked, by a comment line it skips,
// whether it still reads: only a write tells a closed connection from a half-closed one.
constexpr auto kProbeEvery = std::chrono::seconds(1);
// Once the chat has ended, how long its last events wait for a reader that takes nothing.
constexpr auto kStall = std::chrono::seconds(30);
// How long the last events still wait once the studio is stopping.
constexpr auto kStoppingGrace = std::chrono::seconds(1);

#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
#else
constexpr int kSendFlags = MSG_DONTWAIT;  // SO_NOSIGPIPE is set on the socket instead
#endif

std::string numericAddress(const sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
  else if (a.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, text, sizeof text);
  return text;
}

int portOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// The socket of the request's connection, found among the process's descriptors by its two ends
// (the HTTP library does not hand it out); -1 when there is none.
int connectionOf(const httplib::Request& req) {
  long limit = ::sysconf(_SC_OPEN_MAX);
  if (limit <= 0 || limit > 65536) limit = 65536;
  for (int fd = 0; fd < limit; ++fd) {
    sockaddr_storage local{}, peer{};
    socklen_t n = sizeof local, m = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0 || portOf(local) != req.local_port) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &m) != 0 || portOf(peer) != req.remote_port) continue;
    if (numericAddress(peer) == req.remote_addr) return fd;
  }
  return -1;
}

// The events of one chat, written to its connection directly rather than through the HTTP
// library, whose every write waits as long as its write limit (a day) for a reader that has
// stopped reading, and refuses to write at all to one that has only closed its sending side.
// Events are queued and written as far as the connection takes them without waiting, so the chat
// runs on at its own pace whatever the reader does. The reader has left only when a write fails or
// the connection reports an error: a read of its end alone is a half-close.
// Without a connection (a HEAD request) the events are only collected.
class EventStream {
 public:
  explicit EventStream(int fd) : fd_(fd) {
#if !defined(MSG_NOSIGNAL) && defined(SO_NOSIGPIPE)
    int yes = 1;
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_NOSIGPIPE, &yes, sizeof yes);
#endif
  }

  bool direct() const { return fd_ >= 0; }

  // Writes the head of the reply with the headers already set on `res`.
  void begin(const httplib::Response& res) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (const auto& [name, value] : res.headers) head.append(name).append(": ").append(value).append("\r\n");
    head += "Content-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    std::lock_guard lock(mu_);
    out_ += head;
    flush();
  }

  // Queues one event and writes what the connection takes now; false once the reader has left.
  bool send(std::string_view e) {
    std::lock_guard lock(mu_);
    if (left_) return false;
    if (direct()) {
      char size[24];
      std::snprintf(size, sizeof size, "%zx\r\n", e.size());
      out_.append(size).append(e).append("\r\n");
      flush();
    } else {
      out_.append(e);
    }
    return !left_;
  }

  // Writes what it can and looks at the connection; false once the reader has left.
  bool watch() {
    if (!direct()) return true;
    std::lock_guard lock(mu_);
    if (left_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) left_ = true;
      char c;
      if (!left_ && (p.revents & POLLIN)) {
        ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) peerShut_ = true;
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) left_ = true;
      }
    }
    auto now = std::chrono::steady_clock::now();
    if (!left_ && peerShut_ && pending() == 0 && now - lastProbe_ >= kProbeEvery) {
      lastProbe_ = now;
      out_ += "3\r\n:\n\n\r\n";  // a comment line, which readers of events skip
    }
    flush();
    return !left_;
  }

  // Ends the stream and waits until it is written, the reader leaves, the reader takes nothing
  // for kStall, or the studio has been stopping for kStoppingGrace; then the connection is closed
  // for writing, so that nothing the library might still write reaches the reader.
  void finish(const std::stop_token& stopping) {
    if (!direct()) return;
    std::unique_lock lock(mu_);
    if (!left_) out_ += "0\r\n\r\n";
    std::optional<std::chrono::steady_clock::time_point> stoppingSince;
    for (;;) {
      flush();
      if (left_ || pending() == 0) break;
      auto now = std::chrono::steady_clock::now();
      if (now - lastProgress_ >= kStall) break;
      if (stopping.stop_requested()) {
        if (!stoppingSince) stoppingSince = now;
        if (now - *stoppingSince >= kStoppingGrace) break;
      }
      lock.unlock();
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(kWatchEvery.count()));
      lock.lock();
    }
    ::shutdown(fd_, SHUT_WR);
  }

  // The collected events of a stream without a connection.
  std::string collected() {
    std::lock_guard lock(mu_);
    return std::move(out_);
  }

 private:
  size_t pending() const { return out_.size() - head_; }

  // Writes without waiting; mu_ is held.
  void flush() {
    while (!left_ && pending() > 0) {
      ssize_t n = ::send(fd_, out_.data() + head_, pending(), kSendFlags);
      if (n > 0) {
        head_ += static_cast<size_t>(n);
        lastProgress_ = std::chrono::steady_clock::now();
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        left_ = true;
      }
    }
    // What was written is dropped once it is most of the buffer, so each byte moves a few times at most.
    if (head_ > 0 && head_ * 2 >= out_.size()) {
      out_.erase(0, head_);
      head_ = 0;
    }
  }

  const int fd_;
  std::mutex mu_;
  std::string out_;  // bytes for the connection; those before head_ are written
  size_t head_ = 0;
  bool left_ = false;
  bool peerShut_ = false;  // the reader has closed its sending side
  std::chrono::steady_clock::time_point lastProgress_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastProbe_{};
};

// The chat as server-sent events: each piece as it arrives, "thinking" while the model thinks, then
// the reply or the error. A reader that goes away stops the chat: its provider exchange is ended,
// nothing more is stored and nothing is drawn.
void streamChat(Studio& studio, const httplib::Request& req, ChatRequest request, httplib::Response& res) {
  res.status = 200;
  noSniff(res);
  EventStream stream(req.method == "HEAD" ? -1 : connectionOf(req));
  if (stream.direct()) {
    // The library writes nothing of its own on this connection (its attempt fails once the stream
    // is finished) and then closes it.
    const_cast<httplib::Request&>(req).set_header("Connection", "close");
    stream.begin(res);
  }

  std::stop_source stop;
  auto write = [&](const std::string& e) {
    if (!stream.send(e)) stop.request_stop();
  };
  // Nothing is written while the provider is silent, so the reader's leaving is watched for.
  std::mutex watchMu;
  std::condition_variable watchCv;
  bool finished = false;
  std::thread watcher([&] {
    std::unique_lock lock(watchMu);
    while (!watchCv.wait_for(lock, kWatchEvery, [&] { return finished; })) {
      if (!stream.watch()) {
        stop.request_stop();
        return;
      }
    }
  });
  // Drafts of the drawing while the reply is written, until it ends, stops or fails, or the
  // reader leaves; the final drawing comes with "done".
  std::shared_ptr<const Diagram> diagram;
  if (isPlainName(request.DiagramID)) diagram = studio.storage->FindDiagram(request.DiagramID);
  ChatPreviews previews(diagram ? studio.engine : nullptr, diagram ? diagram->Type : std::string(), stop.get_token(),
                        [&](const std::string& html) {
                          std::string data;
                          JsonWriter(data).beginObject().key("html").string(html).endObject();
                          write(event("preview", data));
                        });
  auto lastThinking = std::chrono::steady_clock::now() - kThinkingEvery;
  ChatHooks hooks{stop.get_token(), [&] {
                    auto now = std::chrono::steady_clock::now();
                    if (now - lastThinking < kThinkingEvery) return;
                    lastThinking = now;
                    write(event("thinking", "{}"));
                  }, [&] { previews.end(); }};
  std::string piece;
  auto reply = !request.AttachmentError.empty()
                   ? Result<ChatReply>(fail(request.AttachmentError))
                   : studio.chat.Send(request.DiagramID, request.Text, [&](std::string_view text) {
                       piece.clear();
                       JsonWriter(piece).beginObject().key("text").string(text).endObject();
                       write(event("delta", piece));
                       previews.add(text);
                     }, hooks, request.Retry, request.Attachments);
  previews.end();
  {
    std::lock_guard lock(watchMu);
    finished = true;
  }
  watchCv.notify_all();
  watcher.join();
  if (!reply && reply.error().message == texts::kStopped && stop.stop_requested()) {
    logLine("chat stopped: the page left before the reply was complete (diagram " + request.DiagramID + ")");
  } else {
    write(reply ? event("done", replyObject(*reply)) : event("error", errorObject(reply.error().message)));
  }
  stream.finish(studio.chat.stopping());
  if (!stream.direct()) res.set_content(stream.collected(), "text/event-stream");
}

}  // namespace

void sendChat(Studio& studio, const httplib::Request& req, httplib::Response& res, const Params&) {
  auto in = readChatRequest(req.body);
  if (wantsEvents(req)) {
    if (in) return streamChat(studio, req, std::move(*in), res);
    res.status = 200;
    return res.set_content(event("error", errorObject(texts::kInvalid)), "text/event-stream");
  }
  if (!in) return jsonERR(res, texts::kInvalid);
  if (!in->AttachmentError.empty()) return jsonERR(res, in->AttachmentError);
  auto reply = studio.chat.Send(in->DiagramID, in->Text, {}, {}, in->Retry, in->Attachments);
  if (!reply) return jsonERR(res, reply.error().message);
  jsonRaw(res, replyObject(*reply));
}

}  // namespace corvane
