// /api/diagrams and /api/folders: diagrams, their drawings and histories from and to HTTP.
#include <httplib.h>

#include <atomic>
#include <charconv>
#include <list>
#include <mutex>

#include "app/error_texts.h"
#include "server/server.h"
#include "support/json.h"

namespace corvane {
namespace {

// The reply form of a diagram (see writeReply); the summary one in the list of a large library.
void writeDiagramObject(JsonWriter& w, const Diagram& d, bool summary = false) {
  writeReply(w, d, summary);
}

// {"diagram": ...} without its closing line feed.
std::string diagramBody(const Diagram& d) {
  std::string body;
  JsonWriter w(body);
  w.beginObject().key("diagram");
  writeDiagramObject(w, d);
  w.endObject();
  return body;
}

void replyDiagram(httplib::Response& res, const Diagram& d) { jsonRaw(res, diagramBody(d)); }

// The reply of one diagram, kept encoded for the diagrams read most recently. A record is never
// changed, only replaced, so a reply kept with the record it was written from stays right for as
// long as that record is the diagram's; the page reads the same diagram again and again.
class EncodedDiagrams {
 public:
  std::shared_ptr<const std::string> reply(const std::shared_ptr<const Diagram>& d) {
    {
      std::lock_guard lock(mu_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->record != d) continue;
        kept_.splice(kept_.begin(), kept_, it);  // most recent first
        return it->body;
      }
    }
    std::string body = diagramBody(*d);
    body.push_back('\n');
    auto encoded = std::make_shared<const std::string>(std::move(body));
    if (encoded->size() > kBytes / 4) return encoded;  // one that would push out many others
    std::lock_guard lock(mu_);
    kept_.push_front({d, encoded});
    bytes_ += encoded->size();
    while (bytes_ > kBytes || kept_.size() > kCount) {
      bytes_ -= kept_.back().body->size();
      kept_.pop_back();
    }
    return encoded;
  }

 private:
  // Enough for the diagrams a user moves between; the records kept alive with them are bounded
  // by the same figures.
  static constexpr size_t kBytes = 16 * 1024 * 1024;
  static constexpr size_t kCount = 64;
  struct Kept {
    std::shared_ptr<const Diagram> record;
    std::shared_ptr<const std::string> body;
  };
  std::mutex mu_;
  std::list<Kept> kept_;
  size_t bytes_ = 0;
};

// Writes a reply kept in memory as it is: no copy of it is made for the connection.
void replyKept(httplib::Response& res, std::shared_ptr<const std::string> body) {
  res.status = 200;
  size_t size = body->size();
  res.set_content_provider(size, "application/json",
                           [body = std::move(body)](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(body->data() + offset, length);
                           });
}

// Written in pieces as the connection takes them, from the records as they stood when the request
// came, outside the store's lock: a list too large to keep never needs to be in memory at once,
// and a slow reader holds up no one.
void streamList(httplib::Response& res, std::vector<std::shared_ptr<const Diagram>> records, bool summary) {
  struct ListReply {
    std::vector<std::shared_ptr<const Diagram>> list;
    bool summary = false;
    size_t next = 0;
    std::string piece;  // reused: its memory is written once, not once per piece
  };
  auto reply = std::make_shared<ListReply>();
  reply->list = std::move(records);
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
}

// The list replies (full and summary), kept encoded while the list is being read: written anew,
// the full list of a large library costs tens of milliseconds of escaping and, as its memory comes
// fresh from the system, as much again in page faults. A reply is kept with the records it was
// written from and serves every request that finds the same records; it is let go of once the
// studio is quiet (releaseKeptReplies), so a list read now and then holds no memory.
class EncodedLists {
 public:
  using Records = std::vector<std::shared_ptr<const Diagram>>;

  // The reply for these records, or null when the list is too large to keep (it is then streamed).
  std::shared_ptr<const std::string> reply(const Records& records, bool summary) {
    Kept& k = kept_[summary ? 1 : 0];
    // One request writes a reply; the others wait for it rather than write their own copy.
    std::lock_guard lock(k.mu);
    if (k.body && k.records == records) return k.body;
    size_t estimate = 0;
    for (const auto& d : records)
      estimate += d->Name.size() + d->Folder.size() + (summary ? 0 : d->JSONContent.size() + d->HTMLContent.size());
    if (estimate > largest_) return nullptr;
    std::string body = "{\"diagrams\":[";
    body.reserve(estimate + estimate / 4 + 256 * records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      if (i > 0) body.push_back(',');
      JsonWriter w(body);
      writeDiagramObject(w, *records[i], summary);
    }
    body += "]}\n";
    k.records = records;
    k.body = std::make_shared<const std::string>(std::move(body));
    return k.body;
  }

  void keepUpTo(size_t bytes) { largest_ = bytes; }

