// Many requests at once over real HTTP: creates, renames, deletes, list reads, configuration
// switches and chats racing each other. Afterwards the store in memory, the files on disk and a
// store loaded fresh from those files must all agree, and no acknowledged change may be lost.
// The suite also runs under ThreadSanitizer, which reports any unguarded shared state it touches.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "services/storage.h"
#include "support/json.h"
#include "support/server_harness.h"
#include "support/stand_ins.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

constexpr const char* kDocument = R"({"connections":[],"components":[{"id":"a"}]})";

// Answers like a model that wraps its document in a json block, after a pause long enough for
// other requests to change the diagram meanwhile.
class SlowScriptedAI : public ScriptedAI {
 public:
  SlowScriptedAI() { pieces = {"Here it is:\n```json\n", kDocument, "\n```\n"}; }
  Status Chat(const ModelConfig& config, const std::string& key, const std::vector<AIMessage>& messages,
              const StreamFn& fn, const ChatHooks& hooks) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return ScriptedAI::Chat(config, key, messages, fn, hooks);
  }
};

// Draws after a pause, as the real renderer takes a while: renames and deletes land meanwhile.
class SlowRenderer : public StandInRenderer {
 public:
  Result<std::string> Render(std::string_view dtype, std::string_view js) const override {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return StandInRenderer::Render(dtype, js);
  }
};

// Holds every render until the test opens the gate, so a change can be made at a known moment
// while a chat's drawing is being made.
class GatedRenderer : public StandInRenderer {
 public:
  Result<std::string> Render(std::string_view dtype, std::string_view js) const override {
    {
      std::unique_lock lock(gateMu_);
      ++entered_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return open_; });
    }
    return StandInRenderer::Render(dtype, js);
  }
  bool waitUntilRendering() {
    std::unique_lock lock(gateMu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [this] { return entered_ > 0; });
  }
  void open() {
    std::lock_guard lock(gateMu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  mutable std::mutex gateMu_;
  mutable std::condition_variable cv_;
  mutable int entered_ = 0;
  mutable bool open_ = false;
};

// A parsed JSON reply of status 200; an empty object (and a test failure) otherwise.
nlohmann::ordered_json replyOf(const httplib::Result& res, const std::string& what) {
  if (!res) {
    ADD_FAILURE() << what << ": no reply (" << httplib::to_string(res.error()) << ")";
    return nlohmann::ordered_json::object();
  }
  if (res->status != 200) {
    ADD_FAILURE() << what << ": status " << res->status << " " << res->body;
    return nlohmann::ordered_json::object();
  }
  auto v = parseJson(res->body);
  if (!v) {
    ADD_FAILURE() << what << ": reply is not JSON: " << res->body;
    return nlohmann::ordered_json::object();
  }
  return *v;
}

std::string body(std::initializer_list<std::pair<const char*, std::string>> members) {
  std::string out;
  JsonWriter w(out);
  w.beginObject();
  for (const auto& [k, v] : members) w.key(k).string(v);
  w.endObject();
  return out;
}

class Concurrency : public ::testing::Test {
 protected:
  TempHome home;
  std::shared_ptr<SlowScriptedAI> ai = std::make_shared<SlowScriptedAI>();
  std::shared_ptr<SlowRenderer> renderer = std::make_shared<SlowRenderer>();
  std::unique_ptr<TestServer> srv = std::make_unique<TestServer>(ai, renderer, nullptr);

  std::string createDiagram(httplib::Client& cli, const std::string& name, const std::string& folder) {
    auto v = replyOf(cli.Post("/api/diagrams", body({{"name", name}, {"folder", folder}}), "application/json"),
                     "create " + name);
    const auto* d = findMember(v, "diagram");
    return d ? memberString(*d, "id") : std::string();
  }
};

// Names of leftover temporary files in the data directory (a save that did not finish cleanly).
std::vector<std::string> temporaryFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.find(".tmp-") != std::string::npos) out.push_back(name);
  }
  return out;
}

}  // namespace

