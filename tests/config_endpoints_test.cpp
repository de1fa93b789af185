// Model configuration endpoints over real HTTP, with a recording keychain and a scripted AI.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "support/json.h"
#include "support/server_harness.h"
#include "support/stand_ins.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

// Each test gets its own home directory, a recording keychain and a scripted AI, all wired into a
// server that has no renderer. Members are built in declaration order, so srv is constructed after
// home, kc and ai exist, and cli is taken from the server once it is running.
class ConfigEndpoints : public ::testing::Test {
 protected:
  TempHome home;
  std::shared_ptr<RecordingKeychain> kc = std::make_shared<RecordingKeychain>();
  std::shared_ptr<ScriptedAI> ai = std::make_shared<ScriptedAI>();
  TestServer srv{ai, nullptr, kc};
  httplib::Client cli = srv.client();

  // Takes the method as text so that one table of cases can mix GET, POST, PUT, DELETE and OPTIONS
  // through a single helper. The body defaults to empty.
  httplib::Result call(const std::string& method, const std::string& path, const std::string& body = "") {
    return sendRequest(cli, method, path, body);
  }
  std::string create(const std::string& body) {
    auto res = call("POST", "/api/configs", body);
    auto v = nlohmann::json::parse(res->body);
    // value("id", "") yields an empty string when the reply has no id member, as with an error
    // reply. Callers therefore test for an empty result to catch a refused creation.
    return v.value("id", "");
  }
  // An edit body as the settings form sends it: every setting, with these members in front.
  static std::string edit(const std::string& members) {
    return "{" + members + R"(,"provider":"claude","base_url":"https://api.example","model_name":"m"})";
  }
  // The key a chat with configuration `id` sends to the provider (it becomes the active one).
  std::string keySentByChat(const std::string& id) {
    // A chat uses the active configuration, so `id` is activated first. A fresh diagram is created
    // on every call, so earlier chats leave no history on it.
    call("POST", "/api/configs/" + id + "/active");
    std::string d = srv.storage().CreateDiagram("d", "architecture", "").ID;
    // The call count is taken before the chat so that only this chat's call is inspected. If no
    // call was added, the marker "<no chat>" is returned; it can equal no real key, so the
    // caller's comparison fails visibly.
    size_t before = ai->calls.size();
    auto res = call("POST", "/api/chat", R"({"diagram_id":")" + d + R"(","text":"hi"})");
    if (!res || ai->calls.size() != before + 1) return "<no chat>";
    EXPECT_EQ(ai->calls.back().config.ID, id);
    return ai->calls.back().key;
  }
};

}  // namespace

TEST_F(ConfigEndpoints, CreateStoresTheRecordAndTheKeySeparately) {
  // The body must match exactly, byte for byte, including the trailing newline the server appends
  // after the JSON.
  EXPECT_EQ(call("GET", "/api/configs")->body, "{\"configs\":[]}\n");
  // The angle brackets in the name check that text is escaped when listed. The key must end up in
  // the keychain only.
  auto res = call("POST", "/api/configs",
                  R"({"name":"Claude <fast>","provider":"claude","base_url":"https://api.example.com",)"
                  R"("model_name":"m1","api_key":"sk-secret-1","temperature":0.3,"max_tokens":1024})");
  ASSERT_EQ(res->status, 200);
  auto v = nlohmann::json::parse(res->body);
  std::string id = v["id"];
  // Reply members come out in alphabetical order, so the whole body can be compared as one string.
  EXPECT_EQ(res->body, "{\"id\":\"" + id + "\",\"ok\":true}\n");
  // The keychain item is named "apikey_" followed by the configuration's ID.
  EXPECT_EQ(kc->items["apikey_" + id], "sk-secret-1");

  EXPECT_EQ(call("GET", "/api/configs")->body,
            "{\"configs\":[{\"base_url\":\"https://api.example.com\",\"id\":\"" + id +
                "\",\"is_active\":false,\"max_tokens\":1024,\"model_name\":\"m1\",\"name\":\"Claude "
                "\\u003cfast\\u003e\",\"provider\":\"claude\",\"temperature\":0.3}]}\n");
  // Both the stored file and the listing are searched for the secret, because either one leaking
  // it would be a failure.
  std::string file = readFile(home.dataDir() + "/configs.json");
  EXPECT_EQ(file.find("sk-secret-1"), std::string::npos) << "the key reached the configuration file";
  EXPECT_EQ(call("GET", "/api/configs")->body.find("sk-secret"), std::string::npos);
}

