// Diagrams and folders: list, create, read, rename and move, delete, export, history.
#include <httplib.h>

#include "server/server.h"
#include "support/json.h"

namespace corvane {
namespace {

// The reply form of a diagram, members in byte order. The summary form leaves out the drawing
// and its document, which the list of a large library does not need.
void writeDiagramObject(JsonWriter& w, const Diagram& d, bool summary = false) {
  w.beginObject();
  w.key("created_at").instant(d.CreatedAt);
  w.key("folder").string(d.Folder);
  if (!summary) w.key("html_content").string(d.HTMLContent);
  w.key("icon").string(Icon(d.Type));
  w.key("id").string(d.ID);
  if (!summary) w.key("json_content").string(d.JSONContent);
  w.key("name").string(d.Name);
  w.key("type").string(d.Type);
  w.key("type_name").string(DisplayName(d.Type));
  w.key("updated_at").instant(d.UpdatedAt);
  w.endObject();
}

void replyDiagram(httplib::Response& res, const Diagram& d) {
  std::string body;
  JsonWriter w(body);
  w.beginObject().key("diagram");
  writeDiagramObject(w, d);
  w.endObject();
  jsonRaw(res, std::move(body));
}

}  // namespace

void Server::handleDiagrams(const httplib::Request& req, httplib::Response& res) {
  if (req.method == "GET") {
    bool summary = req.get_param_value("summary") == "1";
    // Written in pieces as the connection takes them, from the records as they stood when the
    // request came, outside the store's lock: a full list is tens of megabytes, which never need
    // to be in memory at once, and a slow reader holds up no one.
    struct ListReply {
      std::vector<std::shared_ptr<const Diagram>> list;
      bool summary = false;
      size_t next = 0;
      std::string piece;  // reused: its memory is written once, not once per piece
    };
    auto reply = std::make_shared<ListReply>();
    reply->list = storage->SnapshotDiagrams();
    reply->summary = summary;
    res.status = 200;
    res.set_chunked_content_provider("application/json", [reply](size_t, httplib::DataSink& sink) {
      constexpr size_t kPiece = 256 * 1024;
      std::string& piece = reply->piece;
      piece.clear();
      if (reply->next == 0) piece = "{\"diagrams\":[";
      while (reply->next < reply->list.size() && piece.size() < kPiece) {
        if (reply->next > 0) piece.push_back(',');
        JsonWriter w(piece);
        writeDiagramObject(w, *reply->list[reply->next++], reply->summary);
      }
      bool last = reply->next == reply->list.size();
      if (last) piece += "]}\n";
      if (!sink.write(piece.data(), piece.size())) return false;
      if (last) sink.done();
      return true;
    });
    return;
  }
  if (req.method == "POST") {
    auto in = readBody(req.body);
    std::string name = memberString(in, "name");
    std::string type = memberString(in, "type");
    if (name.empty()) name = "未命名";
    if (type.empty()) type = "architecture";
    return replyDiagram(res, storage->CreateDiagram(name, type, memberString(in, "folder")));
  }
  plainError(res, 405);
}

void Server::handleDiagram(const httplib::Request& req, httplib::Response& res) {
  std::string_view rest = req.path;
  rest.remove_prefix(std::string_view("/api/diagrams/").size());
  size_t slash = rest.find('/');
  std::string id(rest.substr(0, slash));
  std::string_view action = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  bool hasAction = slash != std::string_view::npos;

  if (hasAction && action == "export") {
    auto d = storage->FindDiagram(id);
    if (!d || d->HTMLContent.empty()) return plainError(res, 404);
    res.status = 200;
    res.body = d->HTMLContent;
    res.set_header("Content-Type", "text/html");
    res.set_header("Content-Disposition", "attachment; filename=corvane.html");
    return;
  }
  if (hasAction && action == "messages") {
    std::string body;
    JsonWriter w(body);
    w.beginObject().key("messages").beginArray();
    for (const auto& m : storage->GetMessages(id)) {
      w.beginObject();
      w.key("content").string(m.Content);
      w.key("role").string(m.Role);
      w.key("timestamp").instant(m.Timestamp);
      w.endObject();
    }
    w.endArray().endObject();
    return jsonRaw(res, std::move(body));
  }
  if (req.method == "PUT") {
    auto in = readBody(req.body);
    // Applied to the diagram as stored at this moment, so a drawing stored meanwhile stays.
    if (!storage->ChangeDiagram(id, memberString(in, "name"), memberString(in, "folder")))
      return jsonERR(res, "not found");
    return jsonOK(res, {{"ok", true}});
  }
  if (req.method == "DELETE") {
    storage->DeleteDiagram(id);
    return jsonOK(res, {{"ok", true}});
  }
  auto d = storage->FindDiagram(id);
  if (!d) return jsonERR(res, "not found");
  replyDiagram(res, *d);
}

void Server::handleFolders(const httplib::Request&, httplib::Response& res) {
  std::string body;
  JsonWriter w(body);
  w.beginObject().key("folders").strings(storage->ListFolders()).endObject();
  jsonRaw(res, std::move(body));
}

}  // namespace corvane
