// The record store against a real data directory under a throwaway HOME: what loading takes and
// leaves, the exact text of every record file, and the ways a save or a late change can go wrong.
#include "app/keys.h"
#include "services/storage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/log.h"
#include "support/temp_dir.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

// A file that cannot be opened reads as "", because inserting an unopened rdbuf copies nothing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Binary mode and truncation make the file hold exactly these bytes, with no newline translation
// and nothing left from earlier content.
void spill(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

class StorageTest : public ::testing::Test {
 protected:
  // Each test gets a new temporary HOME. HOME and TZ are saved first, so TearDown can put back
  // even an unset variable.
  void SetUp() override {
    dir_ = std::make_unique<corvane::testing::TempDir>("corvane-storage-test");
    home_ = dir_->string();
    saveEnv("HOME", savedHome_);
    saveEnv("TZ", savedTZ_);
    setenv("HOME", home_.c_str(), 1);
    // A fixed zone east of UTC, so the offset of every instant the store makes is known.
    setenv("TZ", "<+08>-8", 1);
    // tzset makes the C library re-read TZ, so local offsets follow the zone just set.
    tzset();
    // A fixed umask of 022 makes the created modes come out as 0755 and 0644, whatever the
    // environment running the tests uses.
    savedMask_ = umask(022);
    // Lines are collected under logMu_ because some tests call the store from several threads at
    // once.
    setLogSink([this](std::string_view line) {
      std::lock_guard lock(logMu_);
      logs_.emplace_back(line);
    });
  }

  // The steps run in reverse order of SetUp. The sink is dropped first so that no late line lands
  // in a dying fixture, and the directory is removed last.
  void TearDown() override {
    setLogSink({});
    setIdentifierClockForTesting(nullptr);
    umask(savedMask_);
    restoreEnv("HOME", savedHome_);
    restoreEnv("TZ", savedTZ_);
    tzset();
    dir_.reset();
  }

  // An unset variable leaves the slot empty, so restoreEnv unsets it rather than setting it to "".
  static void saveEnv(const char* name, std::optional<std::string>& slot) {
    const char* v = std::getenv(name);
    if (v) slot = v;
  }
  static void restoreEnv(const char* name, const std::optional<std::string>& slot) {
    if (slot) setenv(name, slot->c_str(), 1);
    else unsetenv(name);
  }

  // HOME is read at each call, so tests that move HOME partway through find the data directory
  // under the new one.
  fs::path dataDir() const { return fs::path(std::getenv("HOME")) / "CorvaneStudio"; }

  // EXPECT rather than ASSERT lets the helper return nullptr, and the caller asserts on that.
  std::unique_ptr<Storage> open() {
    auto s = Storage::NewStorage();
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message);
    return s ? std::move(*s) : nullptr;
  }

  // The directory is created here, so files can be placed before any store has been opened.
  void put(const std::string& name, std::string_view text) {
    fs::create_directories(dataDir());
    spill(dataDir() / name, text);
  }
  std::string file(const std::string& name) const { return slurp(dataDir() / name); }
  bool exists(const std::string& name) const { return fs::exists(dataDir() / name); }

  // Only the top level is listed, by file name, which lets tests compare the exact set of entries.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dataDir())) out.insert(e.path().filename().string());
    return out;
  }
  // Every entry with its bytes, to show that something touched nothing.
  std::map<std::string, std::string> snapshot() const {
    // Directories show as "<dir>" and are not descended into, so only top-level files are compared
    // byte for byte.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dataDir()))
      out[e.path().filename().string()] = e.is_directory() ? "<dir>" : slurp(e.path());
    return out;
  }

  std::vector<std::string> logs() {
    std::lock_guard lock(logMu_);
    return logs_;
  }

  std::unique_ptr<corvane::testing::TempDir> dir_;
  std::string home_;
  std::optional<std::string> savedHome_, savedTZ_;
  mode_t savedMask_ = 022;
  std::mutex logMu_;
  std::vector<std::string> logs_;
};

// The ids are joined with commas, so two lists compare in both order and content.
std::string ids(const std::vector<Diagram>& list) {
  std::string out;
  for (const auto& d : list) out += (out.empty() ? "" : ",") + d.ID;
  return out;
}

// ---- start ----

