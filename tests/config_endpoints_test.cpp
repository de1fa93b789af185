// Model configuration endpoints over real HTTP, with a recording keychain and a scripted AI.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/json.h"
#include "support/server_harness.h"
#include "support/stand_ins.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

class ConfigEndpoints : public ::testing::Test {
 protected:
  TempHome home;
  std::shared_ptr<RecordingKeychain> kc = std::make_shared<RecordingKeychain>();
  std::shared_ptr<ScriptedAI> ai = std::make_shared<ScriptedAI>();
  TestServer srv{ai, nullptr, kc};
  httplib::Client cli = srv.client();

  httplib::Result call(const std::string& method, const std::string& path, const std::string& body = "") {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    return cli.send(req);
  }
  std::string create(const std::string& body) {
    auto res = call("POST", "/api/configs", body);
    auto v = nlohmann::json::parse(res->body);
    return v.value("id", "");
  }
};

}  // namespace

TEST_F(ConfigEndpoints, CreateStoresTheRecordAndTheKeySeparately) {
  EXPECT_EQ(call("GET", "/api/configs")->body, "{\"configs\":[]}\n");
  auto res = call("POST", "/api/configs",
                  R"({"name":"Claude <fast>","provider":"claude","base_url":"https://api.example.com",)"
                  R"("model_name":"m1","api_key":"sk-secret-1","temperature":0.3,"max_tokens":1024})");
  ASSERT_EQ(res->status, 200);
  auto v = nlohmann::json::parse(res->body);
  std::string id = v["id"];
  EXPECT_EQ(res->body, "{\"id\":\"" + id + "\",\"ok\":true}\n");
  EXPECT_EQ(kc->items["apikey_" + id], "sk-secret-1");

  EXPECT_EQ(call("GET", "/api/configs")->body,
            "{\"configs\":[{\"base_url\":\"https://api.example.com\",\"id\":\"" + id +
                "\",\"is_active\":false,\"max_tokens\":1024,\"model_name\":\"m1\",\"name\":\"Claude "
                "\\u003cfast\\u003e\",\"provider\":\"claude\",\"temperature\":0.3}]}\n");
  std::string file = readFile(home.dataDir() + "/configs.json");
  EXPECT_EQ(file.find("sk-secret-1"), std::string::npos) << "the key reached the configuration file";
  EXPECT_EQ(call("GET", "/api/configs")->body.find("sk-secret"), std::string::npos);
}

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
    bool found = false;
    for (const auto& cfg : srv.storage().GetConfigs())
      if (cfg.ID == id) {
        found = true;
        EXPECT_EQ(cfg.MaxTokens, c.stored);
      }
    EXPECT_TRUE(found);
  }

  size_t before = srv.storage().GetConfigs().size();
  kc->calls.clear();
  for (const char* body : {R"({"name":"n","api_key":""})", R"({"name":"","api_key":"k"})", "", "nonsense",
                           R"({"name":"n","api_key":5})"}) {
    SCOPED_TRACE(body);
    auto res = call("POST", "/api/configs", body);
    EXPECT_EQ(res->body, "{\"error\":\"名称和API Key必填\"}\n");
  }
  EXPECT_EQ(srv.storage().GetConfigs().size(), before);
  EXPECT_TRUE(kc->calls.empty()) << "the keychain was touched for a refused creation";
}

TEST_F(ConfigEndpoints, AKeychainThatFailsStillStoresTheConfiguration) {
  kc->failSaves = true;
  auto res = call("POST", "/api/configs", R"({"name":"n","api_key":"k"})");
  EXPECT_NE(res->body.find("\"ok\":true"), std::string::npos);
  ASSERT_EQ(srv.storage().GetConfigs().size(), 1u);
  EXPECT_EQ(srv.storage().GetConfigs()[0].APIKey, "k") << "the key lives on in memory";
}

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

  EXPECT_EQ(call("POST", "/api/configs/" + b + "/active")->body, "{\"ok\":true}\n");
  EXPECT_EQ(active(), b + ";");
  EXPECT_EQ(call("POST", "/api/configs/" + a + "/active")->body, "{\"ok\":true}\n");
  EXPECT_EQ(active(), a + ";");

  // Requests the path rules do not serve: the empty reply, nothing changed.
  for (auto [m, p] : {std::pair{"GET", "/api/configs/" + a + "/active"}, std::pair{"DELETE", "/api/configs/" + a + "/active"},
                      std::pair{"POST", "/api/configs/" + a}, std::pair{"GET", "/api/configs/" + a},
                      std::pair{"PUT", "/api/configs/" + a}}) {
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

  EXPECT_EQ(call("POST", "/api/configs/cfg_unknown/active")->body, "{\"ok\":true}\n");
  EXPECT_EQ(active(), "");
  EXPECT_FALSE(srv.storage().GetActiveConfig());

  EXPECT_EQ(call("PUT", "/api/configs")->status, 405);
}