// Each worker owns a few diagrams it creates, renames and partly deletes, while it also reads the
// list and chats on diagrams that one dedicated thread keeps renaming and a configuration switcher
// keeps changing which model is active.
TEST_F(Concurrency, RacingRequestsLoseNothingAndLeaveAConsistentStore) {
  constexpr int kWorkers = 6;
  constexpr int kRounds = 12;
  constexpr int kShared = 3;

  // Two configurations, one active at every moment: a chat must never find none.
  std::string cfgA, cfgB;
  {
    auto cli = srv->client();
    for (auto* id : {&cfgA, &cfgB}) {
      auto v = replyOf(cli.Post("/api/configs", R"({"name":"m","api_key":"k","provider":"claude"})", "application/json"),
                       "create config");
      *id = memberString(v, "id");
      ASSERT_FALSE(id->empty());
    }
    replyOf(cli.Post("/api/configs/" + cfgA + "/active", "", "application/json"), "activate");
  }

  std::vector<std::string> shared;
  {
    auto cli = srv->client();
    for (int i = 0; i < kShared; ++i) shared.push_back(createDiagram(cli, "shared" + std::to_string(i), ""));
  }
  for (const auto& id : shared) ASSERT_FALSE(id.empty());

  std::atomic<bool> stop{false};
  std::atomic<int> chats{0};
  std::mutex sentMu;
  std::map<std::string, std::multiset<std::string>> sentTexts;  // diagram -> user texts acknowledged

  // One renamer per shared diagram, in order: its last acknowledged name must be the one stored.
  std::vector<std::string> lastSharedName(kShared);
  std::vector<std::thread> renamers;
  for (int s = 0; s < kShared; ++s) {
    renamers.emplace_back([&, s] {
      auto cli = srv->client();
      // Until the workers are done (bounded even if they stall).
      for (int k = 0; (!stop || k < 5) && k < 20000; ++k) {
        std::string name = "shared" + std::to_string(s) + "-v" + std::to_string(k);
        auto v = replyOf(cli.Put("/api/diagrams/" + shared[s], body({{"name", name}}), "application/json"),
                         "rename shared");
        if (v.value("ok", false)) lastSharedName[s] = name;
      }
    });
  }

  std::thread switcher([&] {
    auto cli = srv->client();
    for (int k = 0; !stop && k < 20000; ++k)
      replyOf(cli.Post("/api/configs/" + (k % 2 ? cfgA : cfgB) + "/active", "", "application/json"), "switch");
  });

  struct Owned {
    std::string id, name, folder;
    bool deleted = false;
  };
  std::vector<std::vector<Owned>> owned(kWorkers);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      auto cli = srv->client();
      auto& mine = owned[w];
      for (int r = 0; r < kRounds; ++r) {
        std::string tag = "w" + std::to_string(w) + "r" + std::to_string(r);
        switch (r % 6) {
          case 0: {
            std::string folder = "folder" + std::to_string(w % 3);
            std::string id = createDiagram(cli, tag, folder);
            if (!id.empty()) mine.push_back({id, tag, folder});
            break;
          }
          case 1:
            for (auto& o : mine) {
              if (o.deleted) continue;
              std::string name = o.name + "+" + tag;
              auto v = replyOf(cli.Put("/api/diagrams/" + o.id, body({{"name", name}}), "application/json"), "rename");
              EXPECT_EQ(v.dump(), R"({"ok":true})") << o.id;
              o.name = name;
            }
            break;
          case 2: {
            const std::string& target = shared[(w + r) % kShared];
            std::string text = "draw " + tag;
            auto v = replyOf(cli.Post("/api/chat", body({{"text", text}, {"diagram_id", target}}), "application/json"),
                             "chat");
            EXPECT_EQ(memberString(v, "diagram_id"), target) << v.dump();
            EXPECT_EQ(memberString(v, "html"), std::string("<html>") + kDocument + "</html>") << v.dump();
            std::lock_guard lock(sentMu);
            sentTexts[target].insert(text);
            ++chats;
            break;
          }
          case 3: {
            auto v = replyOf(cli.Get("/api/diagrams"), "list");
            const auto* list = findMember(v, "diagrams");
            ASSERT_TRUE(list && list->is_array()) << v.dump();
            // Every diagram this worker holds undeleted is listed: no change is ever undone.
            std::set<std::string> ids;
            for (const auto& d : *list) ids.insert(memberString(d, "id"));
            for (const auto& o : mine) {
              if (!o.deleted) {
                EXPECT_TRUE(ids.count(o.id)) << o.id << " missing from the list";
              }
            }
            replyOf(cli.Get("/api/diagrams?summary=1"), "summary list");
            replyOf(cli.Get("/api/folders"), "folders");
            break;
          }
          case 4: {
            // Deletes the oldest undeleted diagram of this worker, racing a chat on it.
            for (auto& o : mine) {
              if (o.deleted) continue;
              std::thread chat([this, id = o.id] {
                auto c = srv->client();
                replyOf(c.Post("/api/chat", body({{"text", "late"}, {"diagram_id", id}}), "application/json"), "late chat");
              });
              auto v = replyOf(cli.Delete("/api/diagrams/" + o.id), "delete");
              EXPECT_EQ(v.dump(), R"({"ok":true})");
              chat.join();
              o.deleted = true;
              break;
            }
            break;
          }
          case 5:
            for (const auto& id : shared) {
              auto v = replyOf(cli.Get("/api/diagrams/" + id), "get");
              EXPECT_TRUE(findMember(v, "diagram")) << v.dump();
              replyOf(cli.Get("/api/diagrams/" + id + "/messages"), "messages");
            }
            break;
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  stop = true;
  switcher.join();
  for (auto& t : renamers) t.join();
  ASSERT_GT(chats.load(), 0);

  auto check = [&](Storage& st, const std::string& where) {
    SCOPED_TRACE(where);
    for (int s = 0; s < kShared; ++s) {
      auto d = st.GetDiagram(shared[s]);
      ASSERT_TRUE(d) << shared[s];
      // The drawing stored by a chat never carries an older name back.
      EXPECT_EQ(d->Name, lastSharedName[s]);
      if (sentTexts.count(shared[s])) {
        EXPECT_EQ(d->HTMLContent, std::string("<html>") + kDocument + "</html>");
        EXPECT_EQ(d->JSONContent, kDocument);
      }
      // Every acknowledged chat left its question and one answer, nothing else.
      std::multiset<std::string> userTexts;
      size_t answers = 0;
      for (const auto& m : st.GetMessages(shared[s])) {
        if (m.Role == "user") userTexts.insert(m.Content);
        else if (m.Role == "assistant") ++answers;
        else ADD_FAILURE() << "unexpected role " << m.Role;
      }
      EXPECT_EQ(userTexts, sentTexts[shared[s]]);
      EXPECT_EQ(answers, userTexts.size());
    }
    for (int w = 0; w < kWorkers; ++w) {
      for (const auto& o : owned[w]) {
        auto d = st.GetDiagram(o.id);
        if (o.deleted) {
          EXPECT_FALSE(d) << o.id << " came back after its deletion";
          continue;
        }
        ASSERT_TRUE(d) << o.id;
        EXPECT_EQ(d->Name, o.name);
        EXPECT_EQ(d->Folder, o.folder);
      }
    }
    auto active = st.GetActiveConfig();
    ASSERT_TRUE(active);
    int activeCount = 0;
    for (const auto& c : st.GetConfigs()) activeCount += c.IsActive;
    EXPECT_EQ(activeCount, 1);
  };

  check(srv->storage(), "in memory");
  size_t inMemory = srv->storage().ListDiagrams().size();
  srv.reset();  // stops serving; the files are all that is left

  EXPECT_EQ(temporaryFiles(home.dataDir()), std::vector<std::string>{});
  auto reloaded = Storage::NewStorage();
  ASSERT_TRUE(reloaded) << reloaded.error().message;
  check(**reloaded, "loaded from disk");
  EXPECT_EQ((*reloaded)->ListDiagrams().size(), inMemory);
  for (int w = 0; w < kWorkers; ++w) {
    for (const auto& o : owned[w]) {
      if (o.deleted) {
        EXPECT_FALSE(fileExists(home.dataDir() + "/" + o.id + ".json")) << o.id;
      }
    }
  }
}

// Creates from many clients at once: every identifier is distinct and every diagram is stored.
TEST_F(Concurrency, SimultaneousCreatesGetDistinctIdentifiers) {
  constexpr int kClients = 8;
  constexpr int kEach = 15;
  std::vector<std::vector<std::string>> ids(kClients);
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      auto cli = srv->client();
      for (int i = 0; i < kEach; ++i) ids[c].push_back(createDiagram(cli, "c" + std::to_string(c), ""));
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : ids)
    for (const auto& id : list) {
      EXPECT_FALSE(id.empty());
      all.insert(id);
    }
  EXPECT_EQ(all.size(), size_t{kClients * kEach});
  EXPECT_EQ(srv->storage().ListDiagrams().size(), all.size());
  for (const auto& id : all) EXPECT_TRUE(fileExists(home.dataDir() + "/" + id + ".json")) << id;
}

// A rename, or a delete, that lands while a chat's drawing is being made: the drawing is stored on
// the diagram as it is then, so the new name stays and a deleted diagram does not come back.
TEST(ChatRacingChanges, ChangesMadeDuringTheRenderAreKept) {
  for (bool deleteIt : {false, true}) {
    SCOPED_TRACE(deleteIt ? "deleted during the render" : "renamed during the render");
    TempHome home;
    auto ai = std::make_shared<ScriptedAI>();
    ai->pieces = {"```json\n", kDocument, "\n```"};
    auto renderer = std::make_shared<GatedRenderer>();
    TestServer srv(ai, renderer, nullptr);
    srv.activateModel();
    std::string id = srv.storage().CreateDiagram("before", "architecture", "F").ID;

    nlohmann::ordered_json chatReply;
    std::thread chat([&] {
      auto cli = srv.client();
      chatReply = replyOf(cli.Post("/api/chat", body({{"text", "draw"}, {"diagram_id", id}}), "application/json"),
                          "chat");
    });
    bool rendering = renderer->waitUntilRendering();
    auto cli = srv.client();
    if (rendering) {
      auto v = deleteIt ? replyOf(cli.Delete("/api/diagrams/" + id), "delete")
                        : replyOf(cli.Put("/api/diagrams/" + id, body({{"name", "after"}, {"folder", "G"}}),
                                          "application/json"),
                                  "rename");
      EXPECT_EQ(v.dump(), R"({"ok":true})");
    }
    renderer->open();
    chat.join();
    ASSERT_TRUE(rendering) << "the chat never reached the renderer";
    EXPECT_EQ(memberString(chatReply, "html"), std::string("<html>") + kDocument + "</html>");

    auto d = srv.storage().GetDiagram(id);
    if (deleteIt) {
      EXPECT_FALSE(d) << "the drawing brought a deleted diagram back";
      EXPECT_FALSE(fileExists(home.dataDir() + "/" + id + ".json"));
    } else {
      ASSERT_TRUE(d);
      EXPECT_EQ(d->Name, "after");
      EXPECT_EQ(d->Folder, "G");
      EXPECT_EQ(d->HTMLContent, std::string("<html>") + kDocument + "</html>");
      auto text = readFile(home.dataDir() + "/" + id + ".json");
      EXPECT_NE(text.find("\"name\": \"after\""), std::string::npos) << text;
    }
  }
}