TEST_F(StorageTest, FreshHomeCreatesTheDirectoryAndWritesNothing) {
  // A home whose own parents are missing too.
  std::string nested = home_ + "/a/b";
  // Neither a nor b exists yet under the temporary home, so opening must create every missing
  // parent.
  setenv("HOME", nested.c_str(), 1);
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->root(), nested + "/CorvaneStudio");
  struct stat st {};
  ASSERT_EQ(stat(s->root().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Both the data directory and the parent it had to create come out as 0755 under the umask of
  // 022.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat((home_ + "/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Opening creates the directory but writes no file into it.
  EXPECT_TRUE(names().empty());
  EXPECT_TRUE(s->ListDiagrams().empty());
  EXPECT_TRUE(s->ListFolders().empty());
  EXPECT_TRUE(s->GetConfigs().empty());
  EXPECT_FALSE(s->GetActiveConfig().has_value());
  EXPECT_TRUE(s->GetMessages("anything").empty());
  // Checked again after every read, to show that reading an empty store creates nothing either.
  EXPECT_TRUE(names().empty());
  EXPECT_TRUE(logs().empty());
}

TEST_F(StorageTest, ExistingDirectoryIsUsedUnchanged) {
  fs::create_directories(dataDir());
  // The directory already exists with mode 0700. Opening must not reset it to the 0755 a fresh one
  // gets.
  chmod(dataDir().c_str(), 0700);
  auto s = open();
  ASSERT_TRUE(s);
  struct stat st {};
  ASSERT_EQ(stat(dataDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(StorageTest, StartFailures) {
  // With HOME unset, the error must say HOME, and an empty HOME must fail too.
  unsetenv("HOME");
  auto unset = Storage::NewStorage();
  ASSERT_FALSE(unset.has_value());
  EXPECT_NE(unset.error().message.find("HOME"), std::string::npos) << unset.error().message;

  setenv("HOME", "", 1);
  EXPECT_FALSE(Storage::NewStorage().has_value());

  // The data directory's place is taken by a file.
  setenv("HOME", home_.c_str(), 1);
  // A plain file where the data directory belongs makes opening fail, with an error that names the
  // directory.
  spill(fs::path(home_) / "CorvaneStudio", "not a directory");
  auto blocked = Storage::NewStorage();
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(blocked.error().message.find("CorvaneStudio"), std::string::npos);
}

// ---- loading ----

TEST_F(StorageTest, LoadingOrderAndClassification) {
  // Twenty files with one id: the one whose name sorts last wins, whatever the directory order.
  for (int i = 0; i < 20; ++i) {
    // %02d pads to k00..k19, so byte order matches number order and k19 is the name that sorts
    // last.
    char name[16];
    std::snprintf(name, sizeof name, "k%02d", i);
    put(std::string(name) + ".json", std::string(R"({"id":"dia_same","name":")") + name + "\"}");
  }
  // Byte order, not letter order: "Zed" sorts before "apple".
  put("apple.json", R"({"id":"dia_case","name":"apple"})");
  put("Zed.json", R"({"id":"dia_case","name":"Zed"})");
  // Stored under its id, not its file name.
  put("x.json", R"({"id":"dia_2","name":"named x","folder":"F","tags":["t"]})");
  // Only the exact name is the configuration file.
  put("Configs.json", R"({"id":"dia_cap","name":"capital"})");
  // Skipped and left alone.
  put("empty-id.json", R"({"id":"","name":"no id"})");
  // These files are skipped as diagrams but are not set aside, since the snapshot below must stay
  // unchanged.
  put("broken.json", "{nope");
  put("null.json", "null");
  put("list.json", "[]");
  // Ignored names, though they hold a diagram.
  put("notes.txt", R"({"id":"dia_txt"})");
  put("x.json.bak", R"({"id":"dia_bak"})");
  put("configs.json.unreadable-1", R"({"id":"dia_aside"})");
  fs::create_directories(dataDir() / "dir.json");
  spill(dataDir() / "dir.json" / "inner.json", R"({"id":"dia_inner"})");
  // Histories: the empty identifier, and one without a diagram; members' own diagram_id ignored.
  put(".messages.json",
      R"([{"id":"msg_1","diagram_id":"other","role":"user","content":"to nobody","timestamp":"2024-01-01T00:00:00Z"}])");
  // The null elements are skipped, leaving one message.
  put("orphan.messages.json",
      R"([null,{"id":"msg_2","diagram_id":"someone-else","role":"assistant","content":"hi"},null])");
  // Configurations keyed by the member names; a null member adds nothing.
  put("configs.json",
      R"({"key-one":{"id":"cfg_1","name":"one","is_active":true,"created_at":"2024-01-02T00:00:00Z"},)"
      R"("key-two":{"id":"cfg_2","name":"two","created_at":"2024-01-01T00:00:00+08:00"},"gone":null})");
  auto before = snapshot();

  auto s = open();
  ASSERT_TRUE(s);
  // Loading renames nothing, sets nothing aside and writes nothing, even with broken and ignored
  // files present.
  EXPECT_EQ(snapshot(), before) << "loading changed the directory";
  EXPECT_TRUE(logs().empty());

  std::set<std::string> loaded;
  for (const auto& d : s->ListDiagrams()) loaded.insert(d.ID);
  EXPECT_EQ(loaded, (std::set<std::string>{"dia_same", "dia_case", "dia_2", "dia_cap"}));
  EXPECT_EQ(s->GetDiagram("dia_same")->Name, "k19");
  EXPECT_EQ(s->GetDiagram("dia_case")->Name, "apple");
  EXPECT_EQ(s->GetDiagram("dia_cap")->Name, "capital");
  auto x = s->GetDiagram("dia_2");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->Name, "named x");
  EXPECT_EQ(x->Tags, std::vector<std::string>{"t"});
  EXPECT_FALSE(s->GetDiagram("x").has_value());

  auto none = s->GetMessages("");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].Content, "to nobody");
  EXPECT_EQ(none[0].DiagramID, "other");
  auto orphan = s->GetMessages("orphan");
  ASSERT_EQ(orphan.size(), 1u);
  EXPECT_EQ(orphan[0].ID, "msg_2");

  // cfg_2's "2024-01-01T00:00:00+08:00" is 2023-12-31T16:00Z, which is earlier than cfg_1's
  // 2024-01-02T00:00Z, so "two" comes first.
  auto configs = s->GetConfigs();
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[0].Name, "two");  // earlier CreatedAt first
  EXPECT_EQ(configs[1].Name, "one");
  EXPECT_EQ(s->GetActiveConfig()->ID, "cfg_1");
  // The table's keys are the member names: deleting by the record's id finds nothing.
  s->DeleteConfig("cfg_1");
  EXPECT_EQ(s->GetConfigs().size(), 2u);
  s->DeleteConfig("key-one");
  EXPECT_EQ(s->GetConfigs().size(), 1u);

  // The next save of the diagram loaded from x.json writes the file named after its id.
  ASSERT_TRUE(s->ChangeDiagram("dia_2", "renamed", ""));
  EXPECT_TRUE(exists("dia_2.json"));
  EXPECT_EQ(file("x.json"), before["x.json"]);
  EXPECT_EQ(file("broken.json"), "{nope");
}

