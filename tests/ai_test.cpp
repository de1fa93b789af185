// The AI chat client over real HTTP against the fake provider (tests/fixtures/fake_provider.mjs), for
// both wire protocols: requests byte for byte, streaming, every failure, and the connection test.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/keys.h"
#include "services/ai.h"
#include "services/ai_internal.h"
#include "services/generation_instructions.h"
#include "support/fake_provider.h"
#include "support/json.h"
#include "support/memory_keychain.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeProvider;
using testing::MemoryKeychain;

std::string claudeDelta(std::string_view text) {
  return R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
         std::string(text) + "\"}}\n";
}
std::string openAIDelta(std::string_view text) {
  return R"(data: {"choices":[{"index":0,"delta":{"content":")" + std::string(text) + "\"}}]}\n";
}

// ---------------------------------------------------------------------------------------------
// Over HTTP against the fake provider

class AIClientHTTP : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    provider_ = new FakeProvider(std::string(SOURCE_DIR) + "/tests/fixtures/fake_provider.mjs");
  }
  static void TearDownTestSuite() {
    delete provider_;
    provider_ = nullptr;
  }
  void SetUp() override {
    provider_->reset();
    keychain_ = std::make_shared<MemoryKeychain>();
    keys_ = std::make_shared<KeyStore>(keychain_);
    client_ = std::make_shared<AIClient>(5s, 3s);
  }

  static ModelConfig config(const std::string& provider, const std::string& base = "") {
    ModelConfig c;
    c.ID = "cfg_1";
    c.Provider = provider;
    c.BaseURL = base.empty() ? provider_->baseURL() : base;
    c.ModelName = "model-x";
    c.APIKey = "config-key";
    c.Temperature = 0.3;
    c.MaxTokens = 1024;
    return c;
  }

  struct ChatResult {
    std::vector<std::string> pieces;
    Status status;
    std::string text() const {
      std::string s;
      for (const auto& p : pieces) s += p;
      return s;
    }
  };
  ChatResult chat(const ModelConfig& c, const std::vector<AIMessage>& messages = {{"user", "hi"}}) {
    ChatResult r;
    r.status = client_->Chat(c, keys_->KeyFor(c), messages, [&](std::string_view p) { r.pieces.emplace_back(p); });
    return r;
  }
  Status testConnection(AIClient& client, const ModelConfig& c) { return client.TestConnection(c, keys_->KeyFor(c)); }
  static std::string error(const Status& s) { return s ? std::string("<success>") : s.error().message; }

  static FakeProvider* provider_;
  std::shared_ptr<MemoryKeychain> keychain_;
  std::shared_ptr<KeyStore> keys_;  // the key each request sends, as the studio chooses it
  std::shared_ptr<AIClient> client_;
};
FakeProvider* AIClientHTTP::provider_ = nullptr;

// The names of the headers as sent, in lower case and sorted.
std::vector<std::string> headerNames(const json& request) {
  std::vector<std::string> names;
  const auto& raw = request.at("rawHeaders");
  for (size_t i = 0; i < raw.size(); i += 2) {
    std::string n = raw[i].get<std::string>();
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char ch) { return std::tolower(ch); });
    names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Splits `body` into what comes before and after the instructions and checks the middle is the
// instructions text, written as one JSON string without raw <, > or &.
void expectBodyAroundInstructions(const std::string& body, const std::string& before, const std::string& after) {
  ASSERT_TRUE(body.starts_with(before)) << body.substr(0, 400);
  ASSERT_TRUE(body.ends_with(after)) << body.substr(body.size() > 400 ? body.size() - 400 : 0);
  ASSERT_GE(body.size(), before.size() + after.size());
  std::string middle = body.substr(before.size(), body.size() - before.size() - after.size());
  EXPECT_EQ(json::parse(middle).get<std::string>(), std::string(generationInstructions));
  EXPECT_EQ(middle.find_first_of("<>&\n"), std::string::npos);
}

