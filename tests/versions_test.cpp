// Versions of a diagram's drawing: the store on disk (numbering, the cap, restarts, damaged and
// half-written files, removal) and the endpoints over real HTTP, with exact replies.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>

#include "services/versions.h"
#include "support/json.h"
#include "support/server_harness.h"
#include "support/stand_ins.h"
#include "support/temp_dir.h"

using namespace corvane;
using namespace corvane::testing;
namespace fs = std::filesystem;

namespace {

// Builds a document with `components` entries named c0, c1 and so on. For example, doc(2) gives
// {"diagram_type":"architecture","components":[{"id":"c0"},{"id":"c1"}]}. The tests expect that
// count back as a version's Elements.
std::string doc(int components) {
  std::string list;
  for (int i = 0; i < components; ++i) list += std::string(i ? "," : "") + "{\"id\":\"c" + std::to_string(i) + "\"}";
  return "{\"diagram_type\":\"architecture\",\"components\":[" + list + "]}";
}

// Keeps the list's order, so comparing with {3, 2, 1} checks newest-first order as well.
std::vector<int64_t> numbersOf(const std::vector<Version>& list) {
  std::vector<int64_t> out;
  for (const auto& v : list) out.push_back(v.Number);
  return out;
}

}  // namespace

TEST(VersionStore, NumbersListsAndReadsBack) {
  TempDir root("versions-test");
  VersionStore store(root.string());
  EXPECT_TRUE(store.List("d1").empty()) << "a diagram without versions simply has none";
  // Version i stores doc(i), so its Elements should equal i, and numbering starts at 1 for each
  // diagram.
  for (int i = 1; i <= 3; ++i) {
    auto v = store.Add("d1", "request " + std::to_string(i), doc(i), "<html>" + std::to_string(i) + "</html>");
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(v->Number, i);
  }
  // A second diagram shows that numbers are counted per diagram and that RemoveAll on d1 leaves d2
  // alone.
  ASSERT_TRUE(store.Add("d2", "other", doc(1), "<html>other</html>"));

  auto list = store.List("d1");
  EXPECT_EQ(numbersOf(list), (std::vector<int64_t>{3, 2, 1}));
  EXPECT_EQ(list[0].Request, "request 3");
  EXPECT_EQ(list[0].Elements, 3);
  EXPECT_TRUE(list[0].HTMLContent.empty()) << "a listing never reads the drawings";
  auto two = store.Get("d1", 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->HTMLContent, "<html>2</html>");
  EXPECT_EQ(two->JSONContent, doc(2));
  EXPECT_EQ(two->Request, "request 2");
  // 0 and -1 are never valid numbers; 4 has not been added yet.
  for (int64_t missing : {0, -1, 4}) EXPECT_FALSE(store.Get("d1", missing)) << missing;

  // Another store on the same directory, as after a restart, sees the same and numbers on.
  VersionStore again(root.string());
  EXPECT_EQ(numbersOf(again.List("d1")), (std::vector<int64_t>{3, 2, 1}));
  EXPECT_EQ(again.Add("d1", "after restart", doc(1), "<html>4</html>")->Number, 4);

  again.RemoveAll("d1");
  EXPECT_TRUE(again.List("d1").empty());
  // A diagram's versions live in "<id>.versions" under the root, and RemoveAll deletes that
  // directory entirely.
  EXPECT_FALSE(fs::exists(root.path() / "d1.versions"));
  EXPECT_EQ(numbersOf(again.List("d2")), (std::vector<int64_t>{1})) << "another diagram's versions stay";
}

TEST(VersionStore, KeepsTheNewestFiftyAndNeverReusesANumber) {
  TempDir root("versions-test");
  VersionStore store(root.string());
  // After kKept + 3 adds, numbers run from 1 to kKept + 3. Keeping the newest kKept leaves 4
  // through kKept + 3, so versions 1 to 3 are gone.
  for (int i = 1; i <= VersionStore::kKept + 3; ++i) ASSERT_TRUE(store.Add("d", "r", doc(1), "<html/>"));
  auto list = store.List("d");
  ASSERT_EQ(list.size(), size_t(VersionStore::kKept));
  EXPECT_EQ(list.front().Number, VersionStore::kKept + 3);
  EXPECT_EQ(list.back().Number, 4);
  EXPECT_FALSE(store.Get("d", 3));
  // The next number continues past the highest one ever given, not into the pruned range.
  EXPECT_EQ(store.Add("d", "r", doc(1), "<html/>")->Number, VersionStore::kKept + 4);
}