TEST_F(StorageTest, UnreadableTableFilesAreSetAside) {
  struct Case {
    const char* what;
    std::string name;  // configs.json or a history file
    std::string text;
  };
  const Case cases[] = {
      {"configs: truncated", "configs.json", R"({"cfg_1":{"id":"cfg_1",)"},
      {"configs: empty file", "configs.json", ""},
      {"configs: a list", "configs.json", "[]"},
      {"configs: a member of the wrong kind", "configs.json", R"({"c":{"temperature":"hot"}})"},
      {"configs: a member not an object", "configs.json", R"({"c":5})"},
      {"configs: trailing text", "configs.json", "{} {}"},
      {"history: truncated", "dia_1.messages.json", R"([{"id":"msg_1")"},
      {"history: an object", "dia_1.messages.json", "{}"},
      {"history: a number element", "dia_1.messages.json", "[1]"},
      {"history: a bad timestamp", "dia_1.messages.json", R"([{"timestamp":"never"}])"},
  };
  // Each case gets its own HOME, so a set-aside file from one case cannot match another case's
  // pattern.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string home = home_ + "/case" + std::to_string(n++);
    setenv("HOME", home.c_str(), 1);
    logs_.clear();
    put(c.name, c.text);
    put("dia_1.json", R"({"id":"dia_1","name":"kept"})");
    // Every case still opens. A broken table file costs only that table.
    auto s = open();
    ASSERT_TRUE(s);

    // The unreadable file is moved away, not left in place.
    EXPECT_FALSE(exists(c.name));
    std::string aside;
    // The dots in the name are escaped, so "configs.json" becomes the pattern
    // configs\.json\.unreadable-[0-9]+.
    std::regex asideName(std::regex_replace(c.name, std::regex("\\."), "\\.") + "\\.unreadable-[0-9]+");
    for (const auto& name : names())
      if (std::regex_match(name, asideName)) aside = name;
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(file(aside), c.text);
    auto lines = logs();
    // Exactly one log line is written, and it names the set-aside copy.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(aside), std::string::npos) << lines[0];

    // That table starts empty, the rest loads, and a later save does not touch the set-aside copy.
    EXPECT_TRUE(s->GetConfigs().empty());
    EXPECT_TRUE(s->GetMessages("dia_1").empty());
    EXPECT_EQ(s->GetDiagram("dia_1")->Name, "kept");
    ModelConfig cfg;
    // A default configuration and a new message force both tables to be written again.
    s->SaveConfig(cfg);
    s->AddMessage("dia_1", "user", "new");
    // The saves recreate the original name, and the set-aside copy keeps the bad bytes.
    EXPECT_TRUE(exists(c.name));
    EXPECT_EQ(file(aside), c.text);
  }
}

TEST_F(StorageTest, NullTableFilesAreEmptyNotUnreadable) {
  // "null" and "[]" count as empty tables. The unchanged snapshot and the silent log show that
  // they are not set aside.
  put("configs.json", "null");
  put("a.messages.json", "null");
  put("b.messages.json", "[]");
  auto before = snapshot();
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(logs().empty());
  EXPECT_TRUE(s->GetConfigs().empty());
  EXPECT_TRUE(s->GetMessages("a").empty());
}

// ---- file text ----

TEST_F(StorageTest, DiagramFileTextByteForByte) {
  auto s = open();
  ASSERT_TRUE(s);
  // The name mixes a non-ASCII letter with "<", ">", "&" and quotes, to show which characters are
  // escaped and which are written raw.
  Diagram d = s->CreateDiagram("Café <api> & \"db\"", "architecture", "");
  EXPECT_TRUE(std::regex_match(d.ID, std::regex("dia_[0-9]+")));
  // The zone set in SetUp is UTC+8, so every instant the store makes carries the offset "+08:00".
  EXPECT_TRUE(d.CreatedAt.toRFC3339().ends_with("+08:00"));
  EXPECT_EQ(file(d.ID + ".json"),
            "{\n"
            "  \"id\": \"" + d.ID + "\",\n"
            "  \"name\": \"Café \\u003capi\\u003e \\u0026 \\\"db\\\"\",\n"
            "  \"type\": \"architecture\",\n"
            "  \"folder\": \"\",\n"
            "  \"json_content\": \"\",\n"
            "  \"html_content\": \"\",\n"
            "  \"tags\": [],\n"
            "  \"created_at\": \"" + d.CreatedAt.toRFC3339() + "\",\n"
            "  \"updated_at\": \"" + d.UpdatedAt.toRFC3339() + "\"\n"
            "}");

  // The drawing holds a newline, a tab and U+2028, and the JSON content is stored as a string
  // member.
  ASSERT_TRUE(s->StoreDrawing(d.ID, "<html>\n<b>a&b</b>\t\u2028</html>", "{\"k\":[1,2]}"));
  Diagram now = *s->GetDiagram(d.ID);
  EXPECT_EQ(file(d.ID + ".json"),
            "{\n"
            "  \"id\": \"" + d.ID + "\",\n"
            "  \"name\": \"Café \\u003capi\\u003e \\u0026 \\\"db\\\"\",\n"
            "  \"type\": \"architecture\",\n"
            "  \"folder\": \"\",\n"
            "  \"json_content\": \"{\\\"k\\\":[1,2]}\",\n"
            "  \"html_content\": \"\\u003chtml\\u003e\\n\\u003cb\\u003ea\\u0026b\\u003c/b\\u003e\\t\\u2028\\u003c/html\\u003e\",\n"
            "  \"tags\": [],\n"
            "  \"created_at\": \"" + d.CreatedAt.toRFC3339() + "\",\n"
            "  \"updated_at\": \"" + now.UpdatedAt.toRFC3339() + "\"\n"
            "}");

  struct stat st {};
  ASSERT_EQ(stat((dataDir() / (d.ID + ".json")).c_str(), &st), 0);
  // Record files come out as 0644 under the umask of 022.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(StorageTest, HistoryFileTextByteForByte) {
  auto s = open();
  ASSERT_TRUE(s);
  ChatMessage a = s->AddMessage("dia_x", "user", "line1\nline2 <b>");
  ChatMessage b = s->AddMessage("dia_x", "assistant", "ok");
  EXPECT_TRUE(std::regex_match(a.ID, std::regex("msg_[0-9]+")));
  // Messages are objects indented by two spaces inside the array, with their members indented by
  // four. The content escapes the newline and the angle brackets.
  EXPECT_EQ(file("dia_x.messages.json"),
            "[\n"
            "  {\n"
            "    \"id\": \"" + a.ID + "\",\n"
            "    \"diagram_id\": \"dia_x\",\n"
            "    \"role\": \"user\",\n"
            "    \"content\": \"line1\\nline2 \\u003cb\\u003e\",\n"
            "    \"timestamp\": \"" + a.Timestamp.toRFC3339() + "\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"" + b.ID + "\",\n"
            "    \"diagram_id\": \"dia_x\",\n"
            "    \"role\": \"assistant\",\n"
            "    \"content\": \"ok\",\n"
            "    \"timestamp\": \"" + b.Timestamp.toRFC3339() + "\"\n"
            "  }\n"
            "]");
}

