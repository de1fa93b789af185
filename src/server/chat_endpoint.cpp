// The chat: store the request, ask the model, store the reply, draw the document in it.
#include <httplib.h>

#include <sstream>

#include "server/drawing.h"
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

void Server::handleChat(const httplib::Request& req, httplib::Response& res) {
  auto in = readChatRequest(req.body);
  if (!in || in->Text.empty()) return jsonERR(res, "invalid");
  if (in->DiagramID.empty()) return jsonERR(res, "no diagram id");
  // The identifier becomes a file name.
  if (in->DiagramID.find('/') != std::string::npos || in->DiagramID.find('\0') != std::string::npos)
    return jsonERR(res, "invalid");

  storage->AddMessage(in->DiagramID, "user", in->Text);
  auto config = storage->GetActiveConfig();
  if (!config) return jsonERR(res, "未配置AI模型");

  std::vector<AIMessage> history;
  for (auto& m : storage->GetMessages(in->DiagramID))
    history.push_back({std::move(m.Role), std::move(m.Content)});

  std::string full;
  Status st = aiClient ? aiClient->Chat(*config, history, [&](std::string_view piece) { full.append(piece); })
                       : fail("the AI client is not available");
  if (!st) return jsonERR(res, st.error().message);

  storage->AddMessage(in->DiagramID, "assistant", full);
  auto d = storage->GetDiagram(in->DiagramID);
  std::string js = extractJSON(full);
  std::string html;
  if (engine && d && !js.empty()) html = renderWithRetry(*d, js);

  std::string body;
  JsonWriter w(body);
  w.beginObject();
  w.key("diagram_id").string(in->DiagramID);
  w.key("html").string(html);
  w.key("response").string(full);
  w.endObject();
  jsonRaw(res, std::move(body));
}

}  // namespace corvane
