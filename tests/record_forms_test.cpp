// The reply forms of the records: members in byte order of their names, each form pinned byte for
// byte, and the writer's check of that order, which every reply form passes under.
#include "models/types.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace corvane;

// ---- the writer's key-order check ----

TEST(JsonWriterKeyOrderTest, NotesTheFirstMemberNotAfterItsPredecessor) {
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    std::string fault;  // empty: in order
  };
  const Case cases[] = {
      {"ascending", {"a", "b", "c"}, ""},
      {"upper case before lower, as bytes", {"Z", "a"}, ""},
      {"a name before its extensions", {"type", "type_name"}, ""},
      {"multi-byte UTF-8 after ASCII", {"z", "\xC3\xA9"}, ""},
      {"descending", {"b", "a"}, R"(member "a" after "b")"},
      {"repeated", {"a", "a"}, R"(member "a" after "a")"},
      {"an extension before its name", {"type_name", "type"}, R"(member "type" after "type_name")"},
      {"ASCII after multi-byte UTF-8", {"\xC3\xA9", "z"}, "member \"z\" after \"\xC3\xA9\""},
      {"only the first fault kept", {"c", "b", "a"}, R"(member "b" after "c")"},
      {"empty name first is fine", {"", "a"}, ""},
      {"empty name twice", {"", ""}, R"(member "" after "")"},
  };
  for (const auto& c : cases) {
    std::string checked, plain;
    JsonWriter w(checked), unchecked(plain);
    w.checkKeyOrder().beginObject();
    unchecked.beginObject();
    for (const auto& k : c.keys) {
      w.key(k).integer(1);
      unchecked.key(k).integer(1);
    }
    w.endObject();
    unchecked.endObject();
    EXPECT_EQ(w.keyOrderFault(), c.fault) << c.what;
    EXPECT_EQ(unchecked.keyOrderFault(), "") << c.what << ": noted without being asked";
    EXPECT_EQ(checked, plain) << c.what << ": the check changed the output";
  }
}

TEST(JsonWriterKeyOrderTest, EachObjectHasItsOwnOrder) {
  // Inner objects start afresh, and the outer one resumes after its last name, not an inner one.
  std::string out;
  JsonWriter w(out);
  w.checkKeyOrder().beginObject();
  w.key("m").beginObject().key("z").integer(1).endObject();
  w.key("n").beginArray();
  w.beginObject().key("y").integer(1).endObject();
  w.beginObject().key("a").integer(2).endObject();  // a sibling, not a successor of "y"
  w.endArray();
  w.key("o").beginObject().endObject();
  w.endObject();
  EXPECT_EQ(w.keyOrderFault(), "") << out;

  std::string again;
  JsonWriter bad(again);
  bad.checkKeyOrder().beginObject();
  bad.key("m").beginObject().key("z").integer(1).endObject();
  bad.key("b").integer(2);  // after "m" in the outer object
  bad.endObject();
  EXPECT_EQ(bad.keyOrderFault(), R"(member "b" after "m")");
}

// ---- the records' forms ----

Diagram sampleDiagram() {
  Diagram d;
  d.ID = "dia_1";
  d.Name = "a<b";
  d.Type = "workflow";
  d.Folder = "F";
  d.JSONContent = R"({"k":1})";
  d.HTMLContent = "<p>";
  d.Tags = {"x"};
  d.CreatedAt = *Instant::parseRFC3339("2024-01-02T03:04:05.5+08:00");
  d.UpdatedAt = *Instant::parseRFC3339("2024-01-02T03:04:06Z");
  return d;
}

ChatMessage sampleMessage() {
  return {"msg_2", "dia_1", "user", "hi\n", *Instant::parseRFC3339("2024-01-02T03:04:05Z")};
}

ModelConfig sampleConfig() {
  ModelConfig c;
  c.ID = "cfg_3";
  c.Name = "n";
  c.Provider = "claude";
  c.BaseURL = "https://x";
  c.ModelName = "m";
  c.APIKey = "sk-secret-key";
  c.Temperature = 0.3;
  c.MaxTokens = 4096;
  c.IsActive = true;
  c.CreatedAt = *Instant::parseRFC3339("2024-01-02T03:04:05Z");
  return c;
}