TEST_F(StorageTest, ConfigsFileTextByteForByte) {
  auto s = open();
  ASSERT_TRUE(s);
  // The helper dereferences the parse result without checking, so it is only given valid
  // timestamps.
  auto at = [](const char* t) { return *Instant::parseRFC3339(t); };
  // Saved out of order; the file lists members by the bytes of their names ("é" after "b").
  ModelConfig e{"cfg_\xc3\xa9", "é", "claude", "https://api.example", "m1", "sk-never-on-disk", 0, 1, false,
                at("2024-03-01T10:00:00+08:00")};
  ModelConfig a{"cfg_a", "a", "openai_compatible", "http://127.0.0.1:9/v1", "m2", "", 0.3, 4096, true,
                at("2024-01-01T00:00:00.25Z")};
  ModelConfig z{"cfg_Z", "Z", "other", "", "", "", 1, 0, false, at("2023-06-30T23:59:59-05:30")};
  s->SaveConfig(e);
  s->SaveConfig(a);
  s->SaveConfig(z);
  // No member holds the API key. Numbers are written in their shortest form (1, 0.3), and each
  // created_at keeps its own offset and fraction.
  EXPECT_EQ(file("configs.json"),
            "{\n"
            "  \"cfg_Z\": {\n"
            "    \"id\": \"cfg_Z\",\n"
            "    \"name\": \"Z\",\n"
            "    \"provider\": \"other\",\n"
            "    \"base_url\": \"\",\n"
            "    \"model_name\": \"\",\n"
            "    \"temperature\": 1,\n"
            "    \"max_tokens\": 0,\n"
            "    \"is_active\": false,\n"
            "    \"created_at\": \"2023-06-30T23:59:59-05:30\"\n"
            "  },\n"
            "  \"cfg_a\": {\n"
            "    \"id\": \"cfg_a\",\n"
            "    \"name\": \"a\",\n"
            "    \"provider\": \"openai_compatible\",\n"
            "    \"base_url\": \"http://127.0.0.1:9/v1\",\n"
            "    \"model_name\": \"m2\",\n"
            "    \"temperature\": 0.3,\n"
            "    \"max_tokens\": 4096,\n"
            "    \"is_active\": true,\n"
            "    \"created_at\": \"2024-01-01T00:00:00.25Z\"\n"
            "  },\n"
            "  \"cfg_\xc3\xa9\": {\n"
            "    \"id\": \"cfg_\xc3\xa9\",\n"
            "    \"name\": \"\xc3\xa9\",\n"
            "    \"provider\": \"claude\",\n"
            "    \"base_url\": \"https://api.example\",\n"
            "    \"model_name\": \"m1\",\n"
            "    \"temperature\": 0,\n"
            "    \"max_tokens\": 1,\n"
            "    \"is_active\": false,\n"
            "    \"created_at\": \"2024-03-01T10:00:00+08:00\"\n"
            "  }\n"
            "}");

  // The last configuration gone: an empty object, inline.
  s->DeleteConfig("cfg_a");
  s->DeleteConfig("cfg_Z");
  s->DeleteConfig("cfg_\xc3\xa9");
  EXPECT_EQ(file("configs.json"), "{}");
}

TEST_F(StorageTest, RecordsSurviveARestartUnchanged) {
  std::string diagramText, historyText, configsText;
  {
    auto s = open();
    ASSERT_TRUE(s);
    Diagram d = s->CreateDiagram("n", "sequence", "F");
    s->StoreDrawing(d.ID, "<svg/>", "{}");
    s->AddMessage(d.ID, "user", "u");
    ModelConfig c;
    c.Name = "c";
    // The key is kept only in memory, and the check below shows that configs.json never contains
    // it.
    c.APIKey = "sk-memory-only";
    s->SaveConfig(c);
    diagramText = file(d.ID + ".json");
    historyText = file(d.ID + ".messages.json");
    configsText = file("configs.json");
    EXPECT_EQ(configsText.find("sk-memory-only"), std::string::npos);
  }
  auto s = open();
  ASSERT_TRUE(s);
  auto list = s->ListDiagrams();
  ASSERT_EQ(list.size(), 1u);
  // Written again from what was loaded, every file reads the same, offsets included.
  std::string again;
  // Writing the loaded diagram again must reproduce the saved bytes, so loading keeps every field,
  // including each instant's offset.
  JsonWriter w(again, true);
  writeRecord(w, list[0]);
  EXPECT_EQ(again, diagramText);
  s->SetActiveConfig("none");  // rewrites configs.json from the loaded table
  EXPECT_EQ(file("configs.json"), configsText);
  // A message for another id leaves this diagram's history file exactly as it was.
  s->AddMessage("other", "user", "x");
  EXPECT_EQ(file(list[0].ID + ".messages.json"), historyText);
  EXPECT_EQ(s->GetConfigs().at(0).APIKey, "");  // the key was never on disk
}

// ---- identifiers ----