TEST_F(ConfigEndpoints, DeleteRemovesRecordAndKey) {
  std::string a = create(R"({"name":"a","api_key":"ka"})");
  call("POST", "/api/configs/" + a + "/active");
  auto res = call("DELETE", "/api/configs/" + a + "/anything");
  EXPECT_EQ(res->body, "{\"ok\":true}\n");
  EXPECT_TRUE(srv.storage().GetConfigs().empty());
  EXPECT_FALSE(kc->items.contains("apikey_" + a));
  EXPECT_EQ(kc->calls.back(), "delete apikey_" + a);
  EXPECT_EQ(call("DELETE", "/api/configs/nothing")->body, "{\"ok\":true}\n");
}

TEST_F(ConfigEndpoints, ConnectionTest) {
  ModelConfig seen;
  std::string seenKey;
  ai->test = [&](const ModelConfig& c, const std::string& key) {
    seen = c;
    seenKey = key;
    return Status{};
  };
  auto res = call("POST", "/api/configs/test",
                  R"({"provider":"openai_compatible","base_url":"http://x","model_name":"m","api_key":"sk-t","name":"ignored"})");
  EXPECT_EQ(res->body, "{\"error\":\"\",\"ok\":true}\n");
  EXPECT_EQ(seen.ID, "test");
  EXPECT_EQ(seen.Provider, "openai_compatible");
  EXPECT_EQ(seen.BaseURL, "http://x");
  EXPECT_EQ(seen.ModelName, "m");
  EXPECT_EQ(seen.MaxTokens, 10);
  EXPECT_EQ(seen.APIKey, "") << "the key travels beside the configuration, never on it";
  EXPECT_EQ(seenKey, "sk-t");
  EXPECT_EQ(seen.Name, "");
  EXPECT_EQ(kc->items["apikey_test"], "sk-t");
  EXPECT_TRUE(srv.storage().GetConfigs().empty());

  ai->test = [](const ModelConfig&, const std::string&) -> Status { return fail("no API key"); };
  res = call("GET", "/api/configs/test", R"({"api_key":""})");  // whatever the method
  EXPECT_EQ(res->body, "{\"error\":\"no API key\",\"ok\":false}\n");
  EXPECT_EQ(kc->items["apikey_test"], "") << "an empty key is saved too";
}

TEST_F(ConfigEndpoints, ConnectionTestsRunOneAtATime) {
  std::atomic<int> inside{0}, most{0};
  std::mutex keysMu;
  std::vector<std::string> mismatches;
  ai->test = [&](const ModelConfig&, const std::string& key) -> Status {
    int now = ++inside;
    most = std::max(most.load(), now);
    auto before = kc->Load("apikey_test");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto after = kc->Load("apikey_test");
    if (*before != *after || *after != key) {
      std::lock_guard lock(keysMu);
      mismatches.push_back(*before + " became " + *after + " while testing " + key);
    }
    --inside;
    return {};
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      auto c = srv.client();
      c.Post("/api/configs/test", "{\"api_key\":\"key-" + std::to_string(i) + "\"}", "application/json");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_TRUE(mismatches.empty()) << mismatches.front();
}

// Keys are read where they are sent and nowhere else: listing reads none, a chat reads its one key
// once and hands it to the model client.
TEST_F(ConfigEndpoints, KeysAreReadOncePerChatAndNeverToList) {
  std::string a = create(R"({"name":"a","provider":"claude","api_key":"sk-a"})");
  create(R"({"name":"b","provider":"claude","api_key":"sk-b"})");
  call("POST", "/api/configs/" + a + "/active");
  for (int i = 0; i < 3; ++i) call("GET", "/api/configs");
  EXPECT_EQ(kc->loads, 0) << "listing the configurations read keys";

  std::string d = srv.storage().CreateDiagram("d", "architecture", "").ID;
  auto res = call("POST", "/api/chat", R"({"diagram_id":")" + d + R"(","text":"hi"})");
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(kc->loads, 1);
  ASSERT_EQ(ai->calls.size(), 1u);
  EXPECT_EQ(ai->calls[0].key, "sk-a");
  EXPECT_EQ(ai->calls[0].config.ID, a);
}