TEST_F(AIClientHTTP, ClaudeRequestIsExact) {
  ASSERT_TRUE(keychain_->Save("apikey_cfg_1", "keychain-key"));
  ModelConfig c = config("claude", provider_->baseURL() + "/");
  auto r = chat(c, {{"user", "draw <a> & \"b\""}, {"assistant", "ok"}, {"system", "dropped"}, {"user", "more"}});
  ASSERT_TRUE(r.status) << error(r.status);

  json reqs = provider_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  const json& q = reqs[0];
  EXPECT_EQ(q["method"], "POST");
  EXPECT_EQ(q["path"], "/v1/messages");
  EXPECT_EQ(headerNames(q), (std::vector<std::string>{"anthropic-version", "content-length", "content-type",
                                                      "host", "x-api-key"}));
  EXPECT_EQ(q["headers"]["x-api-key"], "keychain-key");
  EXPECT_EQ(q["headers"]["anthropic-version"], "2023-06-01");
  EXPECT_EQ(q["headers"]["content-type"], "application/json");
  const std::string body = q["body"];
  EXPECT_EQ(q["headers"]["content-length"], std::to_string(body.size()));
  expectBodyAroundInstructions(
      body,
      R"({"max_tokens":1024,"messages":[{"role":"user","content":"draw \u003ca\u003e \u0026 \"b\""},)"
      R"({"role":"assistant","content":"ok"},{"role":"user","content":"more"}],"model":"model-x","stream":true,"system":)",
      R"(,"temperature":0.3})");
}

TEST_F(AIClientHTTP, OpenAIRequestIsExact) {
  ModelConfig c = config("openai_compatible", provider_->baseURL() + "/v1");  // no key in the keychain
  auto r = chat(c, {{"user", "a<b"}, {"system", "kept"}, {"assistant", "ok"}});
  ASSERT_TRUE(r.status) << error(r.status);

  json reqs = provider_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  const json& q = reqs[0];
  EXPECT_EQ(q["method"], "POST");
  EXPECT_EQ(q["path"], "/v1/chat/completions");
  EXPECT_EQ(headerNames(q), (std::vector<std::string>{"authorization", "content-length", "content-type", "host"}));
  EXPECT_EQ(q["headers"]["authorization"], "Bearer config-key");
  EXPECT_EQ(q["headers"]["content-type"], "application/json");
  const std::string body = q["body"];
  EXPECT_EQ(q["headers"]["content-length"], std::to_string(body.size()));
  expectBodyAroundInstructions(body, R"({"max_tokens":1024,"messages":[{"role":"system","content":)",
                               R"(},{"role":"user","content":"a\u003cb"},{"role":"system","content":"kept"},)"
                               R"({"role":"assistant","content":"ok"}],"model":"model-x","stream":true,"temperature":0.3})");
}

