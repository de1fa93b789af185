// The chat as server-sent events, end to end inside the process: the real AI client against the
// fake provider, the stand-in renderer, the real HTTP service. What streams, what is stored, and a
// reader that leaves.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_provider.h"
#include "support/json.h"
#include "support/log.h"
#include "support/server_harness.h"
#include "support/stand_ins.h"

using namespace corvane;
using namespace corvane::testing;
using json = nlohmann::json;

namespace {

struct Event {
  std::string name;
  json data;
};

// Splits a complete event stream into its events.
std::vector<Event> parseEvents(const std::string& stream) {
  std::vector<Event> out;
  size_t at = 0;
  while (at < stream.size()) {
    size_t end = stream.find("\n\n", at);
    if (end == std::string::npos) end = stream.size();
    std::string block = stream.substr(at, end - at);
    Event e;
    size_t nl = block.find('\n');
    if (block.starts_with("event: ") && nl != std::string::npos && block.substr(nl + 1).starts_with("data: ")) {
      e.name = block.substr(7, nl - 7);
      e.data = json::parse(block.substr(nl + 7));
      out.push_back(std::move(e));
    } else if (!block.empty()) {
      out.push_back({"<malformed>", block});
    }
    at = end + 2;
  }
  return out;
}

class ChatStream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { provider_ = new FakeProvider(std::string(SOURCE_DIR) + "/tests/fixtures/fake_provider.mjs"); }
  static void TearDownTestSuite() {
    delete provider_;
    provider_ = nullptr;
  }
  void SetUp() override { provider_->reset(); }

  void activate(const std::string& protocol) {
    ModelConfig c;
    c.Name = "m";
    c.Provider = protocol;
    c.BaseURL = provider_->baseURL();
    c.ModelName = "model";
    c.APIKey = "k";
    c.MaxTokens = 100;
    srv.storage().SaveConfig(c);
    srv.storage().SetActiveConfig(c.ID);
  }
  std::string newDiagram() { return srv.storage().CreateDiagram("d", "architecture", "").ID; }
  std::string roles(const std::string& id) {
    std::string r;
    for (const auto& m : srv.storage().GetMessages(id)) r += m.Role + ":" + m.Content + ";";
    return r;
  }
  httplib::Result post(const std::string& body, bool events) {
    auto c = srv.client();
    httplib::Headers h;
    if (events) h.emplace("Accept", "text/event-stream");
    return c.Post("/api/chat", h, body, "application/json");
  }

  static FakeProvider* provider_;
  TempHome home;
  std::shared_ptr<StandInRenderer> renderer = std::make_shared<StandInRenderer>();
  TestServer srv{std::make_shared<AIClient>(std::chrono::seconds(60), std::chrono::seconds(5)), renderer, nullptr};
};
FakeProvider* ChatStream::provider_ = nullptr;

const std::string kReply = "Here:\n```json\n{\"diagram_type\":\"architecture\",\"components\":[]}\n```\n";

}  // namespace