TEST(VersionStore, DamagedAndHalfWrittenFilesAreLeftOut) {
  TempDir root("versions-test");
  VersionStore store(root.string());
  ASSERT_TRUE(store.Add("d", "first", doc(1), "<html>1</html>"));
  ASSERT_TRUE(store.Add("d", "second", doc(2), "<html>2</html>"));
  fs::path dir = root.path() / "d.versions";
  // A torn version (cut in its request), a crash's leftover temporary file and foreign names.
  std::string whole;
  {
    // Version 2's file as written is read back so that damaged and misnamed copies of it can be
    // made.
    std::ifstream in(dir / "2.json", std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The cut falls three characters into "second", so 3.json is an incomplete document.
  std::ofstream(dir / "3.json", std::ios::binary) << whole.substr(0, whole.find("second") + 3);
  // A dot-prefixed name with a suffix after ".json", as an interrupted write would leave.
  std::ofstream(dir / ".4.json.tmp-abc123", std::ios::binary) << whole;
  std::ofstream(dir / "notes.txt") << "x";
  // "07x.json" has letters in its number part, so it must not be read as version 7.
  std::ofstream(dir / "07x.json") << whole;

  // Only complete files whose names are plain numbers are listed.
  EXPECT_EQ(numbersOf(store.List("d")), (std::vector<int64_t>{2, 1}));
  EXPECT_FALSE(store.Get("d", 3));
  // The torn file's number is taken: a new version never lands on it. The next add clears the
  // crash's leftover.
  EXPECT_EQ(store.Add("d", "third", doc(1), "<html>4</html>")->Number, 4);
  // Listing alone left this file in place; only the add removed it.
  EXPECT_FALSE(fs::exists(dir / ".4.json.tmp-abc123"));
}

TEST(VersionStore, IdentifiersNeverReachOutsideTheDataDirectory) {
  TempDir root("versions-test");
  // The store is rooted one level down, so an escape through "../x" would show up as
  // root/x.versions, which the last check looks for.
  VersionStore store((root.path() / "data").string());
  fs::create_directories(root.path() / "data");
  for (const char* id : {"../x", "a/b", ""}) {
    // The empty identifier skips Add but is still listed and removed, and RemoveAll on it must not
    // delete the data directory itself.
    if (*id) EXPECT_FALSE(store.Add(id, "r", doc(1), "<html/>")) << id;
    EXPECT_TRUE(store.List(id).empty()) << id;
    store.RemoveAll(id);
  }
  EXPECT_TRUE(fs::exists(root.path() / "data"));
  EXPECT_FALSE(fs::exists(root.path() / "x.versions"));
}

TEST(VersionStore, AVersionIsAddedOnlyWhileItsDiagramExists) {
  TempDir root("versions-test");
  VersionStore store(root.string());
  bool exists = true;
  // The callback is read at the time of each add, so setting exists to false changes only the adds
  // that follow.
  auto diagramExists = [&] { return exists; };
  ASSERT_TRUE(store.Add("d", "first", doc(1), "<html>1</html>", diagramExists));
  exists = false;
  // Removal comes before the late add, in the same order as a delete racing a chat.
  store.RemoveAll("d");
  // The drawing of a chat that ran on while its diagram was deleted.
  auto late = store.Add("d", "late", doc(1), "<html>2</html>", diagramExists);
  // The add fails instead of creating the versions directory again.
  EXPECT_FALSE(late);
  EXPECT_FALSE(fs::exists(root.path() / "d.versions")) << "versions came back for a deleted diagram";
}

TEST(VersionStore, AStartRemovesVersionsWhoseDiagramIsGone) {
  // HOME is redirected before either server exists, so both servers and the throwaway stores share
  // home.dataDir().
  TempHome home;
  fs::path data = home.dataDir();
  fs::create_directories(data);
  auto versionsOf = [&](const std::string& id) {
    VersionStore(data.string()).Add(id, "r", doc(1), "<html/>");
    return data / (id + ".versions");
  };
  // What a delete cut short by a kill left: the versions without their diagram. A history without
  // a diagram is a chat about an identifier that never had one, and stays.
  fs::path orphan = versionsOf("dia_1");
  // dia_1 has a message history but no diagram file, so its versions count as orphaned.
  writeFile((data / "dia_1.messages.json").string(), "[]");
  // A diagram file that cannot be read is still the diagram's.
  fs::path unreadable = versionsOf("dia_2");
  writeFile((data / "dia_2.json").string(), "{torn");
  // The kept diagram's versions are added after this server has started, so only the second
  // server's start-up can act on them.
  TestServer srv;
  std::string id = srv.storage().CreateDiagram("kept", "architecture", "").ID;
  fs::path kept = versionsOf(id);

  // The checks below rely on this server's start-up having run the cleanup; srv keeps running on
  // the same data meanwhile.
  TestServer restarted;
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(data / "dia_1.messages.json"));
  EXPECT_TRUE(fs::exists(unreadable / "1.json"));
  EXPECT_TRUE(fs::exists(kept / "1.json"));
}

// ---- over HTTP ----

class VersionEndpoints : public ::testing::Test {
 protected:
  // Member order matters: HOME is redirected before srv builds its storage, and cli is made after
  // srv because it needs the port.
  TempHome home;
  std::shared_ptr<ScriptedAI> ai = std::make_shared<ScriptedAI>();
  std::shared_ptr<StandInRenderer> renderer = std::make_shared<StandInRenderer>();
  TestServer srv{ai, renderer, nullptr};
  httplib::Client cli = srv.client();

  // A failed request records a test failure and yields an empty body, so later comparisons fail
  // instead of crashing.
  std::string call(const std::string& method, const std::string& path, const std::string& body = "") {
    auto res = sendRequest(cli, method, path, body);
    EXPECT_TRUE(res) << path;
    return res ? res->body : "";
  }
  // One chat whose reply is exactly this document.
  void chat(const std::string& id, const std::string& text, const std::string& document) {
    // The single streamed piece is the document inside a json code fence; the chat's text is
    // expected back as the version's Request.
    ai->pieces = {"```json\n" + document + "\n```"};
    // id and text go into the body unescaped, so they must hold no quotes or backslashes.
    call("POST", "/api/chat", R"({"diagram_id":")" + id + R"(","text":")" + text + R"("})");
  }
  void SetUp() override {
    // A model configuration is made active before every test, ahead of any chat.
    srv.activateModel();
  }
};

TEST_F(VersionEndpoints, ChatsAddVersionsAndARestoreIsItselfAVersion) {
  std::string id = srv.storage().CreateDiagram("d", "architecture", "").ID;
  std::string base = "/api/diagrams/" + id + "/versions";
  // Replies are compared byte for byte, including the trailing newline.
  EXPECT_EQ(call("GET", base), "{\"versions\":[]}\n");
  chat(id, "first", doc(1));
  chat(id, "second", doc(2));

  auto list = nlohmann::json::parse(call("GET", base));
  ASSERT_EQ(list["versions"].size(), 2u);
  const auto& newest = list["versions"][0];
  EXPECT_EQ(newest["number"], 2);
  EXPECT_EQ(newest["request"], "second");
  EXPECT_EQ(newest["elements"], 2);
  // The timestamps are taken from the parsed reply so that the exact-text check can also pin down
  // the alphabetical key order and the absence of spaces.
  std::string t2 = list["versions"][0]["created_at"], t1 = list["versions"][1]["created_at"];
  EXPECT_EQ(call("GET", base), "{\"versions\":[{\"created_at\":\"" + t2 +
                                   "\",\"elements\":2,\"number\":2,\"request\":\"second\"},{\"created_at\":\"" + t1 +
                                   "\",\"elements\":1,\"number\":1,\"request\":\"first\"}]}\n");

  auto one = nlohmann::json::parse(call("GET", base + "/1"));
  std::string firstDrawing = "<html>" + doc(1) + "</html>";
  EXPECT_EQ(one["version"]["html_content"], firstDrawing);
  EXPECT_EQ(one["version"]["json_content"], doc(1));
  EXPECT_EQ(one["version"]["request"], "first");
  std::string t1Again = one["version"]["created_at"];
  std::string expected;
  // JsonWriter produces the escaped strings, since both contents hold quotes that a hand-written
  // literal would need escaped.
  JsonWriter w(expected);
  w.beginObject().key("version").beginObject();
  w.key("created_at").string(t1Again).key("elements").integer(1).key("html_content").string(firstDrawing);
  w.key("json_content").string(doc(1)).key("number").integer(1).key("request").string("first");
  w.endObject().endObject();
  EXPECT_EQ(call("GET", base + "/1"), expected + "\n");

  std::string restoreReply = call("POST", base + "/1/restore");
  EXPECT_EQ(restoreReply, call("GET", "/api/diagrams/" + id)) << "the reply is the diagram as now stored";
  auto restored = nlohmann::json::parse(restoreReply);
  EXPECT_EQ(restored["diagram"]["html_content"], firstDrawing);
  EXPECT_EQ(restored["diagram"]["id"], id);
  EXPECT_EQ(srv.storage().GetDiagram(id)->HTMLContent, firstDrawing);
  EXPECT_EQ(srv.storage().GetDiagram(id)->JSONContent, doc(1));
  list = nlohmann::json::parse(call("GET", base));
  ASSERT_EQ(list["versions"].size(), 3u);
  // The restore adds version 3 carrying version 1's request rather than rewriting version 1.
  EXPECT_EQ(list["versions"][0]["number"], 3);
  EXPECT_EQ(list["versions"][0]["request"], "first");
}

TEST_F(VersionEndpoints, FailuresSayWhatIsMissingAndChangeNothing) {
  std::string id = srv.storage().CreateDiagram("d", "architecture", "").ID;
  chat(id, "only", doc(1));
  // The drawing after the one chat, used to check that no failing request below changes it.
  std::string drawing = srv.storage().GetDiagram(id)->HTMLContent;
  // An unknown diagram gives "not found"; a known diagram with an absent or non-numeric version
  // gives "version not found". "01x" checks that a numeric prefix is not enough.
  struct Case {
    const char* method;
    std::string path;
    const char* reply;
  } cases[] = {
      {"GET", "/api/diagrams/ghost/versions", "{\"error\":\"not found\"}\n"},
      {"GET", "/api/diagrams/ghost/versions/1", "{\"error\":\"not found\"}\n"},
      {"POST", "/api/diagrams/ghost/versions/1/restore", "{\"error\":\"not found\"}\n"},
      {"GET", "/api/diagrams/" + id + "/versions/2", "{\"error\":\"version not found\"}\n"},
      {"GET", "/api/diagrams/" + id + "/versions/x", "{\"error\":\"version not found\"}\n"},
      {"GET", "/api/diagrams/" + id + "/versions/01x", "{\"error\":\"version not found\"}\n"},
      {"POST", "/api/diagrams/" + id + "/versions/0/restore", "{\"error\":\"version not found\"}\n"},
      {"POST", "/api/diagrams/" + id + "/versions/9/restore", "{\"error\":\"version not found\"}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.method, c.path), c.reply) << c.method << " " << c.path;
  EXPECT_EQ(srv.storage().GetDiagram(id)->HTMLContent, drawing);
  EXPECT_EQ(nlohmann::json::parse(call("GET", "/api/diagrams/" + id + "/versions"))["versions"].size(), 1u);
  // No failing request for the ghost diagram created a versions directory for it.
  EXPECT_FALSE(fs::exists(fs::path(home.dataDir()) / "ghost.versions"));

  // A chat whose reply holds no document adds no version; deleting the diagram removes them all.
  ai->pieces = {"no drawing this time"};
  // Without a code fence the reply holds no document.
  call("POST", "/api/chat", R"({"diagram_id":")" + id + R"(","text":"talk"})");
  EXPECT_EQ(nlohmann::json::parse(call("GET", "/api/diagrams/" + id + "/versions"))["versions"].size(), 1u);
  // Deleting the diagram also removes its .versions directory.
  call("DELETE", "/api/diagrams/" + id);
  EXPECT_FALSE(fs::exists(fs::path(home.dataDir()) / (id + ".versions")));
}
