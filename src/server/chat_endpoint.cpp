// POST /api/chat: the chat request from its body, the reply as one JSON object.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <thread>

#include "app/error_texts.h"
#include "server/server.h"
#include "support/json.h"
#include "support/log.h"

namespace corvane {
namespace {

struct ChatRequest {
  std::string Text;
  std::string DiagramID;
};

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

// The chat as server-sent events: each piece as it arrives, "thinking" while the model thinks, then
// the reply or the error. A reader that goes away stops the chat: its provider exchange is ended,
// nothing more is stored and nothing is drawn.
void streamChat(Studio& studio, ChatRequest in, httplib::Response& res) {
  res.status = 200;
  noSniff(res);
  res.set_chunked_content_provider("text/event-stream", [&studio, request = std::move(in)](size_t, httplib::DataSink& sink) {
    std::stop_source stop;
    auto write = [&](const std::string& e) {
      if (!stop.stop_requested() && !sink.write(e.data(), e.size())) stop.request_stop();
    };
    // Nothing is written while the provider is silent, so the reader's leaving is watched for.
    std::mutex watchMu;
    std::condition_variable watchCv;
    bool finished = false;
    std::thread watcher([&] {
      std::unique_lock lock(watchMu);
      while (!watchCv.wait_for(lock, kWatchEvery, [&] { return finished; })) {
        if (!sink.is_writable()) {
          stop.request_stop();
          return;
        }
      }
    });
    auto lastThinking = std::chrono::steady_clock::now() - kThinkingEvery;
    ChatHooks hooks{stop.get_token(), [&] {
                      auto now = std::chrono::steady_clock::now();
                      if (now - lastThinking < kThinkingEvery) return;
                      lastThinking = now;
                      write(event("thinking", "{}"));
                    }};
    std::string piece;
    auto reply = studio.chat.Send(request.DiagramID, request.Text, [&](std::string_view text) {
      piece.clear();
      JsonWriter(piece).beginObject().key("text").string(text).endObject();
      write(event("delta", piece));
    }, hooks);
    {
      std::lock_guard lock(watchMu);
      finished = true;
    }
    watchCv.notify_all();
    watcher.join();
    if (!reply && reply.error().message == texts::kStopped && stop.stop_requested()) {
      logLine("chat stopped: the page left before the reply was complete (diagram " + request.DiagramID + ")");
      return false;
    }
    write(reply ? event("done", replyObject(*reply)) : event("error", errorObject(reply.error().message)));
    if (stop.stop_requested()) return false;
    sink.done();
    return true;
  });
}

}  // namespace

void sendChat(Studio& studio, const httplib::Request& req, httplib::Response& res, const Params&) {
  auto in = readChatRequest(req.body);
  if (wantsEvents(req)) {
    if (in) return streamChat(studio, std::move(*in), res);
    res.status = 200;
    return res.set_content(event("error", errorObject(texts::kInvalid)), "text/event-stream");
  }
  if (!in) return jsonERR(res, texts::kInvalid);
  auto reply = studio.chat.Send(in->DiagramID, in->Text);
  if (!reply) return jsonERR(res, reply.error().message);
  jsonRaw(res, replyObject(*reply));
}

}  // namespace corvane