// An attached image and text file in each protocol's documented shape: Claude's base64 image
// block, OpenAI's image_url part with a data URL, the file as a text part under its name; the
// message's own text last. Messages without attachments keep their plain string content.
TEST_F(AIClientHTTP, AttachmentsInEachProtocolsOwnShape) {
  const std::string png("\x89PNG\r\n\x1a\n\0\xFF", 10);
  const std::string encoded = "iVBORw0KGgoA/w==";
  const std::vector<AIMessage> conversation = {
      {"user", "draw this", {{"board.png", "image/png", png}, {"compose.yml", "text/plain", "services: {}\n"}}},
      {"assistant", "ok", {}},
      {"user", "more", {}}};
  const json file = {{"type", "text"}, {"text", "附件 compose.yml：\nservices: {}\n"}};
  const json text = {{"type", "text"}, {"text", "draw this"}};
  struct Case {
    std::string provider;
    size_t at;  // the user's message among the messages sent (after OpenAI's system message)
    json image;
  } cases[] = {
      {"claude", 0,
       {{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", encoded}}}}},
      {"openai_compatible", 1, {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64," + encoded}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    provider_->reset();
    auto r = chat(config(c.provider), conversation);
    ASSERT_TRUE(r.status) << error(r.status);
    json reqs = provider_->requests();
    ASSERT_EQ(reqs.size(), 1u);
    json messages = json::parse(reqs[0]["body"].get<std::string>())["messages"];
    ASSERT_EQ(messages.size(), c.at + 3);
    EXPECT_EQ(messages[c.at], (json{{"role", "user"}, {"content", json::array({c.image, file, text})}}));
    EXPECT_EQ(messages[c.at + 1], (json{{"role", "assistant"}, {"content", "ok"}}));
    EXPECT_EQ(messages[c.at + 2], (json{{"role", "user"}, {"content", "more"}}));
  }
}

TEST_F(AIClientHTTP, BodiesForTemperaturesAndEmptyConversations) {
  struct Case {
    double temperature;
    const char* written;
  } cases[] = {{0.3, "0.3"}, {0, "0"}, {1, "1"}, {0.7, "0.7"}};
  for (const auto& t : cases) {
    for (const char* provider : {"claude", "openai_compatible"}) {
      provider_->reset();
      ModelConfig c = config(provider);
      c.Temperature = t.temperature;
      c.MaxTokens = 64;
      auto r = chat(c, {});
      ASSERT_TRUE(r.status) << error(r.status);
      json reqs = provider_->requests();
      ASSERT_EQ(reqs.size(), 1u);
      const std::string body = reqs[0]["body"];
      EXPECT_TRUE(body.ends_with(std::string(",\"temperature\":") + t.written + "}")) << provider << " " << t.written;
      json parsed = json::parse(body);
      EXPECT_EQ(parsed["max_tokens"], 64);
      if (std::string(provider) == "claude") {
        EXPECT_EQ(parsed["messages"], json::array());
      } else {
        ASSERT_EQ(parsed["messages"].size(), 1u);
        EXPECT_EQ(parsed["messages"][0]["role"], "system");
      }
    }
  }
}

TEST_F(AIClientHTTP, KeyIsLookedUpOnEveryCall) {
  struct Case {
    std::optional<std::string> stored;
    std::string configKey, sent;
  } cases[] = {
      {"keychain-key", "config-key", "keychain-key"},
      {std::nullopt, "config-key", "config-key"},
      {"   ", "config-key", "config-key"},  // an empty stored text does not count
      {std::nullopt, "", ""},                // sent empty; the provider refuses it
  };
  for (const auto& k : cases) {
    provider_->reset();
    keychain_->Delete("apikey_cfg_1");
    if (k.stored) {
      ASSERT_TRUE(keychain_->Save("apikey_cfg_1", *k.stored));
    }
    for (const char* provider : {"claude", "openai_compatible"}) {
      ModelConfig c = config(provider);
      c.APIKey = k.configKey;
      int loads = keychain_->loads();
      ASSERT_TRUE(chat(c).status);
      EXPECT_EQ(keychain_->loads(), loads + 1);
    }
    json reqs = provider_->requests();
    ASSERT_EQ(reqs.size(), 2u);
    ASSERT_TRUE(reqs[0]["headers"].contains("x-api-key")) << "sent even when empty";
    EXPECT_EQ(reqs[0]["headers"]["x-api-key"], k.sent);
    // A server reads "Bearer " with its trailing blank dropped.
    EXPECT_EQ(reqs[1]["headers"]["authorization"], k.sent.empty() ? "Bearer" : "Bearer " + k.sent);
  }
}

// The fake provider holds each piece after the first until it is released, and only the callback
// releases it: a client that waited for more of the body before handing pieces over would stall
// until the gate ran out and the connection was reset.
TEST_F(AIClientHTTP, EachPieceReachesTheCallbackBeforeTheNextIsSent) {
  for (const char* provider : {"claude", "openai_compatible"}) {
    provider_->reset();
    provider_->script({{"pieces", {"one ", "two ", "three"}}, {"gateEach", true}, {"gateTimeoutMs", 5000}});
    std::vector<std::string> seen;
    Status st = client_->Chat(config(provider), "config-key", {{"user", "hi"}}, [&](std::string_view p) {
      seen.emplace_back(p);
      provider_->release();
    });
    EXPECT_TRUE(st) << provider << ": " << error(st);
    EXPECT_EQ(seen, (std::vector<std::string>{"one ", "two ", "three"})) << provider;
    EXPECT_EQ(provider_->state()["gateTimeouts"], 0) << provider;
  }
}

TEST_F(AIClientHTTP, SkipsWhatIsNotAPieceInEveryFraming) {
  struct Case {
    bool crlf, noBlank, endMarker;
  } cases[] = {{false, false, true}, {true, false, true}, {false, true, true}, {true, true, false}};
  for (const auto& f : cases) {
    for (const char* provider : {"claude", "openai_compatible"}) {
      provider_->reset();
      provider_->script({{"pieces", {"a", "", "b\n", "c"}},
                         {"garbage", true},
                         {"crlf", f.crlf},
                         {"noBlank", f.noBlank},
                         {"endMarker", f.endMarker}});
      auto r = chat(config(provider));
      std::string what = std::string(provider) + (f.crlf ? " crlf" : "") + (f.noBlank ? " noBlank" : "") +
                         (f.endMarker ? "" : " no end marker");
      EXPECT_TRUE(r.status) << what << ": " << error(r.status);
      EXPECT_EQ(r.pieces, (std::vector<std::string>{"a", "", "b\n", "c"})) << what;
    }
  }
}

TEST_F(AIClientHTTP, RawBodiesEndingWithoutLineFeed) {
  provider_->script(json::array({{{"body", claudeDelta("x") + R"(data: {"type":"content_block_delta","delta":{"text":"last"}})"}},
                                 {{"body", openAIDelta("x") + R"(data: {"choices":[{"delta":{"content":"last"}}]})"}}}));
  auto c = chat(config("claude"));
  auto o = chat(config("openai_compatible"));
  EXPECT_TRUE(c.status) << error(c.status);
  EXPECT_EQ(c.pieces, (std::vector<std::string>{"x", "last"}));
  EXPECT_TRUE(o.status) << error(o.status);
  EXPECT_EQ(o.pieces, (std::vector<std::string>{"x", "last"}));
}

TEST_F(AIClientHTTP, LongLinesOverTheNetwork) {
  for (const char* provider : {"claude", "openai_compatible"}) {
    provider_->reset();
    provider_->script(json::array({{{"pieces", {"a"}}, {"longLine", int(kMaxStreamLine - 1)}},
                                   {{"pieces", {"a"}}, {"longLine", int(kMaxStreamLine)}}}));
    auto fits = chat(config(provider));
    EXPECT_TRUE(fits.status) << provider << ": " << error(fits.status);
    ASSERT_EQ(fits.pieces.size(), 2u) << provider;
    EXPECT_EQ(fits.pieces[1], std::string(fits.pieces[1].size(), 'x'));
    EXPECT_GT(fits.pieces[1].size(), 60000u);

    auto tooLong = chat(config(provider));
    EXPECT_EQ(error(tooLong.status), kLineTooLong) << provider;
    EXPECT_EQ(tooLong.pieces, std::vector<std::string>{"a"}) << provider;
  }
}

// A port on which nothing listens.
int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

TEST_F(AIClientHTTP, FailuresBeforeAnyResponse) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort());
  struct Case {
    std::string provider, base, prefix;
    bool wrapped;  // "request failed: " with the cause kept
  } cases[] = {
      {"Claude", "", "unknown provider: Claude", false},
      {"openai", "", "unknown provider: openai", false},
      {"", "", "unknown provider: ", false},
      {"claude", refused, "request failed: ", true},
      {"openai_compatible", refused, "request failed: ", true},
      {"claude", "-", "request failed: ", true},  // "/v1/messages": no scheme, cannot be sent
      {"openai_compatible", "-", "request failed: ", true},
      {"claude", "ftp://127.0.0.1", "request failed: ", true},
      {"claude", "http://a b", "invalid URL: ", false},  // cannot be built
      {"openai_compatible", "http://127.0.0.1:99999", "invalid URL: ", false},
  };
  for (const auto& k : cases) {
    ModelConfig c = config(k.provider, k.base);
    if (k.base == "-") c.BaseURL = "";  // no scheme and no host
    bool called = false;
    Status st = client_->Chat(c, keys_->KeyFor(c), {{"user", "hi"}}, [&](std::string_view) { called = true; });
    ASSERT_FALSE(st) << k.provider << " " << k.base;
    const std::string& msg = st.error().message;
    if (k.prefix.starts_with("unknown provider")) {
      EXPECT_EQ(msg, k.prefix);
    } else {
      EXPECT_TRUE(msg.starts_with(k.prefix)) << msg;
      EXPECT_GT(msg.size(), k.prefix.size()) << msg;
    }
    EXPECT_EQ(st.error().cause != nullptr, k.wrapped) << msg;
    if (k.wrapped) {
      EXPECT_EQ(msg, "request failed: " + st.error().cause->message);
    }
    EXPECT_FALSE(called);
  }
  EXPECT_EQ(provider_->requests().size(), 0u);
}

TEST_F(AIClientHTTP, KeyWithALineBreakIsNeverSent) {
  ModelConfig c = config("claude");
  c.APIKey = "key\r\nx-injected: 1";
  Status st = chat(c).status;
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message.starts_with("request failed: ")) << st.error().message;
  EXPECT_EQ(provider_->requests().size(), 0u);
}

TEST_F(AIClientHTTP, FailuresAfterTheResponseHead) {
  const std::string unauthorized = R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
  struct Case {
    const char* name;
    std::string provider;
    json reply;
    std::string expected;  // exact text; empty: a reading failure checked below
    std::vector<std::string> pieces;
  } cases[] = {
      {"401 JSON body", "claude", {{"status", 401}, {"body", unauthorized}}, "API error 401: " + unauthorized, {}},
      {"500 text body", "openai_compatible", {{"status", 500}, {"body", "upstream <down>\n"}},
       "API error 500: upstream <down>\n", {}},
      {"201 is not 200", "openai_compatible", {{"status", 201}, {"body", ""}}, "API error 201: ", {}},
      {"claude error event", "claude", {{"pieces", {"a", "b"}}, {"error", "Overloaded"}}, "Claude error: Overloaded",
       {"a", "b"}},
      {"openai error object is not read", "openai_compatible", {{"pieces", {"a"}}, {"error", "ignored"}}, "<success>",
       {"a"}},
      {"connection reset mid-stream", "claude", {{"pieces", {"a"}}, {"after", "reset"}}, "", {"a"}},
      {"connection reset mid-stream", "openai_compatible", {{"pieces", {"a"}}, {"after", "reset"}}, "", {"a"}},
  };
  for (const auto& k : cases) {
    provider_->reset();
    provider_->script(k.reply);
    auto r = chat(config(k.provider));
    EXPECT_EQ(r.pieces, k.pieces) << k.name;
    if (!k.expected.empty()) {
      EXPECT_EQ(error(r.status), k.expected) << k.name;
    } else {
      ASSERT_FALSE(r.status) << k.name;
      const std::string& msg = r.status.error().message;
      EXPECT_FALSE(msg.empty());
      EXPECT_FALSE(msg.starts_with("request failed")) << k.name << ": " << msg;
      EXPECT_FALSE(msg.starts_with("API error")) << k.name << ": " << msg;
    }
  }
}

TEST_F(AIClientHTTP, TheRequestLimitBoundsHeadAndBody) {
  auto shortClient = std::make_shared<AIClient>(1000ms, 3s);
  // Nothing before the limit: the request failed.
  provider_->script({{"headDelayMs", 4000}, {"pieces", {"late"}}});
  Status st = shortClient->Chat(config("claude"), "config-key", {{"user", "hi"}}, [](std::string_view) {});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message.starts_with("request failed: ")) << st.error().message;

  // A stream that keeps going past the limit is cut; pieces already handed over stay handed over.
  for (const char* provider : {"claude", "openai_compatible"}) {
    provider_->reset();
    provider_->script({{"pieces", {"a", "b"}}, {"after", "stall"}});
    std::vector<std::string> seen;
    auto start = std::chrono::steady_clock::now();
    st = shortClient->Chat(config(provider), "config-key", {{"user", "hi"}}, [&](std::string_view p) { seen.emplace_back(p); });
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(st) << provider;
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(st.error().message.starts_with("request failed")) << st.error().message;
    EXPECT_NE(st.error().message.find("timed out"), std::string::npos) << st.error().message;
    // The limit is kept by libcurl's own clock, so only bounds that no difference between clocks
    // can break: not long before the limit (the pieces came at once), nor anywhere near the
    // provider's stall, which lasts until the reset.
    EXPECT_GT(took, 500ms);
    EXPECT_LT(took, 30s);
  }
}

TEST_F(AIClientHTTP, ManyChatsAtOnce) {
  constexpr int kChats = 16;
  json replies = json::array();
  for (int i = 0; i < kChats; ++i) {
    std::string tag = "r" + std::to_string(i);
    replies.push_back({{"pieces", {tag + ":1 ", tag + ":2 ", tag + ":3"}}, {"pieceDelayMs", 30}});
  }
  provider_->script(replies);
  std::vector<std::string> texts(kChats);
  std::vector<char> ok(kChats, 0), sameThread(kChats, 1);  // not vector<bool>: threads write apart
  std::vector<std::thread> threads;
  for (int i = 0; i < kChats; ++i) {
    threads.emplace_back([&, i] {
      auto me = std::this_thread::get_id();
      Status st = client_->Chat(config(i % 2 ? "claude" : "openai_compatible"), "config-key", {{"user", "hi"}},
                                [&](std::string_view p) {
                                  texts[i] += p;
                                  if (std::this_thread::get_id() != me) sameThread[i] = 0;
                                });
      ok[i] = st.has_value() ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> tags;
  for (int i = 0; i < kChats; ++i) {
    EXPECT_TRUE(ok[i]) << i;
    EXPECT_TRUE(sameThread[i]) << i;
    std::string tag = texts[i].substr(0, texts[i].find(':'));
    EXPECT_EQ(texts[i], tag + ":1 " + tag + ":2 " + tag + ":3");
    tags.insert(tag);
  }
  EXPECT_EQ(tags.size(), size_t(kChats));
  EXPECT_EQ(provider_->requests().size(), size_t(kChats));
}

// ---------------------------------------------------------------------------------------------
// Connection test

TEST_F(AIClientHTTP, ConnectionTestWithoutAnyKeySendsNothing) {
  for (const char* provider : {"claude", "openai_compatible", "other"}) {
    ModelConfig c = config(provider);
    c.APIKey = "";
    EXPECT_EQ(error(testConnection(*client_, c)), "no API key") << provider;
  }
  ASSERT_TRUE(keychain_->Save("apikey_cfg_1", " "));
  ModelConfig c = config("claude");
  c.APIKey = "";
  EXPECT_EQ(error(testConnection(*client_, c)), "no API key");
  EXPECT_EQ(provider_->requests().size(), 0u);
}

TEST_F(AIClientHTTP, ConnectionTestOutcomes) {
  // Success, with the key from the keychain alone and the short test conversation.
  ASSERT_TRUE(keychain_->Save("apikey_cfg_1", "kc"));
  ModelConfig c = config("openai_compatible");
  c.APIKey = "";
  EXPECT_EQ(error(testConnection(*client_, c)), "<success>");
  json reqs = provider_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["headers"]["authorization"], "Bearer kc");
  json body = json::parse(reqs[0]["body"].get<std::string>());
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][1], (json{{"role", "user"}, {"content", "reply with 'ok'"}}));
  EXPECT_TRUE(reqs[0]["body"].get<std::string>().find(R"({"role":"user","content":"reply with 'ok'"})") !=
              std::string::npos);

  // The provider's refusal comes back unchanged.
  provider_->reset();
  provider_->script({{"status", 401}, {"body", R"({"error":"bad key"})"}});
  EXPECT_EQ(error(testConnection(*client_, config("claude"))), R"(API error 401: {"error":"bad key"})");

  // A provider other than the two, with a key: the test's chat refuses it at once.
  EXPECT_EQ(error(testConnection(*client_, config("Claude"))), "unknown provider: Claude");
}

TEST_F(AIClientHTTP, ConnectionTestGivesUpAfterItsWaitAndLeavesTheChatRunning) {
  auto client = std::make_shared<AIClient>(10s, 1000ms);
  provider_->script({{"headDelayMs", 2500}, {"pieces", {"ok"}}});

  auto start = std::chrono::steady_clock::now();
  Status st = client->TestConnection(config("claude"), "config-key");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error(st), "connection timeout");
  EXPECT_GT(took, 500ms) << "the test gave up long before its wait";
  // The provider is still answering: the request arrived and its reply is open.
  json state = provider_->state();
  EXPECT_EQ(state["requests"], 1);
  EXPECT_EQ(state["open"], 1);

  // The client goes away; the chat, which holds copies of all it needs, runs on to its own end.
  client.reset();
  EXPECT_TRUE(testing::waitUntil([&] { return provider_->state()["open"] == 0; }, 10s));
  EXPECT_EQ(provider_->state()["requests"], 1);
}

