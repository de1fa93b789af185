// The chat as server-sent events, end to end inside the process: the real AI client against the
// fake provider, the stand-in renderer, the real HTTP service. What streams, what is stored, and a
// reader that leaves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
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

// A client on a plain socket, for what an HTTP client does not do: stop reading while the
// connection stays open, or close only its sending side.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)), port_(port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{60, 0};  // a test that goes wrong fails instead of hanging
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }

  void postChat(const std::string& body) {
    std::string req = "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                      "\r\nAccept: text/event-stream\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
    for (size_t at = 0; at < req.size();) {
      ssize_t n = ::send(fd_, req.data() + at, req.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }
  void closeSending() { ::shutdown(fd_, SHUT_WR); }
  // Reads until `enough` bytes have come, the connection ends or the receive limit passes.
  std::string read(size_t enough = std::string::npos) {
    std::string got;
    char buf[65536];
    while (got.size() < enough) {
      ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, enough - got.size()), 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int fd_;
  int port_;
  bool connected_ = false;
};

// The body of a whole HTTP response with a chunked body; "<bad>" when it is not one.
std::string dechunk(const std::string& response) {
  size_t at = response.find("\r\n\r\n");
  if (at == std::string::npos || response.find("Transfer-Encoding: chunked") > at) return "<bad>";
  at += 4;
  std::string body;
  for (;;) {
    size_t eol = response.find("\r\n", at);
    if (eol == std::string::npos) return "<bad>";
    size_t n = std::stoul(response.substr(at, eol - at), nullptr, 16);
    if (n == 0) return body;
    if (eol + 2 + n + 2 > response.size()) return "<bad>";
    body.append(response, eol + 2, n);
    at = eol + 2 + n + 2;
  }
}

class ChatStream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { provider_ = new FakeProvider(std::string(SOURCE_DIR) + "/tests/fixtures/fake_provider.mjs"); }
  static void TearDownTestSuite() {
    delete provider_;
    provider_ = nullptr;
  }
  void SetUp() override { provider_->reset(); }

  void activate(const std::string& protocol) { activateOn(srv, protocol); }
  static void activateOn(TestServer& srv, const std::string& protocol) {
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

TEST_F(ChatStream, MessagesWithoutTextAreNotSentToTheProvider) {
  // A reply of thoughts alone is stored with empty content; Claude refuses every later request
  // that holds such a message.
  for (const char* protocol : {"claude", "openai_compatible"}) {
    SCOPED_TRACE(protocol);
    provider_->reset();
    activate(protocol);
    std::string id = newDiagram();
    for (auto [role, content] : {std::pair{"user", "first"}, {"assistant", ""}, {"user", "second"},
                                 {"assistant", " \n\t"}, {"user", "   "}})
      srv.storage().AddMessage(id, role, content);
    provider_->script({{"pieces", {"fine"}}});
    auto res = post(R"({"diagram_id":")" + id + R"(","text":"third"})", false);
    ASSERT_TRUE(res);
    EXPECT_EQ(json::parse(res->body).value("response", ""), "fine") << res->body;

    auto requests = provider_->requests();
    ASSERT_EQ(requests.size(), 1u);
    std::string sent;
    json body = json::parse(requests[0]["body"].get<std::string>());
    for (const auto& m : body.at("messages")) {
      if (m.at("role") == "system") continue;
      sent += m.at("role").get<std::string>() + ":" + m.at("content").get<std::string>() + ";";
    }
    EXPECT_EQ(sent, "user:first;user:second;user:third;");
    // What the history holds is kept as it was.
    EXPECT_EQ(roles(id), "user:first;assistant:;user:second;assistant: \n\t;user:   ;user:third;assistant:fine;");
  }
}

TEST_F(ChatStream, ADiagramDeletedWhileItsChatRunsGetsNothingBack) {
  activate("claude");
  std::string id = newDiagram();
  // A first drawing, so that the diagram has a version to lose.
  provider_->script({{"pieces", {kReply}}});
  ASSERT_TRUE(post(R"({"diagram_id":")" + id + R"(","text":"draw"})", false));
  auto files = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(home.dataDir()))
      if (e.path().filename().string().starts_with(id)) out.push_back(e.path().filename().string());
    return out;
  };
  ASSERT_EQ(files().size(), 3u) << "diagram, history and versions";

  // The reply's document waits at a gate while the diagram is deleted.
  provider_->script({{"pieces", {"Here:\n", kReply}}, {"gateEach", true}});
  auto chat = std::async(std::launch::async, [&] {
    return post(R"({"diagram_id":")" + id + R"(","text":"again"})", true);
  });
  ASSERT_TRUE(waitUntil([&] {
    auto r = provider_->requests();
    return r.size() == 2 && !r[1]["pieceTimes"].empty();
  }));
  auto deleted = srv.client().Delete("/api/diagrams/" + id);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->body, "{\"ok\":true}\n");
  provider_->release();
  auto res = chat.get();
  ASSERT_TRUE(res);
  auto events = parseEvents(res->body);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "done") << res->body;

  EXPECT_EQ(files(), std::vector<std::string>{}) << "the delete lost to the chat";
  EXPECT_TRUE(srv.storage().GetMessages(id).empty());
  EXPECT_TRUE(srv.studio().versions->List(id).empty());
}