// A missing, zero, fractional, exponent-form, quoted or overflowing max_tokens falls back to 8192.
// For example, 1e3 equals 1000 numerically but is still stored as 8192. A negative value is kept
// as given, and an upper-case member name is still read.
TEST_F(ConfigEndpoints, MaxTokensAndRequiredMembers) {
  struct Case {
    std::string extra;
    int64_t stored;
  } cases[] = {
      {"", 8192},
      {R"(,"max_tokens":0)", 8192},
      {R"(,"max_tokens":-5)", -5},
      {R"(,"max_tokens":12.7)", 8192},
      {R"(,"max_tokens":1e3)", 8192},
      {R"(,"max_tokens":"64")", 8192},
      {R"(,"MAX_TOKENS":64)", 64},
      {R"(,"max_tokens":99999999999999999999)", 8192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    std::string id = create(R"({"name":"n","api_key":"k")" + c.extra + "}");
    ASSERT_FALSE(id.empty());
    // The found flag makes a record that never reached storage fail the test, instead of passing
    // silently with no comparison.
    bool found = false;
    for (const auto& cfg : srv.storage().GetConfigs())
      if (cfg.ID == id) {
        found = true;
        EXPECT_EQ(cfg.MaxTokens, c.stored);
      }
    EXPECT_TRUE(found);
  }

  size_t before = srv.storage().GetConfigs().size();
  // The keychain log is cleared so that only calls made by the refused creations below are
  // counted.
  kc->calls.clear();
  // An empty key, an empty name, an empty body, text that is not JSON and a key that is not a
  // string must all get the same required-fields error.
  for (const char* body : {R"({"name":"n","api_key":""})", R"({"name":"","api_key":"k"})", "", "nonsense",
                           R"({"name":"n","api_key":5})"}) {
    SCOPED_TRACE(body);
    auto res = call("POST", "/api/configs", body);
    EXPECT_EQ(res->body, "{\"error\":\"名称和API Key必填\"}\n");
  }
  // Neither storage nor the keychain may change on any of these refusals.
  EXPECT_EQ(srv.storage().GetConfigs().size(), before);
  EXPECT_TRUE(kc->calls.empty()) << "the keychain was touched for a refused creation";
}

TEST_F(ConfigEndpoints, AKeychainThatFailsStillStoresTheConfiguration) {
  // Every keychain save now fails. Creation must still answer ok and keep the record.
  kc->failSaves = true;
  auto res = call("POST", "/api/configs", R"({"name":"n","api_key":"k"})");
  EXPECT_NE(res->body.find("\"ok\":true"), std::string::npos);
  ASSERT_EQ(srv.storage().GetConfigs().size(), 1u);
  EXPECT_EQ(srv.storage().GetConfigs()[0].APIKey, "k") << "the key lives on in memory";
}

// The lambda joins the IDs of active configurations with ';'. An empty result means none is
// active, and two active configurations would show up as two entries.
TEST_F(ConfigEndpoints, ActivateAndThePathRules) {
  std::string a = create(R"({"name":"a","api_key":"ka"})");
  std::string b = create(R"({"name":"b","api_key":"kb"})");
  auto active = [&] {
    std::string ids;
    for (const auto& c : srv.storage().GetConfigs())
      if (c.IsActive) ids += c.ID + ";";
    return ids;
  };
  EXPECT_EQ(active(), "");

  // Activating one configuration deactivates the other, so exactly one ID is listed after each
  // switch.
  EXPECT_EQ(call("POST", "/api/configs/" + b + "/active")->body, "{\"ok\":true}\n");
  EXPECT_EQ(active(), b + ";");
  EXPECT_EQ(call("POST", "/api/configs/" + a + "/active")->body, "{\"ok\":true}\n");
  EXPECT_EQ(active(), a + ";");

  // Requests the path rules do not serve: the empty reply, nothing changed.
  for (auto [m, p] : {std::pair{"GET", "/api/configs/" + a + "/active"}, std::pair{"DELETE", "/api/configs/" + a + "/active"},
                      std::pair{"POST", "/api/configs/" + a}, std::pair{"GET", "/api/configs/" + a},
                      std::pair{"PUT", "/api/configs/" + a + "/more"}, std::pair{"PUT", "/api/configs/" + a + "/active"}}) {
    // Each of these method and path pairs falls outside the routes. The server answers 200 with an
    // empty body and no Content-Type, but still sends the CORS header.
    SCOPED_TRACE(std::string(m) + " " + p);
    auto res = call(m, p);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "");
    EXPECT_FALSE(res->has_header("Content-Type"));
    EXPECT_TRUE(res->has_header("Access-Control-Allow-Origin"));
  }
  EXPECT_EQ(active(), a + ";");
  EXPECT_EQ(srv.storage().GetConfigs().size(), 2u);

  // Activating an unknown ID still answers ok, and it leaves no configuration active.
  EXPECT_EQ(call("POST", "/api/configs/cfg_unknown/active")->body, "{\"ok\":true}\n");
  EXPECT_EQ(active(), "");
  EXPECT_FALSE(srv.storage().GetActiveConfig());

  // PUT on the collection path itself is refused with 405, unlike the unmatched paths above.
  EXPECT_EQ(call("PUT", "/api/configs")->status, 405);
}

