// POST /api/chat: the chat request from its body, the reply as one JSON object.
#include <httplib.h>

#include <sstream>

#include "app/error_texts.h"
#include "server/server.h"
#include "support/json.h"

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

}  // namespace

void sendChat(Studio& studio, const httplib::Request& req, httplib::Response& res, const Params&) {
  auto in = readChatRequest(req.body);
  if (!in) return jsonERR(res, texts::kInvalid);
  auto reply = studio.chat.Send(in->DiagramID, in->Text);
  if (!reply) return jsonERR(res, reply.error().message);

  std::string body;
  JsonWriter w(body);
  w.beginObject();
  w.key("diagram_id").string(reply->diagramID);
  w.key("html").string(reply->html);
  w.key("response").string(reply->response);
  w.endObject();
  jsonRaw(res, std::move(body));
}

}  // namespace corvane
