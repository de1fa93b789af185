// Diagram and folder endpoints: exact reply bytes for each request form, over real HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>

#include "server/endpoints.h"
#include "server/server.h"
#include "support/json.h"
#include "support/server_harness.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

// Two stored diagrams with known identifiers and times, so every reply is known to the byte.
const char* kOne = R"({
  "id": "dia_1",
  "name": "<A&B>",
  "type": "Architecture",
  "folder": "B",
  "json_content": "{\"a\":1}",
  "html_content": "<p>one & only</p>",
  "tags": [],
  "created_at": "2026-01-02T03:04:05.5+08:00",
  "updated_at": "2026-01-02T03:04:05.5+08:00"
})";
// A diagram whose folder, document and drawing are all empty strings.
const char* kTwo = R"({
  "id": "dia_2",
  "name": "two",
  "type": "workflow",
  "folder": "",
  "json_content": "",
  "html_content": "",
  "tags": [],
  "created_at": "2026-02-01T00:00:00Z",
  "updated_at": "2026-02-01T00:00:00Z"
})";
const char* kOneObject =
    R"({"created_at":"2026-01-02T03:04:05.5+08:00","folder":"B","html_content":"\u003cp\u003eone \u0026 only\u003c/p\u003e",)"
    R"("icon":"📄","id":"dia_1","json_content":"{\"a\":1}","name":"\u003cA\u0026B\u003e","type":"Architecture",)"
    R"("type_name":"架构图","updated_at":"2026-01-02T03:04:05.5+08:00"})";
const char* kTwoObject =
    R"({"created_at":"2026-02-01T00:00:00Z","folder":"","html_content":"","icon":"🔀","id":"dia_2",)"
    R"("json_content":"","name":"two","type":"workflow","type_name":"工作流","updated_at":"2026-02-01T00:00:00Z"})";
// A summary is the full object without json_content and html_content.
const char* kOneSummary =
    R"({"created_at":"2026-01-02T03:04:05.5+08:00","folder":"B","icon":"📄","id":"dia_1","name":"\u003cA\u0026B\u003e",)"
    R"("type":"Architecture","type_name":"架构图","updated_at":"2026-01-02T03:04:05.5+08:00"})";
const char* kTwoSummary =
    R"({"created_at":"2026-02-01T00:00:00Z","folder":"","icon":"🔀","id":"dia_2","name":"two","type":"workflow",)"
    R"("type_name":"工作流","updated_at":"2026-02-01T00:00:00Z"})";
// Stored messages carry id and diagram_id, which the messages reply leaves out; it keeps content,
// role and timestamp.
const char* kHistory = R"([
  {"id": "msg_1", "diagram_id": "dia_1", "role": "user", "content": "draw <it>", "timestamp": "2026-01-02T03:04:06Z"},
  {"id": "msg_2", "diagram_id": "dia_1", "role": "assistant", "content": "ok", "timestamp": "2026-01-02T03:04:07.25-05:30"}
])";

// Writes the data files in its constructor, so whatever is built after it finds them in place.
class Seeded {
 public:
  Seeded() {
    std::filesystem::create_directories(home.dataDir());
    writeFile(home.dataDir() + "/dia_1.json", kOne);
    writeFile(home.dataDir() + "/dia_2.json", kTwo);
    writeFile(home.dataDir() + "/dia_1.messages.json", kHistory);
  }
  TempHome home;
};

class DiagramEndpoints : public ::testing::Test {
 protected:
  // Declared before srv, so the seeded files exist when the server is built; members are
  // constructed in declaration order.
  Seeded seeded;
  TestServer srv;
  std::string data() const { return seeded.home.dataDir(); }

  httplib::Result call(const std::string& method, const std::string& path, const std::string& body = "") {
    return sendRequest(cli, method, path, body);
  }
  // Initialised from srv, so it must stay declared after srv.
  httplib::Client cli = srv.client();
};

}  // namespace

