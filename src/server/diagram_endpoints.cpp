// /api/diagrams and /api/folders: diagrams, their drawings and histories from and to HTTP.
#include <httplib.h>

#include "app/error_texts.h"
#include "server/server.h"
#include "support/json.h"

namespace corvane {
namespace {

// The reply form of a diagram (see writeReply); the summary one in the list of a large library.
void writeDiagramObject(JsonWriter& w, const Diagram& d, bool summary = false) {
  writeReply(w, d, summary);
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

void listDiagrams(Studio& studio, const httplib::Request& req, httplib::Response& res, const Params&) {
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
  reply->list = studio.diagrams.List();
  reply->summary = req.get_param_value("summary") == "1";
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
}

void createDiagram(Studio& studio, const httplib::Request& req, httplib::Response& res, const Params&) {
  auto in = readBody(req.body);
  replyDiagram(res, studio.diagrams.Create(memberString(in, "name"), memberString(in, "type"),
                                           memberString(in, "folder")));
}

void readDiagram(Studio& studio, const httplib::Request&, httplib::Response& res, const Params& p) {
  auto d = studio.diagrams.Find(std::string(p["id"]));
  if (!d) return jsonERR(res, texts::kNotFound);
  replyDiagram(res, *d);
}

void changeDiagram(Studio& studio, const httplib::Request& req, httplib::Response& res, const Params& p) {
  auto in = readBody(req.body);
  auto st = studio.diagrams.Change(std::string(p["id"]), memberString(in, "name"), memberString(in, "folder"));
  if (!st) return jsonERR(res, st.error().message);
  jsonOK(res, {{"ok", true}});
}

void deleteDiagram(Studio& studio, const httplib::Request&, httplib::Response& res, const Params& p) {
  studio.diagrams.Delete(std::string(p["id"]));
  jsonOK(res, {{"ok", true}});
}

void exportDrawing(Studio& studio, const httplib::Request&, httplib::Response& res, const Params& p) {
  auto d = studio.diagrams.Find(std::string(p["id"]));
  if (!d || d->HTMLContent.empty()) return plainError(res, 404);
  res.status = 200;
  res.body = d->HTMLContent;
  res.set_header("Content-Type", "text/html");
  res.set_header("Content-Disposition", "attachment; filename=corvane.html");
}

void diagramHistory(Studio& studio, const httplib::Request&, httplib::Response& res, const Params& p) {
  std::string body;
  JsonWriter w(body);
  w.beginObject().key("messages").beginArray();
  for (const auto& m : studio.diagrams.History(std::string(p["id"]))) writeReply(w, m);
  w.endArray().endObject();
  jsonRaw(res, std::move(body));
}

void listFolders(Studio& studio, const httplib::Request&, httplib::Response& res, const Params&) {
  std::string body;
  JsonWriter w(body);
  w.beginObject().key("folders").strings(studio.diagrams.Folders()).endObject();
  jsonRaw(res, std::move(body));
}

}  // namespace corvane