// A stop, asked for by the chat's own token or by StopAll, ends the exchange within a second: the
// provider sees its connection closed and the chat says it was stopped.
TEST_F(AIClientHTTP, AStoppedChatEndsAndClosesTheProviderConnection) {
  for (bool all : {false, true}) {
    for (const char* provider : {"claude", "openai_compatible"}) {
      SCOPED_TRACE(std::string(provider) + (all ? " StopAll" : " stop token"));
      provider_->reset();
      // The second piece waits for a release that never comes (up to a minute).
      provider_->script({{"pieces", {"one ", "two"}}, {"gateEach", true}, {"gateTimeoutMs", 60000}});
      auto client = std::make_shared<AIClient>(120s, 3s);
      std::stop_source stop;
      std::vector<std::string> seen;
      Status st = client->Chat(config(provider), "k", {{"user", "hi"}}, [&](std::string_view p) {
        seen.emplace_back(p);
        if (all)
          client->StopAll();
        else
          stop.request_stop();
      }, {stop.get_token()});
      EXPECT_EQ(error(st), "chat stopped");
      EXPECT_EQ(seen, std::vector<std::string>{"one "});
      EXPECT_TRUE(testing::waitUntil([&] { return provider_->state()["open"] == 0; }, 10s))
          << "the provider connection stayed open";
    }
  }
}

