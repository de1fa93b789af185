// The chat endpoint: validation, what is stored at each way out, and the answer, with a scripted
// model and a stand-in renderer.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "support/json.h"
#include "support/server_harness.h"
#include "support/stand_ins.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

// No model is active until activate() is called, so a test can check what happens before one
// exists.
class ChatEndpoint : public ::testing::Test {
 protected:
  TempHome home;
  std::shared_ptr<ScriptedAI> ai = std::make_shared<ScriptedAI>();
  std::shared_ptr<StandInRenderer> renderer = std::make_shared<StandInRenderer>();
  TestServer srv{ai, renderer, nullptr};
  httplib::Client cli = srv.client();

  // Refusals also answer with status 200, so every outcome is read from the body.
  std::string chat(const std::string& body, const char* method = "POST") {
    auto res = sendRequest(cli, method, "/api/chat", body);
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    return res->body;
  }
  void activate() {
    srv.activateModel();
  }
  // Flattens the stored history into role:content; pairs, so a whole history compares as one
  // string.
  std::string roles(const std::string& id) {
    std::string r;
    for (const auto& m : srv.storage().GetMessages(id)) r += m.Role + ":" + m.Content + ";";
    return r;
  }
};

}  // namespace

// Traced from the cases: a missing or empty id is answered with no diagram id, while a non-string
// id, missing, empty or non-string text, a non-boolean retry, a non-object or broken body, a GET,
// or an id holding a slash, .. or NUL is answered with invalid.
TEST_F(ChatEndpoint, RefusesUnreadableRequestsAndStoresNothing) {
  activate();
  struct Case {
    const char* method;
    std::string body;
    const char* answer;
  } cases[] = {
      {"POST", R"({"text":"hi"})", "{\"error\":\"no diagram id\"}\n"},
      {"POST", R"({"text":"hi","diagram_id":""})", "{\"error\":\"no diagram id\"}\n"},
      {"POST", R"({"diagram_id":"d"})", "{\"error\":\"invalid\"}\n"},
      {"POST", R"({"text":"","diagram_id":"d"})", "{\"error\":\"invalid\"}\n"},
      {"POST", R"({"text":null,"diagram_id":"d"})", "{\"error\":\"invalid\"}\n"},
      {"POST", R"({"text":5,"diagram_id":"d"})", "{\"error\":\"invalid\"}\n"},
      {"POST", R"({"text":"hi","diagram_id":7})", "{\"error\":\"invalid\"}\n"},
      {"POST", R"({"text":"hi","diagram_id":"d","retry":"yes"})", "{\"error\":\"invalid\"}\n"},
      {"POST", R"(["text"])", "{\"error\":\"invalid\"}\n"},
      {"POST", "", "{\"error\":\"invalid\"}\n"},
      {"POST", "{", "{\"error\":\"invalid\"}\n"},
      {"GET", "", "{\"error\":\"invalid\"}\n"},
      {"POST", R"({"text":"hi","diagram_id":"../etc"})", "{\"error\":\"invalid\"}\n"},
      {"POST", R"({"text":"hi","diagram_id":"a/b"})", "{\"error\":\"invalid\"}\n"},
      {"POST", std::string("{\"text\":\"hi\",\"diagram_id\":\"a\\u0000b\"}"), "{\"error\":\"invalid\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(chat(c.body, c.method), c.answer);
  }
  EXPECT_TRUE(ai->calls.empty());
  // Only the config file left by activate() may be in the data directory, so no refusal wrote a
  // history or diagram file.
  for (const auto& e : std::filesystem::directory_iterator(home.dataDir()))
    EXPECT_EQ(e.path().filename(), "configs.json") << "a refused chat wrote a file";
}

TEST_F(ChatEndpoint, WithoutActiveModelTheMessageStaysAndIsSentLater) {
  auto d = srv.storage().CreateDiagram("d", "architecture", "");
  // With no active model the user's message is still stored, and the chat is refused with an
  // error.
  EXPECT_EQ(chat(R"({"text":"first","diagram_id":")" + d.ID + "\"}"), "{\"error\":\"未配置AI模型\"}\n");
  EXPECT_EQ(roles(d.ID), "user:first;");

  activate();
  // The scripted pieces are joined into one reply.
  ai->pieces = {"no ", "drawing"};
  // Keys are matched without regard to case, and white space alone is accepted as text here.
  EXPECT_EQ(chat(R"({"TEXT":"   ","Diagram_Id":")" + d.ID + "\"}"),
            "{\"diagram_id\":\"" + d.ID + "\",\"html\":\"\",\"response\":\"no drawing\"}\n");
  ASSERT_EQ(ai->calls.size(), 1u);
  const auto& sent = ai->calls[0].messages;
  // Stored as written, but a message of white space alone is not sent: providers refuse it.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Role, "user");
  EXPECT_EQ(sent[0].Content, "first");
  EXPECT_EQ(roles(d.ID), "user:first;user:   ;assistant:no drawing;");
  EXPECT_TRUE(renderer->seen.empty()) << "a reply without a document was rendered";
}