TEST_F(ConfigEndpoints, DeleteRemovesRecordAndKey) {
  std::string a = create(R"({"name":"a","api_key":"ka"})");
  call("POST", "/api/configs/" + a + "/active");
  // The segment after the ID is ignored for DELETE, so this request still removes configuration a.
  auto res = call("DELETE", "/api/configs/" + a + "/anything");
  EXPECT_EQ(res->body, "{\"ok\":true}\n");
  EXPECT_TRUE(srv.storage().GetConfigs().empty());
  EXPECT_FALSE(kc->items.contains("apikey_" + a));
  // The keychain item must be removed too, and the delete must be the most recent keychain call.
  EXPECT_EQ(kc->calls.back(), "delete apikey_" + a);
  // Deleting an ID that does not exist still answers ok.
  EXPECT_EQ(call("DELETE", "/api/configs/nothing")->body, "{\"ok\":true}\n");
}

TEST_F(ConfigEndpoints, ConnectionTest) {
  ModelConfig seen;
  std::string seenKey;
  // The stub records what the connection test hands to the model client and reports success.
  ai->test = [&](const ModelConfig& c, const std::string& key) {
    seen = c;
    seenKey = key;
    return Status{};
  };
  auto res = call("POST", "/api/configs/test",
                  R"({"provider":"openai_compatible","base_url":"http://x","model_name":"m","api_key":"sk-t","name":"ignored"})");
  // The reply always carries an error member, which is empty on success.
  EXPECT_EQ(res->body, "{\"error\":\"\",\"ok\":true}\n");
  // The tested configuration is built fresh, with ID "test" and max_tokens 10. The submitted name
  // is dropped, and nothing is added to the stored configurations.
  EXPECT_EQ(seen.ID, "test");
  EXPECT_EQ(seen.Provider, "openai_compatible");
  EXPECT_EQ(seen.BaseURL, "http://x");
  EXPECT_EQ(seen.ModelName, "m");
  EXPECT_EQ(seen.MaxTokens, 10);
  EXPECT_EQ(seen.APIKey, "") << "the key travels beside the configuration, never on it";
  EXPECT_EQ(seenKey, "sk-t");
  EXPECT_EQ(seen.Name, "");
  // The typed key is written to the keychain item "apikey_test".
  EXPECT_EQ(kc->items["apikey_test"], "sk-t");
  EXPECT_TRUE(srv.storage().GetConfigs().empty());

  ai->test = [](const ModelConfig&, const std::string&) -> Status { return fail("no API key"); };
  // Here the test runs on a GET. The failure text from the Status becomes the error member, with
  // ok set to false.
  res = call("GET", "/api/configs/test", R"({"api_key":""})");  // whatever the method
  EXPECT_EQ(res->body, "{\"error\":\"no API key\",\"ok\":false}\n");
  EXPECT_EQ(kc->items["apikey_test"], "") << "an empty key is saved too";
}

// A configuration being edited is tested with its saved key unless a new one is typed; its key is
// never copied into the test's own keychain item.
TEST_F(ConfigEndpoints, ConnectionTestOfASavedConfiguration) {
  std::string a = create(R"({"name":"A","provider":"claude","api_key":"sk-saved"})");
  ASSERT_FALSE(a.empty());
  // Seeding the test item shows whether a case overwrites it or leaves it alone.
  kc->items["apikey_test"] = "earlier";
  std::string seenKey;
  ai->test = [&](const ModelConfig&, const std::string& key) {
    seenKey = key;
    return Status{};
  };
  struct Case {
    std::string body;
    std::string key;        // what the provider is sent
    std::string testItem;   // what the test's keychain item holds afterwards
  } cases[] = {
      {R"({"id":")" + a + R"(","api_key":""})", "sk-saved", "earlier"},
      {R"({"id":")" + a + R"(","api_key":"sk-typed"})", "sk-typed", "sk-typed"},
      {R"({"id":"cfg_none","api_key":""})", "", ""},
      {R"({"api_key":""})", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The marker reveals a case in which the test hook never ran.
    seenKey = "<none>";
    EXPECT_EQ(call("POST", "/api/configs/test", c.body)->body, "{\"error\":\"\",\"ok\":true}\n");
    EXPECT_EQ(seenKey, c.key);
    EXPECT_EQ(kc->items["apikey_test"], c.testItem);
  }
  // The saved configuration's own item keeps its key after every case.
  EXPECT_EQ(kc->items["apikey_" + a], "sk-saved");
}

// A test blocks only its own request: tests that overlap all run at once, each with its own key.
TEST_F(ConfigEndpoints, ConnectionTestsRunSideBySide) {
  constexpr int kTests = 4;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  bool allAtOnce = true;
  std::set<std::string> keys;
  // mu guards keys, inside and allAtOnce, which all four request threads touch. Each call waits
  // until all four are inside the hook at once. For example, the fourth arrival makes inside equal
  // 4, and notify_all wakes the other three. If the requests ran one after another, the first
  // would wait alone for 20 seconds and clear allAtOnce.
  ai->test = [&](const ModelConfig&, const std::string& key) -> Status {
    std::unique_lock lock(mu);
    keys.insert(key);
    ++inside;
    cv.notify_all();
    // Tests that queued behind each other would leave this one waiting alone until it gives up.
    if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside == kTests; })) allAtOnce = false;
    return {};
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kTests; ++i)
    threads.emplace_back([&, i] {
      auto c = srv.client();
      auto res = c.Post("/api/configs/test", "{\"api_key\":\"key-" + std::to_string(i) + "\"}", "application/json");
      EXPECT_TRUE(res && res->body == "{\"error\":\"\",\"ok\":true}\n");
    });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(allAtOnce) << "connection tests waited for each other";
  EXPECT_EQ(keys, (std::set<std::string>{"key-0", "key-1", "key-2", "key-3"}));
  // Each test writes its own key to the same item, so whichever write lands last is what remains.
  EXPECT_TRUE(keys.contains(kc->items["apikey_test"])) << "the test's item holds one of the typed keys";
}