TEST_F(ChatStream, PiecesThenTheSameObjectThePlainRequestGives) {
  for (const char* protocol : {"claude", "openai_compatible"}) {
    SCOPED_TRACE(protocol);
    provider_->reset();
    activate(protocol);
    const json pieces = {"Here:\n```json\n", "{\"diagram_type\":\"architecture\",", "\"components\":[]}\n```\n"};
    provider_->script({{"pieces", pieces}, {"thinking", 3}});
    std::string a = newDiagram();
    auto streamed = post(R"({"diagram_id":")" + a + R"(","text":"draw"})", true);
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->status, 200);
    EXPECT_EQ(streamed->get_header_value("Content-Type"), "text/event-stream");
    auto events = parseEvents(streamed->body);

    // The same exchange as a plain request, on a diagram of its own.
    provider_->script({{"pieces", pieces}, {"thinking", 3}});
    std::string b = newDiagram();
    auto plain = post(R"({"diagram_id":")" + b + R"(","text":"draw"})", false);
    ASSERT_TRUE(plain);

    std::string text;
    std::vector<std::string> names;
    for (const auto& e : events) {
      if (names.empty() || names.back() != e.name) names.push_back(e.name);
      if (e.name == "delta") text += e.data.at("text").get<std::string>();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"thinking", "delta", "done"}));
    EXPECT_EQ(text, kReply);
    json done = events.back().data;
    json plainObject = json::parse(plain->body);
    EXPECT_EQ(done.at("diagram_id"), a);
    EXPECT_EQ(done.at("response"), plainObject.at("response"));
    EXPECT_EQ(done.at("html"), plainObject.at("html"));
    EXPECT_NE(done.at("html"), "") << "the document was drawn";
    // Stored alike, thinking nowhere.
    EXPECT_EQ(roles(a), "user:draw;assistant:" + kReply + ";");
    EXPECT_EQ(roles(a), roles(b));
    EXPECT_EQ(srv.storage().GetDiagram(a)->HTMLContent, done.at("html"));
  }
}

TEST_F(ChatStream, ErrorsArriveAsOneErrorEvent) {
  std::string id = newDiagram();
  struct Case {
    std::string body;
    const char* error;
  } cases[] = {
      {R"({"text":"hi","diagram_id":")" + id + R"("})", "未配置AI模型"},  // before any model is set up
      {"{", "invalid"},
      {R"({"text":"hi"})", "no diagram id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto res = post(c.body, true);
    ASSERT_TRUE(res);
    auto events = parseEvents(res->body);
    ASSERT_EQ(events.size(), 1u) << res->body;
    EXPECT_EQ(events[0].name, "error");
    EXPECT_EQ(events[0].data, (json{{"error", c.error}}));
  }
  // The provider's refusal, after the user's message was stored.
  activate("claude");
  provider_->script({{"status", 401}, {"body", "bad key"}});
  std::string d = newDiagram();
  auto res = post(R"({"text":"hi","diagram_id":")" + d + R"("})", true);
  ASSERT_TRUE(res);
  auto events = parseEvents(res->body);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, (json{{"error", "API error 401: bad key"}}));
  EXPECT_EQ(roles(d), "user:hi;");
}

TEST_F(ChatStream, AReaderThatLeavesStopsTheChat) {
  activate("openai_compatible");
  // The provider sends its first piece, then holds the rest for up to a minute.
  provider_->script({{"pieces", {"first ", "second"}}, {"gateEach", true}, {"gateTimeoutMs", 60000}});
  std::string id = newDiagram();
  std::vector<std::string> logs;
  std::mutex logMu;
  setLogSink([&](std::string_view l) {
    std::lock_guard lock(logMu);
    logs.emplace_back(l);
  });

  auto c = srv.client();
  httplib::Request req;
  req.method = "POST";
  req.path = "/api/chat";
  req.headers = {{"Accept", "text/event-stream"}, {"Content-Type", "application/json"}};
  req.body = R"({"text":"hi","diagram_id":")" + id + R"("})";
  std::string seen;
  // Returning false from the receiver closes the connection, as a page does when it aborts.
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    seen.append(data, n);
    return seen.find("first ") == std::string::npos;
  };
  (void)c.send(req);
  EXPECT_NE(seen.find("event: delta"), std::string::npos) << seen;
  EXPECT_TRUE(waitUntil([&] { return provider_->state()["open"] == 0; }, std::chrono::seconds(10)))
      << "the provider exchange was not ended";
  EXPECT_TRUE(waitUntil([&] {
    std::lock_guard lock(logMu);
    for (const auto& l : logs)
      if (l.find("chat stopped") != std::string::npos) return true;
    return false;
  }, std::chrono::seconds(10)));
  setLogSink(nullptr);
  EXPECT_EQ(roles(id), "user:hi;") << "nothing more is stored for a stopped chat";
  EXPECT_TRUE(renderer->seen.empty()) << "nothing is drawn for a stopped chat";
}