TEST_F(AIClientHTTP, StopAllAlsoEndsAChatWaitingForItsFirstByte) {
  provider_->script({{"headDelayMs", 60000}, {"pieces", {"late"}}});
  auto client = std::make_shared<AIClient>(120s, 3s);
  std::thread stopper([&] {
    testing::waitUntil([&] { return provider_->state()["requests"] == 1; }, 10s);
    client->StopAll();
  });
  Status st = client->Chat(config("claude"), "k", {{"user", "hi"}}, [](std::string_view) {});
  stopper.join();
  EXPECT_EQ(error(st), "chat stopped");
  // Every later chat of a stopped client ends at once, sending nothing.
  provider_->reset();
  EXPECT_EQ(error(client->Chat(config("claude"), "k", {{"user", "hi"}}, [](std::string_view) {})), "chat stopped");
  EXPECT_EQ(provider_->state()["requests"], 0);
}

// A test's chat that outlives its wait runs on, but the studio's stop ends it, and StopAll returns
// only once it has ended: nothing of it is left running while the process winds down.
TEST_F(AIClientHTTP, StopAllEndsAndWaitsForAConnectionTestsLingeringChat) {
  provider_->script({{"headDelayMs", 60000}, {"pieces", {"late"}}});
  auto client = std::make_shared<AIClient>(120s, 300ms);
  EXPECT_EQ(error(client->TestConnection(config("claude"), "k")), "connection timeout");
  ASSERT_TRUE(testing::waitUntil([&] { return provider_->state()["open"] == 1; }, 10s));
  EXPECT_EQ(client->TestChatsRunning(), 1);
  client->StopAll();
  EXPECT_EQ(client->TestChatsRunning(), 0) << "StopAll returned while the test's chat still ran";
  EXPECT_TRUE(testing::waitUntil([&] { return provider_->state()["open"] == 0; }, 10s));
}