// Keys are read where they are sent and nowhere else: listing reads none, a chat reads its one key
// once and hands it to the model client.
TEST_F(ConfigEndpoints, KeysAreReadOncePerChatAndNeverToList) {
  std::string a = create(R"({"name":"a","provider":"claude","api_key":"sk-a"})");
  create(R"({"name":"b","provider":"claude","api_key":"sk-b"})");
  call("POST", "/api/configs/" + a + "/active");
  // The configurations are listed three times, and the keychain's load counter must stay at zero
  // throughout.
  for (int i = 0; i < 3; ++i) call("GET", "/api/configs");
  EXPECT_EQ(kc->loads, 0) << "listing the configurations read keys";

  std::string d = srv.storage().CreateDiagram("d", "architecture", "").ID;
  auto res = call("POST", "/api/chat", R"({"diagram_id":")" + d + R"(","text":"hi"})");
  ASSERT_EQ(res->status, 200);
  // Exactly one load is expected for the whole chat, and it must be the active configuration's
  // key.
  EXPECT_EQ(kc->loads, 1);
  ASSERT_EQ(ai->calls.size(), 1u);
  EXPECT_EQ(ai->calls[0].key, "sk-a");
  EXPECT_EQ(ai->calls[0].config.ID, a);
}

// ---- editing a configuration in place ----