TEST_F(StorageTest, IdentifiersUniqueUnderABurst) {
  auto s = open();
  ASSERT_TRUE(s);
  // Each of the 4 threads makes 25 diagrams, 25 messages in its own history and 25 configurations,
  // all at the same time.
  constexpr int kThreads = 4, kEach = 25;
  std::mutex mu;
  std::vector<std::string> made;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::string> mine;
      for (int i = 0; i < kEach; ++i) {
        mine.push_back(s->CreateDiagram("d", "architecture", "").ID);
        mine.push_back(s->AddMessage("h" + std::to_string(t), "user", "m").ID);
        ModelConfig c;
        s->SaveConfig(c);
        // SaveConfig fills c.ID in place, which is why the id is read after the call.
        mine.push_back(c.ID);
      }
      std::lock_guard lock(mu);
      made.insert(made.end(), mine.begin(), mine.end());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> unique(made.begin(), made.end());
  EXPECT_EQ(unique.size(), made.size());
  EXPECT_EQ(s->ListDiagrams().size(), size_t{kThreads * kEach});
  EXPECT_EQ(s->GetConfigs().size(), size_t{kThreads * kEach});
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(s->GetMessages("h" + std::to_string(t)).size(), size_t{kEach});
  // Every record has its own file, and nothing else was left behind.
  EXPECT_EQ(names().size(), size_t{kThreads * kEach + kThreads + 1});
}

std::atomic<int64_t> fakeNow{0};
int64_t frozenClock() { return 1'700'000'000'000'000'000; }
// Each call returns the current value, then moves it back by 1000, so this clock only ever goes
// back.
int64_t backwardClock() { return fakeNow.fetch_sub(1000); }

TEST_F(StorageTest, IdentifiersStayUniqueWhenTheClockStandsOrGoesBack) {
  auto s = open();
  ASSERT_TRUE(s);
  // A clock that stands still: the second id of a kind must be one above the first.
  setIdentifierClockForTesting(&frozenClock);
  Diagram d1 = s->CreateDiagram("1", "", "");
  Diagram d2 = s->CreateDiagram("2", "", "");
  ChatMessage m1 = s->AddMessage(d1.ID, "user", "a");
  ChatMessage m2 = s->AddMessage(d1.ID, "user", "b");
  ModelConfig c1, c2;
  s->SaveConfig(c1);
  s->SaveConfig(c2);
  EXPECT_EQ(d1.ID, "dia_1700000000000000000");
  EXPECT_EQ(d2.ID, "dia_1700000000000000001");
  // Each kind counts on its own.
  EXPECT_EQ(m1.ID, "msg_1700000000000000000");
  EXPECT_EQ(m2.ID, "msg_1700000000000000001");
  EXPECT_EQ(c1.ID, "cfg_1700000000000000000");
  EXPECT_EQ(c2.ID, "cfg_1700000000000000001");
  EXPECT_EQ(s->ListDiagrams().size(), 2u);
  EXPECT_EQ(s->GetMessages(d1.ID).size(), 2u);
  EXPECT_EQ(s->GetConfigs().size(), 2u);

  // The clock now reads before the last diagram id. The next id continues from that id plus one,
  // not from the clock.
  fakeNow = 1'600'000'000'000'000'000;
  setIdentifierClockForTesting(&backwardClock);
  EXPECT_EQ(s->CreateDiagram("3", "", "").ID, "dia_1700000000000000002");
}

// ---- diagrams ----

TEST_F(StorageTest, DeletingADiagramRemovesItsHistoryFile) {
  {
    auto s = open();
    ASSERT_TRUE(s);
    Diagram d = s->CreateDiagram("gone", "", "");
    Diagram keep = s->CreateDiagram("kept", "", "");
    s->AddMessage(d.ID, "user", "q");
    s->AddMessage(keep.ID, "user", "q");
    ASSERT_TRUE(exists(d.ID + ".messages.json"));
    // Deleting the diagram also removes its history file, while the kept diagram's history stays.
    s->DeleteDiagram(d.ID);
    EXPECT_FALSE(s->GetDiagram(d.ID).has_value());
    EXPECT_TRUE(s->GetMessages(d.ID).empty());
    EXPECT_EQ(names(), (std::set<std::string>{keep.ID + ".json", keep.ID + ".messages.json"}));
  }
  // Nothing of it comes back at the next start.
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ListDiagrams().size(), 1u);
  // After the restart only the kept diagram's two files remain.
  EXPECT_EQ(names().size(), 2u);
}

TEST_F(StorageTest, DeletingAnAbsentIdentifierTouchesNothing) {
  // The file is named "ghost" but holds the id dia_other, so deleting "ghost" must find nothing.
  put("ghost.json", R"({"id":"dia_other"})");
  put("ghost.messages.json", R"([{"content":"still here"}])");
  auto s = open();
  ASSERT_TRUE(s);
  ModelConfig c;
  s->SaveConfig(c);
  auto before = snapshot();
  // "configs" must not reach configs.json, and "" must touch nothing either.
  s->DeleteDiagram("configs");
  s->DeleteDiagram("ghost");
  s->DeleteDiagram("");
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(s->GetMessages("ghost").size(), 1u);
  EXPECT_TRUE(s->GetDiagram("dia_other").has_value());

  // DeleteConfig of an absent identifier still rewrites configs.json.
  spill(dataDir() / "configs.json", "{\"" + c.ID + "\":{\"id\":\"" + c.ID + "\"}}");
  s->DeleteConfig("absent");
  EXPECT_EQ(file("configs.json").substr(0, 2), "{\n");
  EXPECT_EQ(s->GetConfigs().size(), 1u);
}