  void release() {
    for (Kept& k : kept_) {
      std::lock_guard lock(k.mu);
      k.records.clear();
      k.body.reset();  // a reply being written keeps its own reference
    }
  }

 private:
  // Above this the list is streamed: keeping it would double the memory of a very large library.
  std::atomic<size_t> largest_ = 256 * 1024 * 1024;
  struct Kept {
    std::mutex mu;
    Records records;
    std::shared_ptr<const std::string> body;
  };
  Kept kept_[2];
};

EncodedLists& keptLists() {
  static EncodedLists lists;
  return lists;
}

}  // namespace

void listDiagrams(Studio& studio, const httplib::Request& req, httplib::Response& res, const Params&) {
  bool summary = req.get_param_value("summary") == "1";
  auto records = studio.diagrams.List();
  if (auto kept = keptLists().reply(records, summary)) return replyKept(res, std::move(kept));
  streamList(res, std::move(records), summary);
}

void releaseKeptReplies() { keptLists().release(); }
void keepListsUpTo(size_t bytes) { keptLists().keepUpTo(bytes); }

void createDiagram(Studio& studio, const httplib::Request& req, httplib::Response& res, const Params&) {
  auto in = readBody(req.body);
  replyDiagram(res, studio.diagrams.Create(memberString(in, "name"), memberString(in, "type"),
                                           memberString(in, "folder")));
}

void readDiagram(Studio& studio, const httplib::Request&, httplib::Response& res, const Params& p) {
  static EncodedDiagrams encoded;
  auto d = studio.diagrams.Find(std::string(p["id"]));
  if (!d) return jsonERR(res, texts::kNotFound);
  replyKept(res, encoded.reply(d));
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

namespace {

// A version number from its path segment: digits only; 0 (no version) for anything else.
int64_t versionNumber(std::string_view text) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() ? n : 0;
}

// Members in byte order; the drawing and its document only in the full form.
void writeVersion(JsonWriter& w, const Version& v, bool full) {
  w.beginObject();
  w.key("created_at").instant(v.CreatedAt);
  w.key("elements").integer(v.Elements);
  if (full) w.key("html_content").string(v.HTMLContent);
  if (full) w.key("json_content").string(v.JSONContent);
  w.key("number").integer(v.Number);
  w.key("request").string(v.Request);
  w.endObject();
}

}  // namespace

void listVersions(Studio& studio, const httplib::Request&, httplib::Response& res, const Params& p) {
  auto list = studio.diagrams.Versions(std::string(p["id"]));
  if (!list) return jsonERR(res, list.error().message);
  std::string body;
  JsonWriter w(body);
  w.beginObject().key("versions").beginArray();
  for (const auto& v : *list) writeVersion(w, v, false);
  w.endArray().endObject();
  jsonRaw(res, std::move(body));
}

void readVersion(Studio& studio, const httplib::Request&, httplib::Response& res, const Params& p) {
  auto v = studio.diagrams.GetVersion(std::string(p["id"]), versionNumber(p["n"]));
  if (!v) return jsonERR(res, v.error().message);
  std::string body;
  JsonWriter w(body);
  w.beginObject().key("version");
  writeVersion(w, *v, true);
  w.endObject();
  jsonRaw(res, std::move(body));
}

void restoreVersion(Studio& studio, const httplib::Request&, httplib::Response& res, const Params& p) {
  auto d = studio.diagrams.Restore(std::string(p["id"]), versionNumber(p["n"]));
  if (!d) return jsonERR(res, d.error().message);
  if (!*d) return jsonERR(res, texts::kNotFound);  // deleted in the meantime
  replyDiagram(res, **d);
}

void editDocument(Studio& studio, const httplib::Request& req, httplib::Response& res, const Params& p) {
  // A document the renderer refuses, or a body without one, is the request's fault: 400, and
  // nothing is stored.
  auto refuse = [&](std::string_view why) {
    jsonERR(res, why);
    res.status = 400;
  };
  auto in = readBody(req.body);
  const auto* doc = findMember(in, "document");
  if (!doc || !doc->is_object()) return refuse(texts::kInvalid);
  auto out = studio.edits.Apply(std::string(p["id"]), doc->dump());
  switch (out.kind) {
    case EditResult::Kind::Stored: return replyDiagram(res, *out.diagram);
    case EditResult::Kind::NotFound: return jsonERR(res, texts::kNotFound);
    case EditResult::Kind::NoRenderer: return jsonERR(res, texts::kNoRenderer);
    case EditResult::Kind::Refused: return refuse(out.refusal);
  }
}

void listFolders(Studio& studio, const httplib::Request&, httplib::Response& res, const Params&) {
  std::string body;
  JsonWriter w(body);
  w.beginObject().key("folders").strings(studio.diagrams.Folders()).endObject();
  jsonRaw(res, std::move(body));
}

}  // namespace corvane