TEST_F(ConfigEndpoints, UpdateReplacesTheSettingsAndKeepsActivationOrderAndKey) {
  std::string a = create(R"({"name":"a","provider":"claude","base_url":"https://old.example","model_name":"m0",)"
                         R"("api_key":"sk-a","temperature":0.1,"max_tokens":100})");
  std::string b = create(R"({"name":"b","api_key":"sk-b"})");
  call("POST", "/api/configs/" + a + "/active");
  // at(0) is a because GetConfigs keeps creation order. The timestamp is saved so the update can
  // be shown not to reset it.
  Instant createdAt = srv.storage().GetConfigs().at(0).CreatedAt;
  kc->calls.clear();

  // The name has surrounding spaces and a tab, which must be trimmed. The empty api_key must keep
  // the stored key without touching the keychain.
  auto res = call("PUT", "/api/configs/" + a,
                  R"({"name":"  Renamed <new>\t","provider":"openai_compatible","base_url":"http://new.example/v1",)"
                  R"("model_name":"m9","api_key":"","temperature":0.7,"max_tokens":2048})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"id\":\"" + a + "\",\"ok\":true}\n");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  EXPECT_TRUE(kc->calls.empty()) << "an empty key touched the keychain";

  // a keeps its place first in the list and stays active. b shows the defaults a bare creation
  // gets: empty texts, temperature 0 and max_tokens 8192.
  EXPECT_EQ(call("GET", "/api/configs")->body,
            "{\"configs\":[{\"base_url\":\"http://new.example/v1\",\"id\":\"" + a +
                "\",\"is_active\":true,\"max_tokens\":2048,\"model_name\":\"m9\",\"name\":\"Renamed "
                "\\u003cnew\\u003e\",\"provider\":\"openai_compatible\",\"temperature\":0.7},"
                "{\"base_url\":\"\",\"id\":\"" + b +
                "\",\"is_active\":false,\"max_tokens\":8192,\"model_name\":\"\",\"name\":\"b\",\"provider\":\"\","
                "\"temperature\":0}]}\n");
  EXPECT_EQ(srv.storage().GetConfigs().at(0).CreatedAt.toRFC3339(), createdAt.toRFC3339());
  // Sending a chat proves the stored key is still the one in use, which the listing alone cannot
  // show.
  EXPECT_EQ(keySentByChat(a), "sk-a") << "an empty api_key must keep the stored key";
}

TEST_F(ConfigEndpoints, UpdateWithANewKeyReplacesItUnderTheConfigurationsAccount) {
  std::string a = create(R"({"name":"a","api_key":"sk-old-1"})");
  std::string b = create(R"({"name":"b","api_key":"sk-other-2"})");
  kc->calls.clear();
  auto res = call("PUT", "/api/configs/" + a, edit(R"("name":"a","api_key":"sk-new-3")"));
  EXPECT_EQ(res->body, "{\"id\":\"" + a + "\",\"ok\":true}\n");
  // Exactly one keychain call is made: a save under a's own item. b's item is untouched.
  EXPECT_EQ(kc->calls, std::vector<std::string>{"save apikey_" + a});
  EXPECT_EQ(kc->items["apikey_" + a], "sk-new-3");
  EXPECT_EQ(kc->items["apikey_" + b], "sk-other-2");
  EXPECT_EQ(keySentByChat(a), "sk-new-3");

  std::string file = readFile(home.dataDir() + "/configs.json");
  // None of the three keys may appear in the file or in any listing.
  for (const char* key : {"sk-old-1", "sk-other-2", "sk-new-3"}) {
    EXPECT_EQ(file.find(key), std::string::npos) << key << " reached the configuration file";
    EXPECT_EQ(call("GET", "/api/configs")->body.find(key), std::string::npos) << key << " was listed";
  }
}