TEST_F(ChatEndpoint, AModelErrorKeepsTheUserMessageOnly) {
  activate();
  ai->pieces = {"partial"};
  // The piece already produced is dropped with the reply; the error text, quotes and all, becomes
  // the error message.
  ai->error = "API error 401: {\"error\":\"bad key\"}";
  EXPECT_EQ(chat(R"({"text":"hi","diagram_id":"x"})"),
            "{\"error\":\"API error 401: {\\\"error\\\":\\\"bad key\\\"}\"}\n");
  EXPECT_EQ(roles("x"), "user:hi;");
}

TEST_F(ChatEndpoint, ADocumentIsDrawnAndStoredOnTheDiagram) {
  activate();
  auto d = srv.storage().CreateDiagram("shop", "workflow", "F");
  // The fenced document is split across the two pieces, so it is found only in the joined reply.
  ai->pieces = {"Here:\n```json\n{\"diagram_type\":", "\"workflow\",\"a\":\"<&>\"}\n```\n"};
  std::string doc = R"({"diagram_type":"workflow","a":"<&>"})";
  std::string answer = chat(R"({"text":"draw","diagram_id":")" + d.ID + "\"}");
  auto v = nlohmann::json::parse(answer);
  EXPECT_EQ(v["html"], "<html>" + doc + "</html>");
  EXPECT_EQ(v["diagram_id"], d.ID);
  EXPECT_EQ(v["response"], "Here:\n```json\n" + doc + "\n```\n");
  EXPECT_NE(answer.find("\\u003chtml\\u003e"), std::string::npos) << "angle brackets must be escaped";
  ASSERT_EQ(renderer->seen.size(), 1u);
  // The renderer got the diagram type, a space and the document.
  EXPECT_EQ(renderer->seen[0], "workflow " + doc);
  auto stored = srv.storage().GetDiagram(d.ID);
  EXPECT_EQ(stored->HTMLContent, "<html>" + doc + "</html>");
  EXPECT_EQ(stored->JSONContent, doc);
  // Drawing fills the diagram's HTML and JSON and leaves its name and folder as they were.
  EXPECT_EQ(stored->Name, "shop");
  EXPECT_EQ(stored->Folder, "F");
}

TEST_F(ChatEndpoint, NoDiagramOrEmptyReplyMeansNoDrawing) {
  activate();
  // The reply is an unfenced object and the diagram does not exist; nothing is rendered, yet the
  // exchange is stored under the id.
  ai->pieces = {"{\"diagram_type\":\"architecture\"}"};
  EXPECT_EQ(chat(R"({"text":"hi","diagram_id":"ghost"})"),
            "{\"diagram_id\":\"ghost\",\"html\":\"\",\"response\":\"{\\\"diagram_type\\\":\\\"architecture\\\"}\"}\n");
  EXPECT_EQ(roles("ghost"), "user:hi;assistant:{\"diagram_type\":\"architecture\"};");
  EXPECT_TRUE(renderer->seen.empty());
  EXPECT_FALSE(srv.storage().GetDiagram("ghost")) << "a chat must not create a diagram";

  auto d = srv.storage().CreateDiagram("d", "architecture", "");
  // No pieces at all: the empty reply is stored and answered as empty.
  ai->pieces = {};
  EXPECT_EQ(chat(R"({"text":"hi","diagram_id":")" + d.ID + "\"}"),
            "{\"diagram_id\":\"" + d.ID + "\",\"html\":\"\",\"response\":\"\"}\n");
  EXPECT_EQ(roles(d.ID), "user:hi;assistant:;");
}

