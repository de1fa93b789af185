// PUT /api/diagrams/<id>/document: a document edited by hand is drawn, stored and kept as a
// version; one the renderer refuses changes nothing; an edit and a chat racing on one diagram
// leave the one stored later as both the drawing and the newest version. Also what the next chat
// sends the model after such an edit.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>

#include "app/drawing.h"
#include "app/edits.h"
#include "support/json.h"
#include "support/server_harness.h"
#include "support/stand_ins.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

// Contains "components", so PickyRenderer draws it; the tests compare it byte for byte with what
// is stored, so its member order and spacing matter.
constexpr const char* kDoc = R"({"diagram_type":"architecture","components":[{"id":"a","label":"Web"}]})";

// Refuses documents without components, as the renderer does, with its warnings before its reason.
class PickyRenderer : public StandInRenderer {
 public:
  // The refusal check runs before waitWhileHeld, so a refused document never blocks and never
  // marks a word as entered. Its text puts warnings before the reason, and the refusal case
  // expects only the last line, without its prefix, in the reply.
  Result<std::string> Render(std::string_view dtype, std::string_view js) const override {
    if (js.find("components") == std::string_view::npos)
      return fail("render failed: exit status 1\ncorvane: warning: cards is not a list\n"
                  "corvane: a architecture diagram needs a \"components\" list\n");
    waitWhileHeld(js);
    return StandInRenderer::Render(dtype, js);
  }
  // Renders of a document holding `word` wait until it is released.
  void hold(const std::string& word) {
    std::lock_guard lock(gate);
    held.insert(word);
  }
  // notify_all wakes every render waiting in waitWhileHeld so each one rechecks whether its
  // document still holds a word.
  void release(const std::string& word) {
    std::lock_guard lock(gate);
    held.erase(word);
    cv.notify_all();
  }
  // Returns once a render whose document holds `word` has reached the gate. `entered` is never
  // cleared, so a later wait for the same word returns at once; the race test uses a different
  // word in each round.
  void awaitEntered(const std::string& word) {
    std::unique_lock lock(gate);
    cv.wait(lock, [&] { return entered.contains(word); });
  }

 private:
  // Records each held word found in the document as entered and wakes awaitEntered, then blocks
  // while any held word is still in the document. For example, with held = {"from-chat"}, the
  // chat's document waits until release("from-chat"), while the edit's document passes straight
  // through.
  void waitWhileHeld(std::string_view js) const {
    std::unique_lock lock(gate);
    for (const auto& w : held)
      if (js.find(w) != std::string_view::npos) entered.insert(w);
    cv.notify_all();
    cv.wait(lock, [&] {
      for (const auto& w : held)
        if (js.find(w) != std::string_view::npos) return false;
      return true;
    });
  }
  // `gate` guards both sets. The members it shares with Render are mutable because Render is
  // const; `held` is changed only through the non-const hold and release.
  mutable std::mutex gate;
  mutable std::condition_variable cv;
  std::set<std::string> held;
  mutable std::set<std::string> entered;
};

// Each test gets a fresh temporary home, a server with a scripted model and the picky renderer,
// and one diagram named "d".
class EditDocument : public ::testing::Test {
 protected:
  TempHome home;
  std::shared_ptr<ScriptedAI> ai = std::make_shared<ScriptedAI>();
  std::shared_ptr<PickyRenderer> renderer = std::make_shared<PickyRenderer>();
  TestServer srv{ai, renderer, nullptr};
  httplib::Client cli = srv.client();
  // Members are initialised in declaration order, so `srv` already exists when the diagram is
  // created here.
  std::string id = srv.studio().diagrams.Create("d", "architecture", "").ID;

  // An empty `who` targets the fixture's diagram; any other id is used as given.
  httplib::Result put(const std::string& body, const std::string& who = "") {
    return sendRequest(cli, "PUT", "/api/diagrams/" + (who.empty() ? id : who) + "/document", body);
  }
  // `doc` is spliced in raw as the value of "document", so it must be JSON text. The body is
  // returned whatever the status.
  std::string edit(const std::string& doc) { return put(R"({"document":)" + doc + "}")->body; }
  std::string read() { return sendRequest(cli, "GET", "/api/diagrams/" + id)->body; }
  // The tests read index 0 as the newest version.
  std::vector<Version> versions() { return srv.studio().versions->List(id); }
  // Chats in these tests call this first; edits are sent without it.
  void activate() {
    srv.activateModel();
  }
  std::string chat(const std::string& text) {
    return sendRequest(cli, "POST", "/api/chat", R"({"diagram_id":")" + id + R"(","text":")" + text + R"("})")->body;
  }
};

}  // namespace