struct ReplyForm {
  const char* what;
  std::function<void(JsonWriter&)> write;
  std::string want;  // compact, for the sample records
};

// Every reply form, with its text for the sample records.
std::vector<ReplyForm> replyForms(const Diagram& d, const ChatMessage& m, const ModelConfig& c) {
  return {
      {"diagram", [=](JsonWriter& w) { writeReply(w, d); },
       R"({"created_at":"2024-01-02T03:04:05.5+08:00","folder":"F","html_content":"\u003cp\u003e",)"
       "\"icon\":\"\U0001F500\",\"id\":\"dia_1\",\"json_content\":\"{\\\"k\\\":1}\",\"name\":\"a\\u003cb\","
       "\"type\":\"workflow\",\"type_name\":\"\xE5\xB7\xA5\xE4\xBD\x9C\xE6\xB5\x81\","
       R"("updated_at":"2024-01-02T03:04:06Z"})"},
      {"diagram summary", [=](JsonWriter& w) { writeReply(w, d, true); },
       R"({"created_at":"2024-01-02T03:04:05.5+08:00","folder":"F",)"
       "\"icon\":\"\U0001F500\",\"id\":\"dia_1\",\"name\":\"a\\u003cb\","
       "\"type\":\"workflow\",\"type_name\":\"\xE5\xB7\xA5\xE4\xBD\x9C\xE6\xB5\x81\","
       R"("updated_at":"2024-01-02T03:04:06Z"})"},
      {"message", [=](JsonWriter& w) { writeReply(w, m); },
       R"({"content":"hi\n","role":"user","timestamp":"2024-01-02T03:04:05Z"})"},
      {"configuration", [=](JsonWriter& w) { writeReply(w, c); },
       R"({"base_url":"https://x","id":"cfg_3","is_active":true,"max_tokens":4096,)"
       R"("model_name":"m","name":"n","provider":"claude","temperature":0.3})"},
  };
}

TEST(RecordReplyTest, EveryFormPinnedAndInByteOrder) {
  for (const auto& f : replyForms(sampleDiagram(), sampleMessage(), sampleConfig())) {
    std::string out;
    JsonWriter w(out);
    w.checkKeyOrder();
    f.write(w);
    EXPECT_EQ(w.keyOrderFault(), "") << f.what;
    EXPECT_EQ(out, f.want) << f.what;
  }
}

TEST(RecordReplyTest, EmptyRecordsInByteOrderToo) {
  // Members with their zero values; an unknown type still has an icon and a display name.
  for (const auto& f : replyForms(Diagram{}, ChatMessage{}, ModelConfig{})) {
    std::string out;
    JsonWriter w(out, true);
    w.checkKeyOrder();
    f.write(w);
    EXPECT_EQ(w.keyOrderFault(), "") << f.what;
    EXPECT_TRUE(parseJson(out).has_value()) << f.what << ": " << out;
  }
  std::string out;
  JsonWriter w(out);
  writeReply(w, Diagram{}, true);
  EXPECT_NE(out.find("\"icon\":\"\U0001F4C4\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"type_name\":\"\xE6\x9E\xB6\xE6\x9E\x84\xE5\x9B\xBE\""), std::string::npos) << out;
}

TEST(RecordReplyTest, TheCheckCatchesAFormOutOfByteOrder) {
  // The file form keeps the order of the record's fields, which is not byte order: the same check
  // that passes every reply form above fails on it, as it would on a reply member out of place.
  struct Case {
    const char* what;
    std::function<void(JsonWriter&)> write;
    std::string fault;
  };
  const Case cases[] = {
      {"diagram file", [](JsonWriter& w) { writeRecord(w, sampleDiagram()); }, R"(member "folder" after "type")"},
      {"message file", [](JsonWriter& w) { writeRecord(w, sampleMessage()); }, R"(member "diagram_id" after "id")"},
      {"configuration file", [](JsonWriter& w) { writeRecord(w, sampleConfig()); },
       R"(member "base_url" after "provider")"},
  };
  for (const auto& c : cases) {
    std::string out;
    JsonWriter w(out);
    w.checkKeyOrder();
    c.write(w);
    EXPECT_EQ(w.keyOrderFault(), c.fault) << c.what;
  }
}

}  // namespace