// The keychain still holds the old key when it refuses the new one; the new one must be sent.
TEST_F(ConfigEndpoints, UpdateWithAKeyTheKeychainRefusesSendsTheNewKey) {
  std::string a = create(R"({"name":"a","api_key":"sk-old"})");
  // From here on, every keychain save fails, so the keychain still holds "sk-old".
  kc->failSaves = true;
  auto res = call("PUT", "/api/configs/" + a, edit(R"("name":"a","api_key":"sk-new")"));
  EXPECT_EQ(res->body, "{\"id\":\"" + a + "\",\"ok\":true}\n");
  // The chat must send "sk-new" even though the keychain refused it. The new key must still stay
  // out of the file.
  EXPECT_EQ(keySentByChat(a), "sk-new");
  EXPECT_EQ(readFile(home.dataDir() + "/configs.json").find("sk-new"), std::string::npos);
}

// A key of white space alone is no key: it keeps the stored one, as an empty key does.
TEST_F(ConfigEndpoints, UpdateWithABlankKeyKeepsTheStoredKey) {
  std::string a = create(R"({"name":"a","api_key":"sk-kept"})");
  kc->calls.clear();
  for (const char* blank : {"   ", "\\t\\n", "\\u3000 "}) {
    SCOPED_TRACE(blank);
    auto res = call("PUT", "/api/configs/" + a, edit(R"("name":"a","api_key":")" + std::string(blank) + "\""));
    EXPECT_EQ(res->body, "{\"id\":\"" + a + "\",\"ok\":true}\n");
  }
  EXPECT_TRUE(kc->calls.empty()) << "a blank key touched the keychain";
  EXPECT_EQ(kc->items["apikey_" + a], "sk-kept");
  EXPECT_EQ(keySentByChat(a), "sk-kept");
}

// The limits leave room for every real setting: texts of exactly the limit are taken.
TEST_F(ConfigEndpoints, UpdateTakesTextsUpToTheirLimits) {
  std::string a = create(R"({"name":"a","api_key":"sk-a"})");
  // These are the largest accepted sizes: 1024 characters for name, URL and model, and 16 KiB for
  // the key. The refusal test uses one character more. A temperature of null is accepted as well.
  const std::string name(1024, 'n'), url(1024, 'u'), model(1024, 'm'), key(16 * 1024, 'k');
  auto res = call("PUT", "/api/configs/" + a,
                  R"({"name":")" + name + R"(","provider":"claude","base_url":")" + url + R"(","model_name":")" +
                      model + R"(","api_key":")" + key + R"(","temperature":null})");
  EXPECT_EQ(res->body, "{\"id\":\"" + a + "\",\"ok\":true}\n");
  ModelConfig c = srv.storage().GetConfigs().at(0);
  EXPECT_EQ(c.Name, name);
  EXPECT_EQ(c.BaseURL, url);
  EXPECT_EQ(c.ModelName, model);
  EXPECT_EQ(kc->items["apikey_" + a], key);
}