TEST_F(DiagramEndpoints, ReadOnlyRequestsAnswerExactBytes) {
  // Lists come newest first, so dia_2 (February) precedes dia_1 (January); summary=1 gives
  // summaries and summary=0 full objects; longer paths under an id read the diagram; messages and
  // folders answer whatever the method.
  struct Case {
    const char* method;
    const char* path;
    std::string body;
  } cases[] = {
      {"GET", "/api/diagrams", std::string("{\"diagrams\":[") + kTwoObject + "," + kOneObject + "]}\n"},
      {"GET", "/api/diagrams?summary=1", std::string("{\"diagrams\":[") + kTwoSummary + "," + kOneSummary + "]}\n"},
      {"GET", "/api/diagrams?summary=0", std::string("{\"diagrams\":[") + kTwoObject + "," + kOneObject + "]}\n"},
      {"GET", "/api/diagrams/dia_1", std::string("{\"diagram\":") + kOneObject + "}\n"},
      {"POST", "/api/diagrams/dia_1", std::string("{\"diagram\":") + kOneObject + "}\n"},  // POST reads
      {"HEAD", "/api/diagrams/dia_1", ""},
      {"GET", "/api/diagrams/dia_1/x", std::string("{\"diagram\":") + kOneObject + "}\n"},
      {"GET", "/api/diagrams/dia_1/x/y", std::string("{\"diagram\":") + kOneObject + "}\n"},
      {"GET", "/api/diagrams/", "{\"error\":\"not found\"}\n"},
      {"GET", "/api/diagrams/nope", "{\"error\":\"not found\"}\n"},
      {"GET", "/api/diagrams/dia_1/messages",
       "{\"messages\":[{\"content\":\"draw \\u003cit\\u003e\",\"role\":\"user\",\"timestamp\":\"2026-01-02T03:04:06Z\"},"
       "{\"content\":\"ok\",\"role\":\"assistant\",\"timestamp\":\"2026-01-02T03:04:07.25-05:30\"}]}\n"},
      {"PUT", "/api/diagrams/dia_2/messages", "{\"messages\":[]}\n"},  // history, whatever the method
      {"DELETE", "/api/diagrams/dia_9/messages", "{\"messages\":[]}\n"},
      {"GET", "/api/folders", "{\"folders\":[\"B\"]}\n"},
      {"DELETE", "/api/folders", "{\"folders\":[\"B\"]}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto res = call(c.method, c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, c.body);
    // Every reply here, including HEAD with its empty body, is labelled application/json.
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  }
  // The file is compared with the seeded text, so a read that wrote the record back in another
  // form would show.
  EXPECT_EQ(readFile(data() + "/dia_2.json"), kTwo) << "a read rewrote a file";
}

TEST_F(DiagramEndpoints, Export) {
  auto res = call("GET", "/api/diagrams/dia_1/export");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The stored drawing is sent as it is, without JSON escaping, as a file download.
  EXPECT_EQ(res->body, "<p>one & only</p>");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");
  EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=corvane.html");

  res = call("DELETE", "/api/diagrams/dia_1/export");  // export whatever the method; nothing deleted
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(fileExists(data() + "/dia_1.json"));

  // dia_2's drawing is empty, so it gets the same 404 as an id that does not exist.
  for (const char* path : {"/api/diagrams/dia_2/export", "/api/diagrams/nope/export"}) {
    SCOPED_TRACE(path);
    res = call("GET", path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, "\n");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_TRUE(res->has_header("Access-Control-Allow-Origin"));
  }
}

TEST_F(DiagramEndpoints, CreateReadsTheBodyLeniently) {
  struct Case {
    std::string body;
    std::string name, type, typeName, icon, folder;
  } cases[] = {
      {"", "未命名", "architecture", "架构图", "🗺", ""},
      {"not json", "未命名", "architecture", "架构图", "🗺", ""},
      {"[1,2]", "未命名", "architecture", "架构图", "🗺", ""},
      {R"({"name":5,"type":null,"folder":["x"]})", "未命名", "architecture", "架构图", "🗺", ""},
      {R"({"NAME":"Shop","Type":"Architecture","Folder":"Web"})", "Shop", "Architecture", "架构图", "📄", "Web"},
      {R"({"name":"a","Name":"b"})", "b", "architecture", "架构图", "🗺", ""},
      {R"({"name":"Flow","type":"workflow","extra":1})", "Flow", "workflow", "工作流", "🔀", ""},
      {"{\"name\":\"bad \xff byte\",\"type\":\"lifecycle\"}", "bad \xEF\xBF\xBD byte", "lifecycle", "生命周期", "🔄", ""},
  };
  // Every body creates a diagram: an empty, non-JSON, non-object or wrongly typed body gives the
  // default name and type; key names match in any letter case, of two matching keys the later
  // wins, unknown keys are ignored, and a byte that is not UTF-8 becomes the replacement
  // character.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto res = call("POST", "/api/diagrams", c.body);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    auto v = nlohmann::json::parse(res->body);
    const auto& d = v.at("diagram");
    // Exactly ten members, so no tags or other keys are added.
    ASSERT_EQ(d.size(), 10u);
    EXPECT_EQ(d["name"], c.name);
    EXPECT_EQ(d["type"], c.type);
    EXPECT_EQ(d["type_name"], c.typeName);
    EXPECT_EQ(d["icon"], c.icon);
    EXPECT_EQ(d["folder"], c.folder);
    EXPECT_EQ(d["html_content"], "");
    EXPECT_EQ(d["json_content"], "");
    std::string id = d["id"];
    EXPECT_TRUE(id.starts_with("dia_"));
    EXPECT_TRUE(fileExists(data() + "/" + id + ".json"));
  }
  auto folders = call("GET", "/api/folders");
  // Web is the only new folder, as every other case left the folder empty.
  EXPECT_EQ(folders->body, "{\"folders\":[\"B\",\"Web\"]}\n");
}