TEST_F(ChatStream, AReaderThatClosedOnlyItsSendingSideGetsTheWholeStream) {
  activate("openai_compatible");
  provider_->script({{"pieces", {"Here:\n```json\n", "{\"diagram_type\":\"architecture\",\"components\":[]}\n```\n"}},
                     {"pieceDelayMs", 100}, {"thinking", 2}});
  std::string id = newDiagram();
  RawClient client(srv.port());
  ASSERT_TRUE(client.connected());
  client.postChat(R"({"diagram_id":")" + id + R"(","text":"draw"})");
  client.closeSending();
  std::string response = client.read();
  ASSERT_TRUE(response.starts_with("HTTP/1.1 200")) << response;
  auto events = parseEvents(dechunk(response));
  ASSERT_FALSE(events.empty()) << response;
  std::string text;
  for (const auto& e : events)
    if (e.name == "delta") text += e.data.at("text").get<std::string>();
  EXPECT_EQ(text, kReply) << response;
  EXPECT_EQ(events.back().name, "done") << response;
  EXPECT_EQ(roles(id), "user:draw;assistant:" + kReply + ";");
}

TEST_F(ChatStream, AReaderThatStopsReadingHoldsTheChatNoLongerThanItsLimit) {
  // A studio whose provider exchanges end after two seconds.
  TestServer limited{std::make_shared<AIClient>(std::chrono::seconds(2), std::chrono::seconds(5)), renderer, nullptr};
  activateOn(limited, "openai_compatible");
  // Far more than the connection's buffers hold, then the provider falls silent.
  json pieces = json::array();
  for (int i = 0; i < 200; ++i) pieces.push_back(std::string(32 * 1024, 'x'));
  provider_->script({{"pieces", pieces}, {"after", "stall"}});
  RawClient client(limited.port());
  ASSERT_TRUE(client.connected());
  client.postChat(R"({"diagram_id":"slow","text":"draw"})");
  std::string start = client.read(2048);
  EXPECT_EQ(start.size(), 2048u) << start;
  // The reader takes nothing more, but the exchange ends at its limit all the same.
  EXPECT_TRUE(waitUntil([&] { return provider_->state()["open"] == 0; }, std::chrono::seconds(60)))
      << "the provider exchange outlived its limit";
  // What was written waits for the reader: everything, with the limit's error at the end.
  auto events = parseEvents(dechunk(start + client.read()));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "error");
  EXPECT_NE(events.back().data.value("error", "").find("timed out"), std::string::npos) << events.back().data;
}