TEST_F(EditDocument, StoresTheDrawingAndAnswersWithTheDiagram) {
  auto res = put(R"({"document":)" + std::string(kDoc) + "}");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The reply is the diagram as a read now gives it, byte for byte.
  EXPECT_EQ(res->body, read());
  auto d = srv.storage().FindDiagram(id);
  EXPECT_EQ(d->JSONContent, kDoc) << "the document is stored as sent, its members in their order";
  EXPECT_EQ(d->HTMLContent, std::string("<html>") + kDoc + "</html>");
  auto v = versions();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].Request, "手动编辑");
  EXPECT_EQ(srv.studio().versions->Get(id, v[0].Number)->JSONContent, kDoc);
  // Reads the diagram's file directly, which shows the edit was persisted as well as served.
  auto on = parseJson(readFile(home.dataDir() + "/" + id + ".json"));
  ASSERT_TRUE(on);
  EXPECT_EQ((*on)["json_content"], kDoc) << "stored in the diagram's file too";
}

// The first edit leaves exactly one version, so any refusal that stored something would raise the
// count above 1.
TEST_F(EditDocument, RefusalsAndUnknownDiagramsStoreNothing) {
  edit(kDoc);
  const std::string before = read();
  struct Case {
    const char* what;
    std::string path;
    std::string method;
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {"the renderer's reason, warnings left out", id, "PUT", R"({"document":{"diagram_type":"architecture"}})", 400,
       "{\"error\":\"a architecture diagram needs a \\\"components\\\" list\"}\n"},
      {"no document", id, "PUT", R"({"doc":{}})", 400, "{\"error\":\"invalid\"}\n"},
      {"a document that is no object", id, "PUT", R"({"document":"{}"})", 400, "{\"error\":\"invalid\"}\n"},
      {"a body that is no JSON", id, "PUT", "{", 400, "{\"error\":\"invalid\"}\n"},
      {"an unknown diagram", "dia_nope", "PUT", R"({"document":)" + std::string(kDoc) + "}", 200,
       "{\"error\":\"not found\"}\n"},
      {"another method neither reads nor deletes", id, "DELETE", "", 405, "\n"},
      {"another method", id, "GET", "", 405, "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = sendRequest(cli, c.method, "/api/diagrams/" + c.path + "/document", c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.reply);
    if (c.status == 405) {
      EXPECT_EQ(res->get_header_value("Allow"), "PUT");
    }
  }
  EXPECT_EQ(read(), before) << "a refused edit changed the diagram";
  EXPECT_EQ(versions().size(), 1u) << "a refused edit added a version";
  EXPECT_FALSE(fileExists(home.dataDir() + "/dia_nope.json"));
}

TEST_F(EditDocument, QuickEditsMakeOneVersionAndChatsNeverMergeWithThem) {
  // With a one-hour window, the two edits below land in one version that holds the later label
  // "two".
  srv.studio().edits.setMergeWindow(std::chrono::hours(1));
  edit(R"({"components":[{"id":"a","label":"one"}]})");
  edit(R"({"components":[{"id":"a","label":"two"}]})");
  auto v = versions();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_NE(srv.studio().versions->Get(id, v[0].Number)->JSONContent.find("two"), std::string::npos);

  // The chat's version sits between the first edit and the next one, so the next edit starts its
  // own version even though the window is open: 3 versions, newest first: edit, chat, merged
  // edits.
  activate();
  ai->pieces = {"```json\n{\"components\":[{\"id\":\"c\",\"label\":\"chat\"}]}\n```"};
  chat("redraw");
  edit(R"({"components":[{"id":"a","label":"three"}]})");
  v = versions();
  ASSERT_EQ(v.size(), 3u) << "an edit after a chat merged into the chat's version";
  EXPECT_EQ(v[0].Request, "手动编辑");
  EXPECT_EQ(v[1].Request, "redraw");

  // A zero window makes even back-to-back edits separate versions: 3 becomes 4.
  srv.studio().edits.setMergeWindow(std::chrono::milliseconds(0));
  edit(R"({"components":[{"id":"a","label":"four"}]})");
  EXPECT_EQ(versions().size(), 4u) << "edits apart merged";
}

// Either order: the chat's drawing is held while an edit is stored, or the edit's while a chat
// stores its own. The one stored later is the drawing and the newest version; both are versions;
// drawing and document always belong together.
TEST_F(EditDocument, AnEditRacingAChatLeavesTheLaterOneWhole) {
  activate();
  const std::string chatDoc = R"({"components":[{"id":"c","label":"from-chat"}]})";
  const std::string editDoc = R"({"components":[{"id":"e","label":"from-edit"}]})";
  ai->pieces = {"```json\n" + chatDoc + "\n```"};
  for (bool chatLast : {true, false}) {
    SCOPED_TRACE(chatLast ? "the chat stores last" : "the edit stores last");
    const std::string first = chatLast ? "from-chat" : "from-edit";
    // Holding the word before launching makes the first request's render block in the gate, so its
    // store comes after the other request's.
    renderer->hold(first);
    // Runs the held request on its own client. It finishes last, so its document should win.
    auto later = std::async(std::launch::async, [&] {
      httplib::Client c = srv.client();
      if (chatLast) return sendRequest(c, "POST", "/api/chat", R"({"diagram_id":")" + id + R"(","text":"go"})")->body;
      return sendRequest(c, "PUT", "/api/diagrams/" + id + "/document", R"({"document":)" + editDoc + "}")->body;
    });
    // Waits until the held render is inside the gate before sending the competing request, which
    // makes the order of stores fixed.
    renderer->awaitEntered(first);
    if (chatLast) edit(editDoc);
    else chat("go");
    renderer->release(first);
    // Joins the held request, so the checks below see both stores.
    later.get();

    auto d = srv.storage().FindDiagram(id);
    const std::string& winner = chatLast ? chatDoc : editDoc;
    EXPECT_EQ(d->JSONContent, winner);
    EXPECT_EQ(d->HTMLContent, "<html>" + d->JSONContent + "</html>");
    auto v = versions();
    // The second round adds to the first round's versions, hence at least 2, not exactly 2.
    ASSERT_GE(v.size(), 2u);
    EXPECT_EQ(v[0].Request, chatLast ? "go" : "手动编辑");
    EXPECT_EQ(v[1].Request, chatLast ? "手动编辑" : "go");
    auto newest = srv.studio().versions->Get(id, v[0].Number);
    EXPECT_EQ(newest->JSONContent, d->JSONContent);
    EXPECT_EQ(newest->HTMLContent, d->HTMLContent);
    // Zeroing the window keeps the next round's edit from merging into the version of an earlier
    // edit.
    srv.studio().edits.setMergeWindow(std::chrono::milliseconds(0));
  }
}

TEST_F(EditDocument, TheNextChatCarriesTheEditedDocument) {
  activate();
  const std::string modelDoc = R"({"components":[{"id":"a","label":"model"}]})";
  ai->pieces = {"Here:\n```json\n" + modelDoc + "\n```\n"};
  chat("first");
  // With nothing edited since the reply, only the user's text goes to the model.
  chat("second");  // nothing edited: the history alone
  edit(R"({"components":[{"id":"a","label":"by hand"}]})");
  // After the hand edit, this chat's last message carries the edited document in a json fence,
  // then a blank line, then the user's text.
  chat("third");
  chat("fourth");  // the model has answered the edit
  ASSERT_EQ(ai->calls.size(), 4u);
  auto last = [&](size_t call) { return ai->calls[call].messages.back().Content; };
  EXPECT_EQ(last(0), "first");
  EXPECT_EQ(last(1), "second");
  const std::string sent = last(2);
  EXPECT_NE(sent.find("```json\n{\"components\":[{\"id\":\"a\",\"label\":\"by hand\"}]}\n```"), std::string::npos) << sent;
  EXPECT_TRUE(sent.ends_with("\n\nthird")) << sent;
  EXPECT_EQ(last(3), "fourth");
  // The stored history keeps the user's own words.
  EXPECT_EQ(srv.storage().GetMessages(id)[4].Content, "third");
}

// Per these cases, the document counts as edited unless it matches the document in the last
// assistant reply, ignoring spacing and member order, or what fixLabels or stripAllLabels make of
// it. An empty document never counts as edited; a document with no reply always does.
TEST(EditedSinceReply, ComparesWithTheModelsLastDocument) {
  auto reply = [](std::string content) {
    ChatMessage m;
    m.Role = "assistant";
    m.Content = std::move(content);
    return m;
  };
  const std::string labelled = R"({"connections":[{"from":"a","to":"b","label":"x"}],"components":[]})";
  struct Case {
    const char* what;
    std::vector<ChatMessage> history;
    std::string document;
    bool edited;
  } cases[] = {
      {"no document yet", {}, "", false},
      {"a document but no reply", {}, "{\"a\":1}", true},
      {"the reply's own document, spaced and ordered otherwise", {reply("```json\n{\"b\":2, \"a\":1}\n```")},
       "{\"a\":1,\"b\":2}", false},
      {"what the label repair drew", {reply("```json\n" + labelled + "\n```")}, fixLabels(labelled), false},
      {"what drawing without labels drew", {reply(labelled)}, stripAllLabels(labelled), false},
      {"a changed label", {reply(labelled)}, R"({"connections":[{"from":"a","to":"b","label":"y"}],"components":[]})", true},
      {"an earlier reply's document after a later one", {reply("{\"v\":1}"), reply("{\"v\":2}")}, "{\"v\":1}", true},
      {"the last reply held none", {reply("{\"v\":1}"), reply("just words")}, "{\"v\":1}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(editedSinceReply(c.history, c.document), c.edited);
  }
}

// Per these cases, the reason is the last non-empty line, trimmed, with a leading "corvane: "
// removed; a single line without that prefix, such as a timeout, is kept whole.
TEST(RefusalLine, TakesTheRenderersReason) {
  struct Case {
    std::string error, line;
  } cases[] = {
      {"render failed: exit status 1\ncorvane: warning: w\ncorvane: nothing to draw\n", "nothing to draw"},
      {"render failed: exit status 1\ncorvane: unknown diagram_type \"x\"", "unknown diagram_type \"x\""},
      {"render failed: timed out after 30 s\n", "render failed: timed out after 30 s"},
      {"\n  failed to read output: gone\n", "failed to read output: gone"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusalLine(c.error), c.line) << c.error;
}