TEST_F(DiagramEndpoints, ChangeAppliesOnlyNonEmptyMembers) {
  auto before = srv.storage().GetDiagram("dia_2");
  ASSERT_TRUE(before);

  // An empty string and null leave members unchanged, yet the update time still moves forward.
  auto res = call("PUT", "/api/diagrams/dia_2", R"({"name":"","folder":null})");
  EXPECT_EQ(res->body, "{\"ok\":true}\n");
  auto after = srv.storage().GetDiagram("dia_2");
  EXPECT_EQ(after->Name, "two");
  EXPECT_EQ(after->Folder, "");
  EXPECT_TRUE(before->UpdatedAt < after->UpdatedAt) << "updated_at must move forward";

  // Member names match in any letter case here too; type is kept since the body does not name it.
  res = call("PUT", "/api/diagrams/dia_2", R"({"Name":"renamed","FOLDER":"Zed"})");
  EXPECT_EQ(res->body, "{\"ok\":true}\n");
  after = srv.storage().GetDiagram("dia_2");
  EXPECT_EQ(after->Name, "renamed");
  EXPECT_EQ(after->Folder, "Zed");
  EXPECT_EQ(after->Type, "workflow");

  res = call("PUT", "/api/diagrams/dia_2", "garbage");  // unreadable body: only the stamp moves
  EXPECT_EQ(res->body, "{\"ok\":true}\n");
  EXPECT_EQ(srv.storage().GetDiagram("dia_2")->Name, "renamed");

  // An unknown id replies not found and creates no file.
  res = call("PUT", "/api/diagrams/nope", R"({"name":"x"})");
  EXPECT_EQ(res->body, "{\"error\":\"not found\"}\n");
  EXPECT_FALSE(fileExists(data() + "/nope.json"));
}

// A diagram's reply may be kept encoded between reads: every change must show in the next read.
TEST_F(DiagramEndpoints, ReadsFollowEveryChange) {
  // Replies are kept encoded between reads; none may outlive the record it was written from, also
  // when read twice in a row, and also once the kept replies have been let go of.
  struct Reader {
    const char* path;
    std::function<std::string(const nlohmann::ordered_json&)> name;
  };
  // Joins the names of a list reply in order, with "?" for an entry without a name.
  auto names = [](const nlohmann::ordered_json& v) {
    const auto& list = v["diagrams"];
    std::string out;
    for (const auto& d : list) out += d.value("name", std::string("?")) + ";";
    return out;
  };
  const Reader readers[] = {
      {"/api/diagrams/dia_2", [](const nlohmann::ordered_json& v) {
         // "gone" when the reply holds no single diagram, as after a delete.
         return v.contains("diagram") ? v["diagram"].value("name", std::string("?")) + ";" : std::string("gone");
       }},
      {"/api/diagrams", names},
      {"/api/diagrams?summary=1", names},
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.path);
    auto name = [&] {
      auto v = parseJson(call("GET", r.path)->body);
      return v ? r.name(*v) : std::string("unreadable");
    };
    // Each PUT makes dia_2 the newest, so the lists show it before dia_1; after the rename, expect
    // gives "renamed;<A&B>;" for a list and "renamed;" for the single read.
    bool one = std::string(r.path) == "/api/diagrams/dia_2";
    auto expect = [&](std::string two) { return one ? two + ";" : two + ";<A&B>;"; };
    call("PUT", "/api/diagrams/dia_2", R"({"name":"two"})");
    EXPECT_EQ(name(), expect("two"));
    // Read twice: the second read can come from a kept reply and must match the first.
    EXPECT_EQ(name(), expect("two"));
    call("PUT", "/api/diagrams/dia_2", R"({"name":"renamed"})");
    EXPECT_EQ(name(), expect("renamed"));
    // Drops every kept reply, so the next read is built from the record again and must still show
    // the rename.
    releaseKeptReplies();
    EXPECT_EQ(name(), expect("renamed"));
    call("PUT", "/api/diagrams/dia_2", R"({"name":"again"})");
    EXPECT_EQ(name(), expect("again"));
  }
  // After the loop, a delete must show in the single read and in the summary list alike.
  call("DELETE", "/api/diagrams/dia_2");
  EXPECT_EQ(call("GET", "/api/diagrams/dia_2")->body, "{\"error\":\"not found\"}\n");
  auto list = parseJson(call("GET", "/api/diagrams?summary=1")->body);
  ASSERT_TRUE(list);
  EXPECT_EQ(names(*list), "<A&B>;");
}