TEST_F(ConfigEndpoints, UpdateRefusalsChangeNothing) {
  // Most structural refusals share this one reply.
  const std::string kInvalid = "{\"error\":\"invalid\"}\n";
  // max_tokens is 64 so that a refused edit carrying max_tokens 1 would show in the listing if it
  // slipped through.
  std::string a = create(R"({"name":"a","provider":"claude","api_key":"sk-a","max_tokens":64})");
  // The listing and file are captured before any refused update. Both must match these captured
  // copies byte for byte afterwards.
  std::string listed = call("GET", "/api/configs")->body;
  std::string file = readFile(home.dataDir() + "/configs.json");
  kc->calls.clear();

  struct Case {
    std::string path, body, reply;
  } cases[] = {
      {"/api/configs/" + a, R"({"name":"","api_key":"sk-x","max_tokens":1})", "{\"error\":\"名称必填\"}\n"},
      {"/api/configs/" + a, R"({"name":" \t\n\u3000","api_key":"sk-x"})", "{\"error\":\"名称必填\"}\n"},
      {"/api/configs/" + a, R"({"provider":"openai_compatible"})", "{\"error\":\"名称必填\"}\n"},
      // Members of another type than the form sends, and edits that leave a setting out.
      {"/api/configs/" + a, edit(R"("name":5)"), kInvalid},
      {"/api/configs/" + a, edit(R"("name":"n","api_key":["sk-x"])"), kInvalid},
      {"/api/configs/" + a, R"({"name":"n","provider":5,"base_url":"","model_name":""})", kInvalid},
      {"/api/configs/" + a, R"({"name":"n","provider":"claude","base_url":{},"model_name":""})", kInvalid},
      {"/api/configs/" + a, R"({"name":"n","provider":"claude","base_url":"","model_name":true})", kInvalid},
      {"/api/configs/" + a, edit(R"("name":"n","temperature":"hot")"), kInvalid},
      {"/api/configs/" + a, edit(R"("name":"n","max_tokens":"64")"), kInvalid},
      {"/api/configs/" + a, R"({"name":"only a name"})", kInvalid},
      {"/api/configs/" + a, R"({"name":"n","api_key":"sk-x","provider":"claude","base_url":""})", kInvalid},
      {"/api/configs/" + a, R"({"name":"n","provider":null,"base_url":"","model_name":""})", kInvalid},
      // Texts longer than any real one.
      {"/api/configs/" + a, edit(R"("name":")" + std::string(1025, 'n') + "\""), kInvalid},
      {"/api/configs/" + a, edit(R"("name":")" + std::string(4 << 20, 'n') + "\""), kInvalid},
      {"/api/configs/" + a, edit(R"("name":"n","api_key":")" + std::string(16 * 1024 + 1, 'k') + "\""), kInvalid},
      {"/api/configs/" + a, edit(R"("name":"n","api_key":")" + std::string(1 << 20, 'k') + "\""), kInvalid},
      {"/api/configs/" + a,
       R"({"name":"n","provider":"claude","base_url":")" + std::string(1025, 'u') + R"(","model_name":""})", kInvalid},
      {"/api/configs/" + a,
       R"({"name":"n","provider":"claude","base_url":"","model_name":")" + std::string(1025, 'm') + R"("})", kInvalid},
      {"/api/configs/" + a, "nonsense", "{\"error\":\"名称必填\"}\n"},
      {"/api/configs/" + a, "", "{\"error\":\"名称必填\"}\n"},
      {"/api/configs/cfg_unknown", edit(R"("name":"n","api_key":"sk-x")"), "{\"error\":\"not found\"}\n"},
      {"/api/configs/" + a + "x", edit(R"("name":"n")"), "{\"error\":\"not found\"}\n"},
  };
  // Every refusal still answers with status 200; only the body tells them apart.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body.substr(0, 120));
    auto res = call("PUT", c.path, c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, c.reply);
  }
  EXPECT_EQ(call("GET", "/api/configs")->body, listed);
  EXPECT_EQ(readFile(home.dataDir() + "/configs.json"), file);
  EXPECT_TRUE(kc->calls.empty()) << "the keychain was touched for a refused update";
  // The unknown ID carried a valid key, yet no item was created for it. So the lookup happens
  // before any key is saved.
  EXPECT_FALSE(kc->items.contains("apikey_cfg_unknown"));
}