// Only web requests go out, whatever the base address says: a file the address names is never read.
TEST_F(AIClientHTTP, OnlyHTTPAndHTTPSAreSpoken) {
  testing::TempDir dir("ai-file-url");
  std::filesystem::create_directories(dir.path() / "v1" / "chat");
  std::ofstream(dir.path() / "v1" / "messages") << claudeDelta("read from a file");
  std::ofstream(dir.path() / "v1" / "chat" / "completions") << openAIDelta("read from a file");
  const std::string fileBase = "file://" + dir.path().string();
  struct Case {
    const char* provider;
    std::string base;
  } cases[] = {
      {"claude", fileBase},
      {"openai_compatible", fileBase},
      {"claude", "FILE://" + dir.path().string()},
      {"claude", "dict://127.0.0.1:" + std::to_string(provider_->port())},
      {"openai_compatible", "gopher://127.0.0.1:" + std::to_string(provider_->port())},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.provider) + " " + k.base);
    bool called = false;
    Status st = client_->Chat(config(k.provider, k.base), "k", {{"user", "hi"}},
                              [&](std::string_view) { called = true; });
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message.starts_with("request failed: unsupported protocol scheme")) << st.error().message;
    EXPECT_FALSE(called) << "the file was read";
  }
  EXPECT_EQ(provider_->requests().size(), 0u);
}