TEST_F(ChatEndpoint, ARetryTakesTheFailedTurnAgain) {
  activate();
  ai->pieces = {"ok"};
  // Read together, the cases make a retry replace a turn only when the last user message equals
  // the text exactly, with nothing or a blank reply after it; a trailing space in the stored
  // message already makes a new turn.
  struct Case {
    std::vector<std::pair<const char*, const char*>> before;  // role, content
    const char* body;                                           // the request's members after the id
    const char* after;
  } cases[] = {
      // The failed turn: the user's message unanswered, or answered with nothing.
      {{{"user", "a"}}, R"("text":"a","retry":true)", "user:a;assistant:ok;"},
      {{{"user", "x"}, {"assistant", "y"}, {"user", "a"}, {"assistant", ""}}, R"("text":"a","retry":true)",
       "user:x;assistant:y;user:a;assistant:ok;"},
      {{{"user", "a"}, {"assistant", " \n"}}, R"("text":"a","retry":true)", "user:a;assistant:ok;"},
      // Anything else is a new turn, as is every chat without retry.
      {{{"user", "a"}}, R"("text":"a")", "user:a;user:a;assistant:ok;"},
      {{{"user", "a"}}, R"("text":"a","retry":false)", "user:a;user:a;assistant:ok;"},
      {{{"user", "a"}, {"assistant", ""}}, R"("text":"a")", "user:a;assistant:;user:a;assistant:ok;"},
      {{{"user", "a"}, {"assistant", "b"}}, R"("text":"a","retry":true)", "user:a;assistant:b;user:a;assistant:ok;"},
      {{{"user", "b"}}, R"("text":"a","retry":true)", "user:b;user:a;assistant:ok;"},
      {{{"user", "a "}}, R"("text":"a","retry":true)", "user:a ;user:a;assistant:ok;"},
      {{{"assistant", ""}}, R"("text":"a","retry":true)", "assistant:;user:a;assistant:ok;"},
      {{}, R"("text":"a","retry":true)", "user:a;assistant:ok;"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh history per case, r1, r2 and so on, seeded through storage.
    std::string id = "r" + std::to_string(++n);
    SCOPED_TRACE(id + " " + c.body);
    for (const auto& [role, content] : c.before) srv.storage().AddMessage(id, role, content);
    chat(R"({"diagram_id":")" + id + R"(",)" + c.body + "}");
    EXPECT_EQ(roles(id), c.after);
  }

  // A retry that fails again leaves the one unanswered message, as the first failure did.
  srv.storage().AddMessage("again", "user", "a");
  srv.storage().AddMessage("again", "assistant", "");
  // The blank reply is gone afterwards and no second user message is added.
  ai->error = "API error 500: busy";
  chat(R"({"diagram_id":"again","text":"a","retry":true})");
  EXPECT_EQ(roles("again"), "user:a;");
}

TEST(ChatEndpointNoRenderer, RepliesWithoutDrawing) {
  TempHome home;
  auto ai = std::make_shared<ScriptedAI>();
  // No renderer is given, so even a fenced document leaves html empty.
  TestServer srv{ai, nullptr, nullptr};
  ModelConfig c;
  srv.storage().SaveConfig(c);
  srv.storage().SetActiveConfig(c.ID);
  auto d = srv.storage().CreateDiagram("d", "architecture", "");
  ai->pieces = {"```json\n{}\n```"};
  auto res = srv.client().Post("/api/chat", R"({"text":"hi","diagram_id":")" + d.ID + "\"}", "application/json");
  EXPECT_EQ(res->body, "{\"diagram_id\":\"" + d.ID + "\",\"html\":\"\",\"response\":\"```json\\n{}\\n```\"}\n");
  // The stored diagram keeps its empty HTML too.
  EXPECT_EQ(srv.storage().GetDiagram(d.ID)->HTMLContent, "");
}