TEST_F(ConfigEndpoints, UpdateReadsMaxTokensAsCreationDoes) {
  struct Case {
    std::string extra;
    int64_t stored;
  } cases[] = {
      {"", 8192},
      {R"(,"max_tokens":0)", 8192},
      {R"(,"max_tokens":12.7)", 8192},
      {R"(,"max_tokens":null)", 8192},
      {R"(,"MAX_TOKENS":64)", 64},
      {R"(,"max_tokens":-5)", -5},
  };
  // Before each case the value is reset to 100. A stored 8192 then proves the default was applied,
  // rather than the old value being kept.
  std::string a = create(R"({"name":"a","api_key":"k","max_tokens":100})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    // For example, null gives 8192 and -5 stays -5, as with creation.
    call("PUT", "/api/configs/" + a, edit(R"("name":"a","max_tokens":100)"));
    auto res = call("PUT", "/api/configs/" + a, edit(R"("name":"a")" + c.extra));
    EXPECT_EQ(res->body, "{\"id\":\"" + a + "\",\"ok\":true}\n");
    ASSERT_EQ(srv.storage().GetConfigs().size(), 1u);
    EXPECT_EQ(srv.storage().GetConfigs()[0].MaxTokens, c.stored);
  }
}

TEST_F(ConfigEndpoints, AnUpdateSurvivesAReloadFromDisk) {
  std::string a = create(R"({"name":"a","provider":"claude","api_key":"sk-a","temperature":0.2})");
  std::string b = create(R"({"name":"b","api_key":"sk-b"})");
  call("POST", "/api/configs/" + b + "/active");
  // The update sets max_tokens 0 and leaves the key empty. After the reload, max_tokens reads back
  // as 8192.
  call("PUT", "/api/configs/" + b,
       R"({"name":"b2","provider":"openai_compatible","base_url":"http://x/v1","model_name":"m",)"
       R"("api_key":"","temperature":1.5,"max_tokens":0})");
  auto before = srv.storage().GetConfigs();

  // A second storage is loaded from the same data directory while the server is still running. It
  // sees only what was written to disk.
  auto reloaded = Storage::NewStorage();
  ASSERT_TRUE(reloaded);
  auto after = (*reloaded)->GetConfigs();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].ID, a);
  const ModelConfig& c = after[1];
  EXPECT_EQ(c.ID, b);
  EXPECT_EQ(c.Name, "b2");
  EXPECT_EQ(c.Provider, "openai_compatible");
  EXPECT_EQ(c.BaseURL, "http://x/v1");
  EXPECT_EQ(c.ModelName, "m");
  EXPECT_EQ(c.Temperature, 1.5);
  EXPECT_EQ(c.MaxTokens, 8192);
  // Activation, creation time and order all survive the round trip. The key is never written to
  // disk.
  EXPECT_TRUE(c.IsActive);
  EXPECT_EQ(c.CreatedAt.toRFC3339(), before[1].CreatedAt.toRFC3339());
  EXPECT_EQ(c.APIKey, "") << "a key came back from the file";
}

// The new row serves exactly one segment after /api/configs/; the connection test keeps its path.
TEST_F(ConfigEndpoints, UpdateRouteLeavesTheOtherPathsAlone) {
  std::string a = create(R"({"name":"a","api_key":"sk-a"})");
  bool tested = false;
  ai->test = [&](const ModelConfig&, const std::string&) {
    tested = true;
    return Status{};
  };
  // An update-shaped body sent to /api/configs/test runs the connection test, not an edit of a
  // configuration named test.
  EXPECT_EQ(call("PUT", "/api/configs/test", R"({"name":"x","api_key":"k"})")->body, "{\"error\":\"\",\"ok\":true}\n");
  EXPECT_TRUE(tested);

  // The preflight for a single configuration's path must list PUT among the allowed methods.
  auto pre = call("OPTIONS", "/api/configs/" + a);
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->status, 200);
  EXPECT_NE(pre->get_header_value("Access-Control-Allow-Methods").find("PUT"), std::string::npos);

  // A request from a foreign origin is refused with 403 before anything is stored, so the name
  // stays "a".
  httplib::Headers foreign{{"Origin", "http://evil.example"}};
  auto res = cli.Put("/api/configs/" + a, foreign, R"({"name":"taken"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(srv.storage().GetConfigs().at(0).Name, "a");
}
