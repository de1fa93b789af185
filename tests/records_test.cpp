// The JSON form of the records is what lands in the user's files and in every reply, so these tests
// pin it byte for byte: the writer's escapes and numbers, the indented layout, instants, the type
// look-ups and the lenient reading of records.
#include "models/types.h"
#include "support/instant.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace corvane;
using J = nlohmann::ordered_json;

std::string escaped(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

std::string number(double v) {
  std::string out;
  appendJsonNumber(out, v);
  return out;
}

J parsed(std::string_view text) {
  auto v = parseJson(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : J();
}

// ---- writer ----

TEST(JsonWriterTest, StringEscapes) {
  struct Case {
    const char* what;
    std::string in;
    std::string want;  // without the surrounding quotes
  };
  const Case cases[] = {
      {"plain ASCII", "hello world", "hello world"},
      {"quotation mark", "say \"hi\"", R"(say \"hi\")"},
      {"backslash", "a\\b", R"(a\\b)"},
      {"backspace", "\b", R"(\b)"},
      {"form feed", "\f", R"(\f)"},
      {"line feed", "\n", R"(\n)"},
      {"carriage return", "\r", R"(\r)"},
      {"tab", "\t", R"(\t)"},
      {"NUL", std::string("a\0b", 3), R"(a\u0000b)"},
      {"other controls, lower-case hex", "\x01\x0b\x1a\x1f", R"(\u0001\u000b\u001a\u001f)"},
      {"DEL is not a control for JSON", "\x7f", "\x7f"},
      {"angle brackets and ampersand", "<a href=\"x\">&</a>",
       R"(\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e)"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"(a\u2028b\u2029c)"},
      {"neighbour of the separators stays", "\u2027\u202a", "\u2027\u202a"},
      {"valid multi-byte text stays", "架构图 🗺 é", "架构图 🗺 é"},
      {"stray continuation byte", "a\x80z", R"(a\ufffdz)"},
      {"byte 0xFF", "\xff", R"(\ufffd)"},
      {"truncated 3-byte sequence: each byte", "\xe4\xb8", R"(\ufffd\ufffd)"},
      {"truncated sequence before ASCII", "\xe4\xb8!", R"(\ufffd\ufffd!)"},
      {"truncated 4-byte sequence at the end", "ok\xf0\x9f\x97", R"(ok\ufffd\ufffd\ufffd)"},
      {"surrogate ED A0 80", "\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},
      {"overlong C0 80", "\xc0\x80", R"(\ufffd\ufffd)"},
      {"overlong E0 80 80", "\xe0\x80\x80", R"(\ufffd\ufffd\ufffd)"},
      {"F5 starts nothing", "\xf5\x80\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"largest code point stays", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped(c.in), "\"" + c.want + "\"") << c.what;
}

TEST(JsonWriterTest, NumbersShortestWithPlainRange) {
  struct Case {
    double in;
    const char* want;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {0.3, "0.3"},
      {1, "1"},
      {-1, "-1"},
      {2.5, "2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {-1.5e-10, "-1.5e-10"},
      {1e20, "100000000000000000000"},
      {123456.789, "123456.789"},
      {1e21, "1e+21"},
      {123456789012345678901234.0, "1.2345678901234569e+23"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(number(c.in), c.want) << c.want;
}

TEST(JsonWriterTest, IndentedLayout) {
  std::string out;
  JsonWriter w(out, /*indent=*/true);
  w.beginObject();
  w.key("a").integer(1);
  w.key("empty_list").beginArray().endArray();
  w.key("empty_object").beginObject().endObject();
  w.key("list").beginArray().string("x").beginObject().key("k").boolean(true).endObject().null().endArray();
  w.key("nested").beginObject().key("n").number(0.5).endObject();
  w.endObject();
  EXPECT_EQ(out,
            "{\n"
            "  \"a\": 1,\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"list\": [\n"
            "    \"x\",\n"
            "    {\n"
            "      \"k\": true\n"
            "    },\n"
            "    null\n"
            "  ],\n"
            "  \"nested\": {\n"
            "    \"n\": 0.5\n"
            "  }\n"
            "}");

  std::string compact;
  JsonWriter(compact).beginObject().key("a").beginArray().integer(1).integer(2).endArray().key("b").beginObject().endObject().endObject();
  EXPECT_EQ(compact, R"({"a":[1,2],"b":{}})");

  std::string top;
  JsonWriter(top, true).beginArray().endArray();
  EXPECT_EQ(top, "[]");
}

// ---- instants ----

TEST(InstantTest, WrittenAsRFC3339) {
  struct Case {
    const char* what;
    Instant t;
    const char* want;
  };
  const Case cases[] = {
      {"zero offset is Z", {0, 0, 0}, "1970-01-01T00:00:00Z"},
      {"eight hours east", {0, 0, 8 * 3600}, "1970-01-01T08:00:00+08:00"},
      {"five and a half hours west", {0, 0, -(5 * 3600 + 30 * 60)}, "1969-12-31T18:30:00-05:30"},
      {"1.5 s keeps one fraction digit", {1, 500'000'000, 0}, "1970-01-01T00:00:01.5Z"},
      {"one nanosecond", {1, 1, 0}, "1970-01-01T00:00:01.000000001Z"},
      {"all nine digits", {1700000000, 123456789, 3600}, "2023-11-14T23:13:20.123456789+01:00"},
      {"trailing zeros trimmed", {1700000000, 120'000'000, 0}, "2023-11-14T22:13:20.12Z"},
      {"zero instant", Instant{}, "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.t.toRFC3339(), c.want) << c.what;
  EXPECT_TRUE(Instant{}.isZero());
}

TEST(InstantTest, ReadingKeepsTheOffset) {
  for (const char* text : {"2024-03-05T10:20:30.25+09:30", "2024-02-29T23:59:59-05:00",
                           "0001-01-01T00:00:00Z", "1999-12-31T23:59:59.000000001Z",
                           "2024-07-01T12:00:00+14:00"}) {
    auto t = Instant::parseRFC3339(text);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(t->toRFC3339(), text);
  }
  // The same moment in two offsets is equal in order but written as it was read.
  auto east = Instant::parseRFC3339("2024-01-01T08:00:00+08:00");
  auto utc = Instant::parseRFC3339("2024-01-01T00:00:00Z");
  ASSERT_TRUE(east && utc);
  EXPECT_EQ(east->unixSeconds, utc->unixSeconds);
  EXPECT_FALSE(*east < *utc);
  EXPECT_FALSE(*utc < *east);
  EXPECT_EQ(east->offsetSeconds, 8 * 3600);
  // Fewer than nine fraction digits are tenths, hundredths...
  EXPECT_EQ(Instant::parseRFC3339("2024-01-01T00:00:00.5Z")->nanos, 500'000'000);
  EXPECT_TRUE(Instant::parseRFC3339("0001-01-01T00:00:00Z")->isZero());
}

TEST(InstantTest, InvalidTextsRejected) {
  for (const char* text : {"", "2024-01-01", "2024-01-01T00:00:00", "2024-01-01 00:00:00Z",
                           "2024-13-01T00:00:00Z", "2024-00-10T00:00:00Z", "2024-02-30T00:00:00Z",
                           "2023-02-29T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01T00:60:00Z",
                           "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00+0800",
                           "2024-01-01T00:00:00+08", "2024-01-01T00:00:00Zjunk",
                           " 2024-01-01T00:00:00Z", "24-01-01T00:00:00Z", "yesterday"}) {
    EXPECT_FALSE(Instant::parseRFC3339(text).has_value()) << text;
  }
}

// Instants the service makes carry the local zone's offset of that moment.
TEST(InstantTest, NowUsesTheLocalOffset) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  struct Case {
    const char* tz;
    const char* suffix;
  };
  for (const Case& c : {Case{"UTC0", "Z"}, Case{"<+08>-8", "+08:00"}, Case{"<-0530>5:30", "-05:30"}}) {
    setenv("TZ", c.tz, 1);
    tzset();
    std::string text = Instant::now().toRFC3339();
    EXPECT_TRUE(text.ends_with(c.suffix)) << c.tz << " gave " << text;
  }
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// ---- diagram type look-ups ----

TEST(DiagramTypeTest, DisplayNameAndIcon) {
  struct Case {
    const char* type;
    const char* name;
    const char* icon;
  };
  const Case cases[] = {
      {"architecture", "架构图", "\U0001F5FA"},
      {"workflow", "工作流", "\U0001F500"},
      {"sequence", "时序图", "\u2194"},
      {"dataflow", "数据流", "\u27A1"},
      {"lifecycle", "生命周期", "\U0001F504"},
      {"Architecture", "架构图", "\U0001F4C4"},
      {"", "架构图", "\U0001F4C4"},
      {"lifecycle1", "架构图", "\U0001F4C4"},
      {"lifecycl", "架构图", "\U0001F4C4"},
      {" workflow", "架构图", "\U0001F4C4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayName(c.type), c.name) << c.type;
    EXPECT_EQ(Icon(c.type), c.icon) << c.type;
  }
  // A single code point, no variation selector after it.
  EXPECT_EQ(Icon("architecture"), "\xF0\x9F\x97\xBA");
}

// ---- records ----

std::string compact(const auto& rec) {
  std::string out;
  JsonWriter w(out);
  writeRecord(w, rec);
  return out;
}

TEST(RecordJsonTest, MembersInFieldOrder) {
  Diagram d;
  d.ID = "dia_1";
  d.Name = "a<b";
  d.Type = "workflow";
  d.Folder = "F";
  d.JSONContent = R"({"k":1})";
  d.HTMLContent = "<p>&</p>";
  d.Tags = {"x", "y"};
  d.CreatedAt = *Instant::parseRFC3339("2024-01-02T03:04:05.5+08:00");
  d.UpdatedAt = *Instant::parseRFC3339("2024-01-02T03:04:06Z");
  EXPECT_EQ(compact(d),
            R"({"id":"dia_1","name":"a\u003cb","type":"workflow","folder":"F",)"
            R"("json_content":"{\"k\":1}","html_content":"\u003cp\u003e\u0026\u003c/p\u003e",)"
            R"("tags":["x","y"],"created_at":"2024-01-02T03:04:05.5+08:00","updated_at":"2024-01-02T03:04:06Z"})");

  ChatMessage m{"msg_2", "dia_1", "user", "hi\n", *Instant::parseRFC3339("2024-01-02T03:04:05Z")};
  EXPECT_EQ(compact(m),
            R"({"id":"msg_2","diagram_id":"dia_1","role":"user","content":"hi\n","timestamp":"2024-01-02T03:04:05Z"})");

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
  EXPECT_EQ(compact(c),
            R"({"id":"cfg_3","name":"n","provider":"claude","base_url":"https://x","model_name":"m",)"
            R"("temperature":0.3,"max_tokens":4096,"is_active":true,"created_at":"0001-01-01T00:00:00Z"})");
}

TEST(RecordJsonTest, ReadAndWrittenBackShowsTheSameText) {
  const std::string text =
      R"({"id":"dia_9","name":"名","type":"sequence","folder":"","json_content":"","html_content":"",)"
      R"("tags":[],"created_at":"2024-05-06T07:08:09.123+05:45","updated_at":"2024-05-06T07:08:09-03:00"})";
  auto d = readDiagram(parsed(text));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(compact(*d), text);
}

TEST(RecordJsonTest, LenientMemberNames) {
  // Another letter case matches when nothing else does.
  auto d = readDiagram(parsed(R"({"ID":"dia_1","Name":"n","HTML_Content":"h","CREATED_AT":"2024-01-01T00:00:00Z"})"));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->ID, "dia_1");
  EXPECT_EQ(d->Name, "n");
  EXPECT_EQ(d->HTMLContent, "h");
  EXPECT_EQ(d->CreatedAt.toRFC3339(), "2024-01-01T00:00:00Z");

  // Exact and other-case members both match the field, and the later one in the text stays, as a
  // member-by-member decoder leaves it.
  EXPECT_EQ(readDiagram(parsed(R"({"name":"exact","NAME":"upper"})"))->Name, "upper");
  EXPECT_EQ(readDiagram(parsed(R"({"NAME":"upper","name":"exact"})"))->Name, "exact");
  // Members that match no field are ignored; a name differing by more than case is no match.
  auto c = readModelConfig(parsed(R"({"id":"c","extra":{"x":[1]},"model-name":"m","modelname":"m"})"));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->ModelName, "");
}

TEST(RecordJsonTest, MissingOrNullLeavesEmpty) {
  auto d = readDiagram(parsed(R"({"id":"d","name":null,"tags":null,"created_at":null,"folder":null})"));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->Name, "");
  EXPECT_EQ(d->Folder, "");
  EXPECT_TRUE(d->Tags.empty());
  EXPECT_TRUE(d->CreatedAt.isZero());
  EXPECT_TRUE(d->UpdatedAt.isZero());

  auto c = readModelConfig(parsed(R"({"temperature":null,"max_tokens":null,"is_active":null})"));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Temperature, 0);
  EXPECT_EQ(c->MaxTokens, 0);
  EXPECT_FALSE(c->IsActive);

  auto m = readChatMessage(parsed("{}"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Role, "");
  EXPECT_TRUE(m->Timestamp.isZero());
}

TEST(RecordJsonTest, WrongKindFailsTheRecord) {
  struct Case {
    const char* what;
    const char* text;
    int kind;  // 0 diagram, 1 message, 2 configuration
  };
  const Case cases[] = {
      {"text given a number", R"({"id":"d","name":5})", 0},
      {"text given an object", R"({"folder":{}})", 0},
      {"list given a text", R"({"tags":"a"})", 0},
      {"list element a number", R"({"tags":["a",1]})", 0},
      {"instant not RFC 3339", R"({"created_at":"yesterday"})", 0},
      {"instant given a number", R"({"updated_at":0})", 0},
      {"record not an object", R"(["id"])", 0},
      {"message content a list", R"({"content":["x"]})", 1},
      {"message timestamp bad", R"({"timestamp":"2024-13-01T00:00:00Z"})", 1},
      {"temperature as text", R"({"temperature":"0.3"})", 2},
      {"max_tokens with a fraction", R"({"max_tokens":1.5})", 2},
      {"max_tokens with an exponent", R"({"max_tokens":1e3})", 2},
      {"max_tokens beyond 64 bits", R"({"max_tokens":9223372036854775808})", 2},
      {"is_active as text", R"({"is_active":"true"})", 2},
      {"is_active as number", R"({"is_active":1})", 2},
      {"wrong kind under another case", R"({"Temperature":"hot"})", 2},
  };
  for (const auto& c : cases) {
    J v = parsed(c.text);
    bool ok = c.kind == 0 ? readDiagram(v).has_value()
              : c.kind == 1 ? readChatMessage(v).has_value()
                            : readModelConfig(v).has_value();
    EXPECT_FALSE(ok) << c.what;
  }
  // The right kinds of the same members read.
  auto c = readModelConfig(parsed(R"({"temperature":1,"max_tokens":-5,"is_active":true})"));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Temperature, 1);
  EXPECT_EQ(c->MaxTokens, -5);
  EXPECT_TRUE(c->IsActive);
}

TEST(RecordJsonTest, APIKeyNeverWrittenNeverRead) {
  ModelConfig c;
  c.ID = "cfg_1";
  c.APIKey = "sk-live-0123456789";
  std::string indented;
  JsonWriter w(indented, true);
  writeRecord(w, c);
  for (const std::string& text : {compact(c), indented}) {
    EXPECT_EQ(text.find("sk-live"), std::string::npos) << text;
    EXPECT_EQ(text.find("key"), std::string::npos) << text;
  }
  for (const char* text : {R"({"id":"c","api_key":"k1"})", R"({"id":"c","APIKey":"k2"})",
                           R"({"id":"c","apikey":"k3","ApiKey":"k4"})"}) {
    auto r = readModelConfig(parsed(text));
    ASSERT_TRUE(r.has_value()) << text;
    EXPECT_EQ(r->APIKey, "") << text;
  }
}

// ---- the direct reader of diagram files ----

void expectSameDiagram(const Diagram& a, const Diagram& b) {
  EXPECT_EQ(a.ID, b.ID);
  EXPECT_EQ(a.Name, b.Name);
  EXPECT_EQ(a.Type, b.Type);
  EXPECT_EQ(a.Folder, b.Folder);
  EXPECT_EQ(a.JSONContent, b.JSONContent);
  EXPECT_EQ(a.HTMLContent, b.HTMLContent);
  EXPECT_EQ(a.Tags, b.Tags);
  EXPECT_EQ(a.CreatedAt.toRFC3339(), b.CreatedAt.toRFC3339());
  EXPECT_EQ(a.UpdatedAt.toRFC3339(), b.UpdatedAt.toRFC3339());
}

TEST(PlainDiagramReaderTest, ReadsTheStoresOwnFilesLikeTheGeneralReader) {
  Diagram d;
  d.ID = "dia_1";
  d.Name = "名\"\\/\b\f\n\r\t\x01 \xF0\x9F\x98\x80 \xE2\x80\xA8";
  d.Type = "architecture";
  d.Folder = "A & <B>";
  d.JSONContent = R"({"k":"<v>"})";
  d.HTMLContent = std::string("<p>&amp;</p>\0tail", 17);
  d.Tags = {"x", "", "\xE4\xB8\xAD"};
  d.CreatedAt = *Instant::parseRFC3339("2024-01-02T03:04:05.5+08:00");
  d.UpdatedAt = *Instant::parseRFC3339("2024-01-02T03:04:06Z");
  for (bool indent : {false, true}) {
    std::string text;
    JsonWriter w(text, indent);
    writeRecord(w, d);
    auto plain = readPlainDiagram(text);
    ASSERT_TRUE(plain.has_value()) << text;
    expectSameDiagram(*plain, d);
  }
}

TEST(PlainDiagramReaderTest, AcceptsOnlyWhatTheGeneralReaderReadsTheSame) {
  struct Case {
    const char* text;
    bool plain;  // read directly; otherwise left to the general reader
  };
  const Case cases[] = {
      {R"({})", true},
      {" {\n \"id\" : \"a\" ,\t\"tags\" : [ ] } \n", true},
      {R"({"id":"a","name":"\u00e9\u4e2d\ud83d\ude00\u0000\/"})", true},
      {R"({"id":"a","name":"\u00E9"})", true},
      {R"({"id":"a","tags":["x","y"]})", true},
      {R"({"id":"a","created_at":"2024-01-01T00:00:00.5+08:00"})", true},
      // Everything below goes the general way.
      {R"({"ID":"a"})", false},                      // another letter case
      {R"({"id":"a","id":"b"})", false},             // repeated: the last one wins there
      {R"({"id":"a","extra":1})", false},            // a member it does not know
      {R"({"id":"a","icon":"x"})", false},           // reply-only members are no file members
      {R"({"type_name":"x"})", false},
      {R"({"id":"a","name":null})", false},          // null
      {R"({"id":"a","name":5})", false},             // another kind
      {R"({"id":"a","tags":null})", false},
      {R"({"id":"a","tags":["x",1]})", false},
      {R"({"id":"a","created_at":"yesterday"})", false},
      {"{\"id\":\"a\",\"name\":\"\xff\"}", false},  // invalid UTF-8: U+FFFD there
      {"\xEF\xBB\xBF{\"id\":\"a\"}", false},         // byte order mark
      {"{\"id\":\"a\",\"name\":\"a\nb\"}", false},   // raw control character
      {R"({"id":"a","name":"\ud800"})", false},      // lone surrogate
      {R"({"id":"a","name":"\udc00\ud800"})", false},
      {R"({"id":"a","name":"\x41"})", false},        // not a JSON escape
      {R"({"id":"a","name":"\u12"})", false},        // cut escape
      {R"({"id":"a"} x)", false},                    // trailing text
      {R"({"id":"a",})", false},
      {R"({"id":"a")", false},
      {R"(["id"])", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto plain = readPlainDiagram(c.text);
    EXPECT_EQ(plain.has_value(), c.plain);
    if (!plain) continue;
    auto v = parseJson(c.text);
    ASSERT_TRUE(v.has_value());
    auto general = readDiagram(*v);
    ASSERT_TRUE(general.has_value());
    expectSameDiagram(*plain, *general);
  }
}

}  // namespace
