/*
 * Tests that partialDocument cuts a streamed chat reply down to JSON closed just after the last
 * fully finished list item, and that ChatPreviews turns each newly completed item into a drawn
 * draft until the chat is stopped or ended. The first test is a table of replies cut at awkward
 * points, with the result each should give. HeldRenderer counts render starts and can block inside
 * Render, so a test can stop the chat while a draft is being drawn. Drafts gathers the delivered
 * HTML under a mutex and lets a test wait until a given number has arrived.
 */
#include "app/partial_document.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "server/chat_previews.h"
#include "support/stand_ins.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Each case gives a reply and the document expected from it. In "cut inside a string", the
// unfinished second item is dropped, so the result is `one`: the first item with its list and
// object closed. A reply whose document is complete and fenced gives "", because that document is
// left to the final drawing.
TEST(PartialDocument, ClosedAfterTheLastCompleteItem) {
  const std::string one = R"({"components":[{"id":"a","label":"数据库"}]})";
  struct Case {
    const char* name;
    std::string reply;
    std::string expected;  // "" : nothing to draw yet
  } cases[] = {
      {"prose only", "我来画一个 {架构} 图", ""},
      {"list opened, no item complete", "```json\n{\"schema_version\": 1, \"components\": [{\"id\":", ""},
      {"cut inside a string", "```json\n{\"components\":[{\"id\":\"a\",\"label\":\"数据库\"}, {\"id\":\"b\",\"lab",
       one},
      {"cut inside a number", "```json\n{\"components\":[{\"id\":\"a\",\"label\":\"数据库\"},{\"id\":\"b\",\"pos\":[3",
       one},
      {"top-level member cut inside its number", R"({"components":[{"id":"a","label":"数据库"}],"schema_version": 1)",
       one},
      {"between items", "```json\n{\"components\":[{\"id\":\"a\",\"label\":\"数据库\"},\n  ", one},
      {"a later list opened", "```json\n{\"components\":[{\"id\":\"a\",\"label\":\"数据库\"}], \"connections\": [",
       one},
      {"a complete top-level member before the list", "```json\n{\"meta\":{\"title\":\"T\"},\"components\":[{\"id\":\"a\"},",
       R"({"meta":{"title":"T"},"components":[{"id":"a"}]})"},
      {"inside a nested boundary",
       "```json\n{\"components\":[{\"id\":\"a\",\"label\":\"数据库\"}],\"boundaries\":[{\"id\":\"vpc\",\"children\":[{\"id\":\"sg\",\"children\":[\"a\"",
       one},
      {"a finished boundary is an item", R"({"components":[{"id":"a"}],"boundaries":[{"id":"vpc","children":["a"]},{"id":)",
       R"({"components":[{"id":"a"}],"boundaries":[{"id":"vpc","children":["a"]}]})"},
      {"CJK cut mid-character",
       "```json\n{\"components\":[{\"id\":\"a\",\"label\":\"数据库\"},{\"id\":\"b\",\"label\":\"\xe6\x95", one},
      {"escape cut after its backslash", "```json\n{\"components\":[{\"id\":\"a\",\"label\":\"数据库\"},{\"id\":\"b\",\"label\":\"x\\",
       one},
      {"\\u escape cut mid-sequence", "```json\n{\"components\":[{\"id\":\"a\",\"label\":\"数据库\"},{\"label\":\"\\u4e", one},
      {"brackets and quotes inside strings are text",
       "```json\n{\"components\":[{\"id\":\"a\",\"label\":\"x\\\"}]},{\"}, {\"id\":\"b\"",
       R"({"components":[{"id":"a","label":"x\"}]},{"}]})"},
      {"braces in prose before the fence", "用 {a} 和 [b] 表示：\n```json\n{\"components\":[{\"id\":\"a\"},",
       R"({"components":[{"id":"a"}]})"},
      {"the whole document is left to the final drawing", "```json\n" + one + "\n```\n说明 {x}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = partialDocument(c.reply);
    EXPECT_EQ(got, c.expected);
    // Any non-empty result must parse on its own, so the closing brackets added after the kept
    // items must balance exactly.
    if (!got.empty()) EXPECT_TRUE(nlohmann::json::accept(got)) << "not JSON: " << got;
  }
}

