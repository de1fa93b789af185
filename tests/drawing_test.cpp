// The render retry: what the renderer is given on each attempt, what ends up on the diagram, and
// the log lines, with a stand-in renderer that fails on chosen attempts. The store is the real one,
// under a temporary HOME.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/drawing.h"
#include "services/corvane.h"
#include "services/storage.h"
#include "support/log.h"
#include "support/temp_dir.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

class StandInRenderer : public CorvaneEngine {
 public:
  StandInRenderer() : CorvaneEngine("/nonexistent/corvane", "/nonexistent/node") {}

  struct Call {
    std::string dtype;
    std::string json;
  };

  Result<std::string> Render(std::string_view dtype, std::string_view jsonStr) const override {
    calls.push_back({std::string(dtype), std::string(jsonStr)});
    int attempt = static_cast<int>(calls.size());
    if (during) during(attempt);
    // A real failure carries the tool's output, which spans lines.
    if (failOn.count(attempt)) return fail("attempt " + std::to_string(attempt) + " failed:\nline two");
    return "<html>drawing " + std::to_string(attempt) + "</html>";
  }

  std::set<int> failOn;
  std::function<void(int attempt)> during;  // what another request does while the render runs
  mutable std::vector<Call> calls;
};

class RenderRetry : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) oldHome_ = h;
    setLogSink([this](std::string_view line) { logLines_.emplace_back(line); });
    open();
  }

  void TearDown() override {
    setLogSink({});
    storage.reset();
    if (oldHome_) setenv("HOME", oldHome_->c_str(), 1);
    else unsetenv("HOME");
    homes_.clear();
  }

  // A fresh store under a new temporary HOME, a fresh renderer and an empty log.
  void open() {
    homes_.push_back(std::make_unique<corvane::testing::TempDir>("drawing_test"));
    setenv("HOME", homes_.back()->string().c_str(), 1);
    auto st = Storage::NewStorage();
    ASSERT_TRUE(st.has_value()) << st.error().message;
    storage = std::shared_ptr<Storage>(std::move(*st));
    renderer = std::make_shared<StandInRenderer>();
    logLines_.clear();
  }

  // A diagram that already has a drawing, as after an earlier chat.
  Diagram diagramWithOldDrawing() {
    Diagram d = storage->CreateDiagram("订单流程", "workflow", "业务");
    EXPECT_TRUE(storage->StoreDrawing(d.ID, "<html>old</html>", R"({"old":true})"));
    return *storage->GetDiagram(d.ID);
  }

  // The messages of the captured log lines, each checked for the date and time prefix.
  std::vector<std::string> logMessages() {
    static const std::regex prefix(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    std::vector<std::string> out;
    for (const auto& line : logLines_) {
      EXPECT_TRUE(line.size() > 20 && std::regex_match(line.substr(0, 20), prefix)) << line;
      EXPECT_TRUE(line.ends_with("\n")) << line;
      out.push_back(line.substr(20, line.size() - 21));
    }
    return out;
  }

  std::vector<std::string> sentDocuments() const {
    std::vector<std::string> out;
    for (const auto& c : renderer->calls) out.push_back(c.json);
    return out;
  }

  std::shared_ptr<Storage> storage;
  std::shared_ptr<StandInRenderer> renderer;

 private:
  std::optional<std::string> oldHome_;
  std::vector<std::unique_ptr<corvane::testing::TempDir>> homes_;
  std::vector<std::string> logLines_;
};

// The model's document: indented, members out of order, one horizontal and one vertical labelled
// connection and one without a label.
const std::string kModelDoc = R"({
  "title": "订单流程",
  "connections": [
    { "from": "a", "to": "b", "label": "下单", "fromSide": "right" },
    { "from": "b", "to": "c", "label": "支付", "fromSide": "bottom" },
    { "from": "c", "to": "d" }
  ],
  "elements": [ { "id": "a", "x": 2.50 } ]
})";
const std::string kRepaired =
    R"({"connections":[{"from":"a","fromSide":"right","label":"下单","labelDy":-50,"to":"b"},)"
    R"({"from":"b","fromSide":"bottom","label":"支付","labelDx":-70,"to":"c"},{"from":"c","to":"d"}],)"
    R"("elements":[{"id":"a","x":2.5}],"title":"订单流程"})";
const std::string kStripped =
    R"({"connections":[{"from":"a","fromSide":"right","to":"b"},{"from":"b","fromSide":"bottom","to":"c"},)"
    R"({"from":"c","to":"d"}],"elements":[{"id":"a","x":2.5}],"title":"订单流程"})";

const std::string kUnlabelled = R"({"steps":[{"id":"a"}],"edges":[{"from":"a","to":"a"}]})";
const std::string kOffsets = R"({"connections":[{"from":"a","fromSide":"right","label":"x","labelDy":-50,"to":"b"}]})";
const std::string kOffsetsStripped = R"({"connections":[{"from":"a","fromSide":"right","to":"b"}]})";