TEST_F(StorageTest, ListsAndCopies) {
  auto s = open();
  ASSERT_TRUE(s);
  Diagram first = s->CreateDiagram("1", "", "B");
  Diagram second = s->CreateDiagram("2", "", "a");
  s->CreateDiagram("3", "", "B");
  s->CreateDiagram("4", "", "");
  // The list holds distinct folders in byte order, so "B" comes before "a", and the empty folder
  // is left out.
  EXPECT_EQ(s->ListFolders(), (std::vector<std::string>{"B", "a"}));

  // Latest UpdatedAt first; a change moves a diagram to the front.
  ASSERT_TRUE(s->ChangeDiagram(second.ID, "", ""));
  auto list = s->ListDiagrams();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].ID, second.ID);
  // The order is by UpdatedAt, latest first. Equal stamps are allowed, so the check is that no
  // entry is older than the one after it.
  for (size_t i = 1; i < list.size(); ++i) EXPECT_FALSE(list[i - 1].UpdatedAt < list[i].UpdatedAt);
  std::vector<Diagram> shared;
  // SnapshotDiagrams gives the same diagrams in the same order as ListDiagrams.
  for (const auto& d : s->SnapshotDiagrams()) shared.push_back(*d);
  EXPECT_EQ(ids(shared), ids(list));

  // What is given out is a copy.
  Diagram copy = *s->GetDiagram(first.ID);
  copy.Name = "changed outside";
  // Changing entries in the returned list does not change the store's folders.
  list[1].Folder = "elsewhere";
  EXPECT_EQ(s->GetDiagram(first.ID)->Name, "1");
  EXPECT_EQ(s->ListFolders(), (std::vector<std::string>{"B", "a"}));
}

TEST_F(StorageTest, UpdateDiagramStampsAndReplaces) {
  auto s = open();
  ASSERT_TRUE(s);
  Diagram d = s->CreateDiagram("n", "workflow", "F");
  Diagram changed = d;
  changed.Name = "m";
  // UpdateDiagram replaces every field, so an empty Folder really empties it. ChangeDiagram
  // instead reads an empty string as "leave as is".
  changed.Folder = "";
  changed.Tags = {"x"};
  s->UpdateDiagram(changed);
  Diagram now = *s->GetDiagram(d.ID);
  EXPECT_EQ(now.Name, "m");
  EXPECT_EQ(now.Folder, "");
  EXPECT_EQ(now.Tags, std::vector<std::string>{"x"});
  EXPECT_TRUE(d.UpdatedAt < now.UpdatedAt);
  // CreatedAt comes from the stored record and never changes, while UpdatedAt is always stamped
  // afresh.
  EXPECT_EQ(now.CreatedAt, d.CreatedAt);
  EXPECT_NE(file(d.ID + ".json").find("\"name\": \"m\""), std::string::npos);
}

TEST_F(StorageTest, ChangeDiagramAppliesOnlyGivenFields) {
  auto s = open();
  ASSERT_TRUE(s);
  Diagram d = s->CreateDiagram("name", "sequence", "F");
  std::string created = file(d.ID + ".json");

  // Empty arguments keep the name and folder, but the record is still stamped and written again.
  ASSERT_TRUE(s->ChangeDiagram(d.ID, "", ""));
  Diagram a = *s->GetDiagram(d.ID);
  EXPECT_EQ(a.Name, "name");
  EXPECT_EQ(a.Folder, "F");
  EXPECT_TRUE(d.UpdatedAt < a.UpdatedAt);
  EXPECT_NE(file(d.ID + ".json"), created);  // rewritten with the new UpdatedAt

  ASSERT_TRUE(s->ChangeDiagram(d.ID, "renamed", ""));
  EXPECT_EQ(s->GetDiagram(d.ID)->Folder, "F");
  ASSERT_TRUE(s->ChangeDiagram(d.ID, "", "G"));
  Diagram b = *s->GetDiagram(d.ID);
  EXPECT_EQ(b.Name, "renamed");
  EXPECT_EQ(b.Folder, "G");
  EXPECT_EQ(b.Type, "sequence");

  auto before = snapshot();
  // An unknown id returns false and leaves the directory unchanged.
  EXPECT_FALSE(s->ChangeDiagram("dia_missing", "x", "y"));
  EXPECT_FALSE(s->GetDiagram("dia_missing").has_value());
  EXPECT_EQ(snapshot(), before);
}

// A render holds no copy that it could hand back: its result lands on the diagram as it is then.
TEST_F(StorageTest, LateDrawingKeepsRenameAndNeverRevivesADeletedDiagram) {
  auto s = open();
  ASSERT_TRUE(s);
  Diagram d = s->CreateDiagram("before", "architecture", "");
  // While the render runs, the diagram is renamed and moved.
  ASSERT_TRUE(s->ChangeDiagram(d.ID, "after", "Moved"));
  ASSERT_TRUE(s->StoreDrawing(d.ID, "<html>drawing</html>", R"({"diagram_type":"architecture"})"));
  Diagram now = *s->GetDiagram(d.ID);
  EXPECT_EQ(now.Name, "after");
  EXPECT_EQ(now.Folder, "Moved");
  EXPECT_EQ(now.HTMLContent, "<html>drawing</html>");
  EXPECT_EQ(now.JSONContent, R"({"diagram_type":"architecture"})");
  // A second store opened on the same directory sees both the rename and the drawing, so both
  // reached disk.
  auto reloaded = open();
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->GetDiagram(d.ID)->Name, "after");
  EXPECT_EQ(reloaded->GetDiagram(d.ID)->HTMLContent, "<html>drawing</html>");

  // Deleted while the render runs: the drawing is dropped and nothing is written.
  Diagram e = s->CreateDiagram("doomed", "architecture", "");
  // The diagram is gone before its drawing arrives.
  s->DeleteDiagram(e.ID);
  auto before = snapshot();
  EXPECT_FALSE(s->StoreDrawing(e.ID, "<html/>", "{}"));
  EXPECT_FALSE(s->ChangeDiagram(e.ID, "x", ""));
  EXPECT_FALSE(s->GetDiagram(e.ID).has_value());
  EXPECT_EQ(snapshot(), before);
}

// ---- histories ----