TEST_F(DiagramEndpoints, DeleteRemovesTheDiagramAndItsHistory) {
  writeFile(data() + "/stray.json.bak", "keep");
  writeFile(data() + "/absent.json", "{not a diagram");  // an unrelated file named like an id

  // Delete replies ok for an id with no diagram and leaves a file of that name untouched.
  auto res = call("DELETE", "/api/diagrams/absent");
  EXPECT_EQ(res->body, "{\"ok\":true}\n");
  EXPECT_TRUE(fileExists(data() + "/absent.json")) << "delete of an absent id touched a file";

  // Another id with no diagram, which still gets ok.
  res = call("DELETE", "/api/diagrams/configs");
  EXPECT_EQ(res->body, "{\"ok\":true}\n");

  // Deleting dia_1 removes its record and its messages file, and with it the only folder in the
  // store.
  res = call("DELETE", "/api/diagrams/dia_1");
  EXPECT_EQ(res->body, "{\"ok\":true}\n");
  EXPECT_FALSE(fileExists(data() + "/dia_1.json"));
  EXPECT_FALSE(fileExists(data() + "/dia_1.messages.json"));
  EXPECT_EQ(call("GET", "/api/diagrams/dia_1")->body, "{\"error\":\"not found\"}\n");
  EXPECT_EQ(call("GET", "/api/diagrams/dia_1/messages")->body, "{\"messages\":[]}\n");
  EXPECT_EQ(call("GET", "/api/folders")->body, "{\"folders\":[]}\n");
}

TEST_F(DiagramEndpoints, OtherMethodsOnTheListAre405) {
  for (const char* m : {"PUT", "DELETE", "PATCH"}) {
    SCOPED_TRACE(m);
    auto res = call(m, "/api/diagrams", "{}");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 405);
    EXPECT_EQ(res->body, "\n");
  }
  // Both seeded diagrams remain, so no refused request changed the store.
  EXPECT_EQ(srv.storage().ListDiagrams().size(), 2u);
}

TEST(DiagramEndpointsEmpty, EmptyStoreRepliesEmptyLists) {
  TempHome home;
  TestServer srv;
  auto cli = srv.client();
  // With no data files, each list reply is an empty array rather than an error.
  EXPECT_EQ(cli.Get("/api/diagrams")->body, "{\"diagrams\":[]}\n");
  EXPECT_EQ(cli.Get("/api/folders")->body, "{\"folders\":[]}\n");
  EXPECT_EQ(cli.Get("/api/diagrams/x/messages")->body, "{\"messages\":[]}\n");
}