// A reply may hand over 16 MiB of text; the byte after that ends the chat with its own error, and
// nothing past the limit reaches the caller.
TEST_F(AIClientHTTP, AReplyEndsWithAnErrorPastItsLimit) {
  constexpr size_t kMiB = 1024 * 1024;
  ASSERT_EQ(kMaxReply, 16 * kMiB);
  AIClient studios;                   // the studio's own limits
  AIClient small(5s, 3s, 96 * 1024);  // the same, for a limit quick to reach
  const auto pieces = [](size_t size, size_t extra) {
    const std::string chunk(32 * 1024, 'x');  // each piece's line stays well below the line limit
    json list = json::array();
    for (size_t i = 0; i < size / chunk.size(); ++i) list.push_back(chunk);
    list.push_back(std::string(size % chunk.size() + extra, 'y'));
    return list;
  };
  struct Case {
    AIClient* client;
    size_t limit;
    const char* provider;
    size_t extra;  // bytes beyond the limit
    const char* expected;
  } cases[] = {
      {&studios, 16 * kMiB, "claude", 0, "<success>"},
      {&studios, 16 * kMiB, "openai_compatible", 1, "reply too long (more than 16 MiB)"},
      {&small, 96 * 1024, "claude", 1, "reply too long (more than 16 MiB)"},
      {&small, 96 * 1024, "openai_compatible", 0, "<success>"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.provider) + " " + std::to_string(k.limit) + " +" + std::to_string(k.extra));
    provider_->reset();
    provider_->script({{"pieces", pieces(k.limit, k.extra)}});
    size_t received = 0;
    Status st = k.client->Chat(config(k.provider), "k", {{"user", "hi"}},
                               [&](std::string_view p) { received += p.size(); });
    EXPECT_EQ(error(st), k.expected);
    EXPECT_EQ(received, k.limit) << "the piece that passed the limit was handed over";
  }
}

}  // namespace
}  // namespace corvane