TEST_F(StorageTest, MessagesWithoutADiagram) {
  auto s = open();
  ASSERT_TRUE(s);
  // A history can exist for an id with no diagram. It gets its own file, and no diagram is created
  // for it.
  ChatMessage m1 = s->AddMessage("no-such-diagram", "user", "first");
  ChatMessage m2 = s->AddMessage("no-such-diagram", "assistant", "second");
  EXPECT_TRUE(exists("no-such-diagram.messages.json"));
  EXPECT_FALSE(s->GetDiagram("no-such-diagram").has_value());
  auto h = s->GetMessages("no-such-diagram");
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].ID, m1.ID);
  EXPECT_EQ(h[1].ID, m2.ID);
  EXPECT_EQ(h[1].DiagramID, "no-such-diagram");
  // Timestamps never go backwards within one history.
  EXPECT_FALSE(m2.Timestamp < m1.Timestamp);
}

// ---- configurations ----

TEST_F(StorageTest, ConfigurationOperations) {
  auto s = open();
  ASSERT_TRUE(s);
  ModelConfig fresh;
  fresh.Name = "fresh";
  fresh.APIKey = "sk-typed";
  fresh.IsActive = true;
  // SaveConfig fills in the caller's own ModelConfig, its ID and CreatedAt.
  s->SaveConfig(fresh);
  // The caller's record is completed in place.
  EXPECT_TRUE(std::regex_match(fresh.ID, std::regex("cfg_[0-9]+")));
  EXPECT_FALSE(fresh.CreatedAt.isZero());
  EXPECT_TRUE(s->GetActiveConfig().has_value());

  // A configuration that has an identifier keeps it and its creation time.
  ModelConfig older{"cfg_old", "older", "claude", "", "", "", 0, 0, false,
                    *Instant::parseRFC3339("2020-01-01T00:00:00Z")};
  s->SaveConfig(older);
  EXPECT_EQ(older.ID, "cfg_old");
  auto list = s->GetConfigs();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ID, "cfg_old");  // earlier CreatedAt first
  // list[1] is "fresh". Its typed key stays in memory, since no keychain is involved here.
  EXPECT_EQ(list[1].APIKey, "sk-typed");  // kept in memory, no keychain attached

  s->SetActiveConfig("cfg_old");
  EXPECT_EQ(s->GetActiveConfig()->ID, "cfg_old");
  // Activating one configuration clears the flag on the one that was active.
  EXPECT_EQ(s->GetConfigs()[1].IsActive, false);
  // An identifier differing only in case matches nothing: none is active, the file says so.
  s->SetActiveConfig("CFG_OLD");
  EXPECT_FALSE(s->GetActiveConfig().has_value());
  EXPECT_EQ(file("configs.json").find("\"is_active\": true"), std::string::npos);

  // The deleted id disappears from the file as well as from memory.
  s->DeleteConfig("cfg_old");
  EXPECT_EQ(s->GetConfigs().size(), 1u);
  EXPECT_EQ(file("configs.json").find("cfg_old"), std::string::npos);
}

class FakeKeychain : public KeychainService {
 public:
  std::map<std::string, std::string> items;
  std::function<void()> onLoad;
  std::atomic<int> loads{0};

  Status Save(std::string_view account, std::string_view value) override {
    items[std::string(account)] = std::string(value);
    return {};
  }
  // Each load is counted. A missing account fails, which is how the tests stand for an item that
  // is not in the keychain.
  Result<std::string> Load(std::string_view account) override {
    ++loads;
    if (onLoad) onLoad();
    auto it = items.find(std::string(account));
    if (it == items.end()) return fail("keychain load failed: exit status 44");
    return it->second;
  }
  void Delete(std::string_view account) override { items.erase(std::string(account)); }
};

// The store gives configurations out as they are held, with the key typed during this run if any;
// the key store decides what a request sends, with one keychain read per request.
TEST_F(StorageTest, TheKeySentIsTheStoredOneElseTheOneInMemory) {
  auto s = open();
  ASSERT_TRUE(s);
  auto at = [](const char* t) { return *Instant::parseRFC3339(t); };
  ModelConfig missing{"cfg_1", "missing", "", "", "", "mem-1", 0, 0, false, at("2024-01-01T00:00:01Z")};
  ModelConfig empty{"cfg_2", "empty", "", "", "", "mem-2", 0, 0, false, at("2024-01-01T00:00:02Z")};
  ModelConfig found{"cfg_3", "found", "", "", "", "mem-3", 0, 0, true, at("2024-01-01T00:00:03Z")};
  ModelConfig onlyThere{"cfg_4", "only there", "", "", "", "", 0, 0, false, at("2024-01-01T00:00:04Z")};
  for (auto* c : {&missing, &empty, &found, &onlyThere}) s->SaveConfig(*c);

  auto kc = std::make_shared<FakeKeychain>();
  // Items are keyed "apikey_" followed by the configuration's id. cfg_1 has none, cfg_2 has an
  // empty one, and cfg_3 and cfg_4 have real keys.
  kc->items = {{"apikey_cfg_2", ""}, {"apikey_cfg_3", "kc-3"}, {"apikey_cfg_4", "kc-4"}};
  KeyStore keys(kc);

  auto list = s->GetConfigs();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[2].APIKey, "mem-3") << "the store never reads the keychain";
  EXPECT_EQ(kc->loads.load(), 0);
  EXPECT_EQ(keys.KeyFor(list[0]), "mem-1");  // no item: the key in memory
  EXPECT_EQ(keys.KeyFor(list[1]), "mem-2");  // an empty item counts as none
  EXPECT_EQ(keys.KeyFor(list[2]), "kc-3");   // an item wins
  EXPECT_EQ(keys.KeyFor(list[3]), "kc-4");
  // Four KeyFor calls made four reads, one per call, with nothing cached between them.
  EXPECT_EQ(kc->loads.load(), 4);
  auto active = s->GetActiveConfig();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->APIKey, "mem-3");
  EXPECT_EQ(keys.KeyFor(*active), "kc-3");
  kc->items.clear();
  // Once the items are cleared, the same call falls back to the key in memory.
  EXPECT_EQ(keys.KeyFor(*active), "mem-3");
  // Without a keychain, the key in memory.
  EXPECT_EQ(KeyStore(nullptr).KeyFor(*active), "mem-3");
  // Neither the keychain's keys nor the in-memory keys ever reach configs.json.
  EXPECT_EQ(file("configs.json").find("kc-"), std::string::npos);
  EXPECT_EQ(file("configs.json").find("mem-"), std::string::npos);
}