// A renderer that records what it draws and can be held inside a render.
class HeldRenderer : public testing::StandInRenderer {
 public:
  // The start is counted and announced before the wait, so a test can tell that a render has begun
  // and is now blocked. The wait releases holdMu while held is true.
  Result<std::string> Render(std::string_view dtype, std::string_view js) const override {
    std::unique_lock lock(holdMu);
    ++started;
    startedCv.notify_all();
    holdCv.wait(lock, [&] { return !held; });
    return StandInRenderer::Render(dtype, js);
  }
  // These members are mutable because Render is const, and all of them are read and written under
  // holdMu.
  mutable std::mutex holdMu;
  mutable std::condition_variable holdCv, startedCv;
  mutable bool held = false;
  mutable int started = 0;
};

struct Drafts {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> html;
  void add(const std::string& h) {
    std::lock_guard lock(mu);
    html.push_back(h);
    cv.notify_all();
  }
  // Gives up after 10s and returns false, so an ASSERT fails instead of the test hanging.
  bool waitFor(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return html.size() >= n; });
  }
};

TEST(ChatPreviews, EachDraftHoldsTheItemsCompleteSoFarAndNoneComesOnceTheReaderLeftOrTheyEnded) {
  auto renderer = std::make_shared<HeldRenderer>();
  Drafts drafts;
  std::stop_source stop;
  ChatPreviews previews(renderer, "architecture", stop.get_token(), [&](const std::string& h) { drafts.add(h); }, 0ms);
  previews.add("好的：\n```json\n{\"components\":[");
  // The trailing comma completes item i, so draft i is expected to hold c1 through ci.
  for (int i = 1; i <= 3; ++i) {
    previews.add("{\"id\":\"c" + std::to_string(i) + "\"},");
    ASSERT_TRUE(drafts.waitFor(static_cast<size_t>(i)));
  }
  {
    std::lock_guard lock(drafts.mu);
    EXPECT_EQ(drafts.html[0], R"(<html>{"components":[{"id":"c1"}]}</html>)");
    EXPECT_EQ(drafts.html[2], R"(<html>{"components":[{"id":"c1"},{"id":"c2"},{"id":"c3"}]}</html>)");
  }
  // A draft being drawn when the reader leaves is dropped.
  int before;
  {
    // held is set and started is read under the same lock, so a later started > before proves that
    // the c4 render began after the hold and is blocked in it.
    std::lock_guard lock(renderer->holdMu);
    renderer->held = true;
    before = renderer->started;
  }
  previews.add("{\"id\":\"c4\"},");
  {
    std::unique_lock lock(renderer->holdMu);
    ASSERT_TRUE(renderer->startedCv.wait_for(lock, 10s, [&] { return renderer->started > before; }));
  }
  // The stop lands while c4 is still being drawn; once released, that render finishes and is
  // counted in seen, but its draft is not delivered.
  stop.request_stop();
  {
    std::lock_guard lock(renderer->holdMu);
    renderer->held = false;
  }
  renderer->holdCv.notify_all();
  previews.end();
  // After end(), completing c5 causes no render, so seen stays at c1 to c4 and html stays at c1 to
  // c3.
  previews.add("{\"id\":\"c5\"},");  // a new document after the end
  std::lock_guard lock(drafts.mu);
  EXPECT_EQ(drafts.html.size(), 3u);
  EXPECT_EQ(renderer->seen.size(), 4u) << "one render per new document, none after the end";
}

TEST(ChatPreviews, AStoppedChatDrawsNoMoreDrafts) {
  auto renderer = std::make_shared<testing::StandInRenderer>();
  Drafts drafts;
  std::stop_source stop;
  ChatPreviews previews(renderer, "architecture", stop.get_token(), [&](const std::string& h) { drafts.add(h); }, 0ms);
  previews.add("```json\n{\"components\":[{\"id\":\"a\"},");
  ASSERT_TRUE(drafts.waitFor(1));
  stop.request_stop();
  // This completes item b, but with the token already stopped no second draft is expected.
  previews.add("{\"id\":\"b\"},");
  previews.end();
  EXPECT_EQ(drafts.html.size(), 1u);
}

}  // namespace
}  // namespace corvane