const std::string kFirstFailure = "首次渲染失败: attempt 1 failed:\nline two，尝试修正标签...";

struct RetryCase {
  const char* name;
  std::string js;
  std::set<int> failOn;
  std::vector<std::string> sent;           // the document of each attempt, in order
  std::optional<std::string> storedJSON;   // nullopt: nothing stored
  std::string result;                      // the drawing yielded
  std::vector<std::string> logs;
};

TEST_F(RenderRetry, AttemptsStoredResultAndLog) {
  const std::vector<RetryCase> cases = {
      {"first attempt succeeds", kModelDoc, {}, {kModelDoc}, kModelDoc, "<html>drawing 1</html>", {}},
      {"repaired labels succeed", kModelDoc, {1}, {kModelDoc, kRepaired}, kRepaired,
       "<html>drawing 2</html>", {kFirstFailure, "修正后渲染成功"}},
      {"stripped labels succeed", kModelDoc, {1, 2}, {kModelDoc, kRepaired, kStripped}, kStripped,
       "<html>drawing 3</html>", {kFirstFailure, "去标签后渲染成功"}},
      {"all three fail", kModelDoc, {1, 2, 3}, {kModelDoc, kRepaired, kStripped}, std::nullopt, "",
       {kFirstFailure, "渲染彻底失败: attempt 3 failed:\nline two"}},
      {"a text that is not an object is rendered once: no repair changes it", "{ \"connections\": [ }",
       {1, 2}, {"{ \"connections\": [ }"}, std::nullopt, "", {"渲染彻底失败: attempt 1 failed:\nline two"}},
      {"a document without link labels is rendered once", kUnlabelled, {1}, {kUnlabelled}, std::nullopt, "",
       {"渲染彻底失败: attempt 1 failed:\nline two"}},
      {"offsets already there: only the labels are taken away", kOffsets, {1}, {kOffsets, kOffsetsStripped},
       kOffsetsStripped, "<html>drawing 2</html>", {kFirstFailure, "去标签后渲染成功"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    Diagram before = diagramWithOldDrawing();
    renderer->failOn = c.failOn;

    EXPECT_EQ(drawWithRetry(renderer.get(), *storage, before, c.js).html, c.result);

    EXPECT_EQ(sentDocuments(), c.sent);
    for (const auto& call : renderer->calls) EXPECT_EQ(call.dtype, "workflow");
    EXPECT_EQ(logMessages(), c.logs);
    auto after = storage->GetDiagram(before.ID);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->Name, before.Name);
    EXPECT_EQ(after->Folder, before.Folder);
    if (c.storedJSON) {
      EXPECT_EQ(after->JSONContent, *c.storedJSON);
      EXPECT_EQ(after->HTMLContent, c.result);
      EXPECT_FALSE(after->UpdatedAt < before.UpdatedAt);
    } else {
      EXPECT_EQ(after->JSONContent, before.JSONContent);
      EXPECT_EQ(after->HTMLContent, before.HTMLContent);
      EXPECT_EQ(after->UpdatedAt, before.UpdatedAt);
    }
  }
}

TEST_F(RenderRetry, RenameDuringRenderStays) {
  Diagram d = diagramWithOldDrawing();  // the caller's copy keeps the old name and folder
  renderer->failOn = {1};
  renderer->during = [&](int attempt) {
    if (attempt == 1) {
      ASSERT_TRUE(storage->ChangeDiagram(d.ID, "改名后", "新文件夹"));
    }
  };

  EXPECT_EQ(drawWithRetry(renderer.get(), *storage, d, kModelDoc).html, "<html>drawing 2</html>");

  auto after = storage->GetDiagram(d.ID);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->Name, "改名后");
  EXPECT_EQ(after->Folder, "新文件夹");
  EXPECT_EQ(after->HTMLContent, "<html>drawing 2</html>");
  EXPECT_EQ(after->JSONContent, kRepaired);
}

TEST_F(RenderRetry, DiagramDeletedDuringRenderIsNotBroughtBack) {
  Diagram d = diagramWithOldDrawing();
  const fs::path file = fs::path(storage->root()) / (d.ID + ".json");
  ASSERT_TRUE(fs::exists(file));
  renderer->during = [&](int) { storage->DeleteDiagram(d.ID); };

  // The render itself succeeded, so the drawing is still the answer to the chat.
  EXPECT_EQ(drawWithRetry(renderer.get(), *storage, d, kModelDoc).html, "<html>drawing 1</html>");

  EXPECT_FALSE(storage->GetDiagram(d.ID).has_value());
  EXPECT_TRUE(storage->ListDiagrams().empty());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(logMessages().empty());
}

}  // namespace