// ---- crash-safe saves ----

// Makes every write past `bytes` of a file fail with EFBIG, as a full disk or quota would cut it.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored first, so a write past the limit fails with EFBIG instead of killing the
  // test process. ok_ records whether the soft limit could be lowered.
  explicit FileSizeLimit(rlim_t bytes) {
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &lim) == 0;
  }
  // The destructor puts back the old limit and then the old signal handler.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
  bool ok_ = false;
};

TEST_F(StorageTest, WriteFileAtomicReplacesWholeOrNotAtAll) {
  fs::create_directories(dataDir());
  std::string path = (dataDir() / "x.json").string();
  // A first write creates the file as 0644.
  ASSERT_TRUE(writeFileAtomic(path, "old content").has_value());
  EXPECT_EQ(file("x.json"), "old content");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The 1 MiB body is far above the 64 KiB limit, so the write fails partway.
  std::string big(1 << 20, 'n');
  {
    FileSizeLimit limit(64 * 1024);
    ASSERT_TRUE(limit.ok());
    auto st2 = writeFileAtomic(path, big);
    ASSERT_FALSE(st2.has_value());
    EXPECT_NE(st2.error().message.find("write"), std::string::npos) << st2.error().message;
  }
  // The failed write left the old content and no temporary file.
  EXPECT_EQ(file("x.json"), "old content");
  EXPECT_EQ(names(), std::set<std::string>{"x.json"});

  ASSERT_TRUE(writeFileAtomic(path, big).has_value());
  EXPECT_EQ(file("x.json"), big);
  EXPECT_EQ(names(), std::set<std::string>{"x.json"});

  // A directory that is not there: an error, nothing created.
  EXPECT_FALSE(writeFileAtomic((dataDir() / "missing" / "y.json").string(), "y").has_value());
  // A NUL byte would cut the path short at the system call and hit another file.
  EXPECT_FALSE(writeFileAtomic(path + std::string(1, '\0') + ".messages.json", "z").has_value());
  EXPECT_EQ(file("x.json"), big);
}

TEST_F(StorageTest, FailedSaveKeepsTheOldFileAndTheChangeInMemory) {
  auto s = open();
  ASSERT_TRUE(s);
  Diagram d = s->CreateDiagram("n", "architecture", "");
  std::string before = file(d.ID + ".json");
  // 2 MiB of drawing cannot fit under the 64 KiB limit.
  std::string drawing = "<html>" + std::string(2 << 20, 'x') + "</html>";
  {
    FileSizeLimit limit(64 * 1024);
    ASSERT_TRUE(limit.ok());
    // StoreDrawing still returns true, because the change is kept in memory even though the file
    // could not be written.
    EXPECT_TRUE(s->StoreDrawing(d.ID, drawing, "{}"));
  }
  EXPECT_EQ(file(d.ID + ".json"), before);
  EXPECT_EQ(names(), std::set<std::string>{d.ID + ".json"});
  auto lines = logs();
  // One log line names the file whose save failed.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(d.ID + ".json"), std::string::npos) << lines[0];
  EXPECT_EQ(s->GetDiagram(d.ID)->HTMLContent, drawing);

  // The next save writes the whole of what memory holds.
  ASSERT_TRUE(s->ChangeDiagram(d.ID, "renamed", ""));
  auto reloaded = open();
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->GetDiagram(d.ID)->HTMLContent, drawing);
  EXPECT_EQ(reloaded->GetDiagram(d.ID)->Name, "renamed");
}

// Identifiers from outside never reach another file through the store.
TEST_F(StorageTest, IdentifiersThatAreNotPlainNamesWriteNothing) {
  auto s = open();
  ASSERT_TRUE(s);
  ModelConfig c;
  s->SaveConfig(c);
  auto before = snapshot();
  // An id with a NUL byte and one with "../" write nothing. Each one is logged, which gives two
  // lines.
  s->AddMessage(std::string("configs.json") + '\0', "user", "x");
  s->AddMessage("../escape", "user", "x");
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(fs::exists(fs::path(home_) / "escape.messages.json"));
  EXPECT_EQ(logs().size(), 2u);
}

}  // namespace

// A save cut short by a crash leaves a temporary file beside a whole record; the next start clears
// it away without touching the record or reading the leftover as one.
TEST_F(StorageTest, LeftoverTemporaryFilesAreClearedAtStart) {
  std::string id;
  {
    auto s = open();
    ASSERT_TRUE(s);
    id = s->CreateDiagram("kept", "", "").ID;
  }
  // The leftover takes the form of a temporary file beside the record: a dot, then the record's
  // name, then ".json.tmp-" and a suffix.
  std::string leftover = home_ + "/CorvaneStudio/." + id + ".json.tmp-abc123";
  {
    std::ofstream out(leftover);
    // Half a record with another id: if it were read as a diagram, dia_ghost would appear in the
    // list.
    out << "{\"id\":\"dia_ghost\",\"name\":\"half";
  }
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_FALSE(std::filesystem::exists(leftover));
  // Only the kept record remains, unchanged, and the leftover is gone.
  EXPECT_EQ(names(), (std::set<std::string>{id + ".json"}));
  ASSERT_EQ(s->ListDiagrams().size(), 1u);
  EXPECT_EQ(s->ListDiagrams()[0].Name, "kept");
}
