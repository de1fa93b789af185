// The record readers of the data files. A record read from any text, written back as the service
// writes it and read again, is the same record, and the second writing is byte for byte the first:
// a restart never changes a stored diagram, message or configuration.
//
// The direct reader of diagram files gives, for every text it accepts, the record the general
// reader gives; and it accepts every diagram file the service writes.
//
// Every reply form of such a record is JSON with its members in byte order.
//
// Input: a JSON text; each of the three readers is tried on it, and on each member of an object
// (the form of configs.json) and each element of an array (the form of a history file).
#include <string>

#include "check.h"
#include "common.h"
#include "models/types.h"
#include "support/json.h"
#include "targets.h"

namespace corvane::fuzz {
namespace {

bool same(const Diagram& a, const Diagram& b) {
  return a.ID == b.ID && a.Name == b.Name && a.Type == b.Type && a.Folder == b.Folder &&
         a.JSONContent == b.JSONContent && a.HTMLContent == b.HTMLContent && a.Tags == b.Tags &&
         a.CreatedAt == b.CreatedAt && a.UpdatedAt == b.UpdatedAt;
}
bool same(const ChatMessage& a, const ChatMessage& b) {
  return a.ID == b.ID && a.DiagramID == b.DiagramID && a.Role == b.Role && a.Content == b.Content &&
         a.Timestamp == b.Timestamp;
}
bool same(const ModelConfig& a, const ModelConfig& b) {
  return a.ID == b.ID && a.Name == b.Name && a.Provider == b.Provider && a.BaseURL == b.BaseURL &&
         a.ModelName == b.ModelName && a.APIKey == b.APIKey && a.Temperature == b.Temperature &&
         a.MaxTokens == b.MaxTokens && a.IsActive == b.IsActive && a.CreatedAt == b.CreatedAt;
}

template <class Rec>
std::string written(const Rec& r, bool indent) {
  std::string out;
  JsonWriter w(out, indent);
  writeRecord(w, r);
  return out;
}

template <class Write>
void checkReply(Write write, const std::string& ctx) {
  std::string out;
  JsonWriter w(out);
  w.checkKeyOrder();
  write(w);
  FUZZ_CHECK(w.keyOrderFault().empty(), ctx + " reply \"" + show(out) + "\": " + w.keyOrderFault());
  FUZZ_CHECK(parseJson(out).has_value(), ctx + " reply \"" + show(out) + "\"");
}
void checkReplies(const Diagram& d, const std::string& ctx) {
  checkReply([&](JsonWriter& w) { writeReply(w, d); }, ctx);
  checkReply([&](JsonWriter& w) { writeReply(w, d, true); }, ctx + " (summary)");
}
void checkReplies(const ChatMessage& m, const std::string& ctx) {
  checkReply([&](JsonWriter& w) { writeReply(w, m); }, ctx);
}
void checkReplies(const ModelConfig& c, const std::string& ctx) {
  checkReply([&](JsonWriter& w) { writeReply(w, c); }, ctx);
}

template <class Rec, class Read>
void roundTrip(const nlohmann::ordered_json& v, Read read, const char* kind, std::string_view data) {
  Result<Rec> first = read(v);
  if (!first) return;
  checkReplies(*first, std::string(kind) + " from \"" + show(data) + "\"");
  for (bool indent : {false, true}) {
    std::string text = written(*first, indent);
    std::string ctx = std::string(kind) + " from \"" + show(data) + "\" written \"" + show(text) + "\"";
    FUZZ_CHECK(validUtf8(text), ctx);
    auto parsed = parseJson(text);
    FUZZ_CHECK(parsed.has_value(), ctx);
    Result<Rec> second = read(*parsed);
    FUZZ_CHECK(second.has_value(), ctx + ": " + (second ? "" : second.error().message));
    FUZZ_CHECK(same(*first, *second), ctx);
    FUZZ_CHECK(written(*second, indent) == text, ctx + " then \"" + show(written(*second, indent)) + "\"");
  }
}

void allReaders(const nlohmann::ordered_json& v, std::string_view data) {
  roundTrip<Diagram>(v, readDiagram, "diagram", data);
  roundTrip<ChatMessage>(v, readChatMessage, "message", data);
  roundTrip<ModelConfig>(v, readModelConfig, "configuration", data);
}

}  // namespace

static void plainReaderAgrees(std::string_view data, const nlohmann::ordered_json* v) {
  auto plain = readPlainDiagram(data);
  if (!plain) return;
  std::string ctx = "plain diagram from \"" + show(data) + "\"";
  FUZZ_CHECK(v != nullptr, ctx + ": the general reader cannot parse it");
  Result<Diagram> general = readDiagram(*v);
  FUZZ_CHECK(general.has_value(), ctx + ": the general reader refuses it");
  FUZZ_CHECK(same(*plain, *general) && plain->CreatedAt.toRFC3339() == general->CreatedAt.toRFC3339() &&
                 plain->UpdatedAt.toRFC3339() == general->UpdatedAt.toRFC3339(),
             ctx + ": read differently");
  for (bool indent : {false, true}) {
    std::string text = written(*plain, indent);
    auto again = readPlainDiagram(text);
    FUZZ_CHECK(again.has_value() && same(*again, *plain), ctx + " written \"" + show(text) + "\"");
  }
}

void fuzzRecords(std::string_view data) {
  auto v = parseJson(data);
  plainReaderAgrees(data, v ? &*v : nullptr);
  if (!v) return;
  allReaders(*v, data);
  if (v->is_structured())
    for (const auto& e : *v) allReaders(e, data);
}

}  // namespace corvane::fuzz