namespace {

// Reads a whole HTTP/1.1 reply from a socket whose request asked to close, and undoes its
// chunked transfer coding.
// The body of the one reply on `fd`, read until the studio closes it: as sent, or put together
// from its chunks.
std::string readReplyBody(int fd) {
  std::string raw;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) raw.append(buf, static_cast<size_t>(n));
  // Without the blank line that ends the headers, no body can be found and the result is empty.
  size_t at = raw.find("\r\n\r\n");
  if (at == std::string::npos) return "";
  // Without a chunked header, everything after the blank line is the body.
  if (raw.substr(0, at).find("Transfer-Encoding: chunked") == std::string::npos) return raw.substr(at + 4);
  std::string body;
  for (at += 4;;) {
    size_t eol = raw.find("\r\n", at);
    if (eol == std::string::npos) return "";
    // Each chunk begins with its size in hex on its own line; for "a\r\n" that is 10 bytes, and
    // the next size follows the data and its CRLF, hence eol + 2 + size + 2.
    size_t size = std::stoul(raw.substr(at, eol - at), nullptr, 16);
    // A zero-size chunk ends the body; anything after it is not read.
    if (size == 0) return body;
    body.append(raw, eol + 2, size);
    at = eol + 2 + size + 2;
  }
}

}  // namespace

class DiagramList : public ::testing::TestWithParam<size_t> {
 protected:
  // Sets the size up to which a list reply is kept encoded; the two parameters run the test once
  // under that limit and once over it.
  void SetUp() override { keepListsUpTo(GetParam()); }
  void TearDown() override {
    // Drops kept replies and sets the large limit back, so neither carries into later tests.
    releaseKeptReplies();
    keepListsUpTo(256 * 1024 * 1024);
  }
};

// A list kept encoded, and one too large to keep, streamed in pieces.
INSTANTIATE_TEST_SUITE_P(KeptAndStreamed, DiagramList, ::testing::Values(256 * 1024 * 1024, 1024));

TEST_P(DiagramList, ASlowReaderSeesTheListAsItStoodAndHoldsUpNoChange) {
  // Enough drawing text that the reply cannot sit in the socket buffers while nobody reads.
  TempHome home;
  std::filesystem::create_directories(home.dataDir());
  // Forty drawings of 256 KiB make a reply of about 10 MiB, far more than the socket buffers hold.
  const std::string drawing(256 * 1024, 'x');
  constexpr int kCount = 40;
  for (int i = 0; i < kCount; ++i) {
    char when[32];
    // Seconds 00 to 39 give each diagram its own time, so dia_39 is the newest.
    std::snprintf(when, sizeof when, "2026-01-01T00:00:%02dZ", i);
    std::string id = "dia_" + std::to_string(i);
    std::string text;
    JsonWriter w(text);
    w.beginObject().key("id").string(id).key("name").string("old " + id).key("html_content").string(drawing)
        .key("created_at").string(when).key("updated_at").string(when).endObject();
    writeFile(home.dataDir() + "/" + id + ".json", text);
  }
  TestServer srv;

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // A small receive buffer, and no reading yet, keep the reply stalled on the server's side.
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(srv.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Connection: close lets readReplyBody read until the server ends the stream.
  std::string request = "GET /api/diagrams HTTP/1.1\r\nHost: " + srv.host() + "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the reply is under way, stuck

  // Changes made meanwhile are answered and kept, but are not part of the list already asked for.
  auto cli = srv.client();
  // These changes must complete while the list reply is stalled, so sending a list does not hold
  // up writes.
  auto renamed = cli.Put("/api/diagrams/dia_0", R"({"name":"new"})", "application/json");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->status, 200);
  auto deleted = cli.Delete("/api/diagrams/dia_1");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 200);

  std::string body = readReplyBody(fd);
  ::close(fd);
  auto v = parseJson(body);
  ASSERT_TRUE(v) << body.substr(0, 200);
  const auto& list = (*v)["diagrams"];
  // All 40 entries still come back with their old names, including the deleted dia_1.
  ASSERT_EQ(list.size(), static_cast<size_t>(kCount));
  for (size_t k = 0; k < list.size(); ++k) {
    // k = 0 is dia_39 and k = 39 is dia_0.
    std::string id = "dia_" + std::to_string(kCount - 1 - static_cast<int>(k));  // latest first
    EXPECT_EQ(list[k]["id"], id);
    EXPECT_EQ(list[k]["name"], "old " + id);
    EXPECT_EQ(list[k]["html_content"].get<std::string>().size(), drawing.size());
  }
  // A later list shows both changes.
  auto after = parseJson(cli.Get("/api/diagrams?summary=1")->body);
  ASSERT_TRUE(after);
  // 39 diagrams remain, and dia_0, changed last, now leads the list with its new name.
  ASSERT_EQ((*after)["diagrams"].size(), static_cast<size_t>(kCount - 1));
  EXPECT_EQ((*after)["diagrams"][0]["name"], "new");
}
