// Paths under a diagram that serve only some methods: every other method is refused and nothing of
// the diagram changes, while the older paths that take any further segments keep their behaviour.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/json.h"
#include "support/server_harness.h"
#include "support/stand_ins.h"

using namespace corvane;
using namespace corvane::testing;
namespace fs = std::filesystem;

namespace {

// Every file under the data directory with its contents.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = readFile(e.path().string());
  return files;
}

class DiagramRoutes : public ::testing::Test {
 protected:
  TempHome home;
  std::shared_ptr<ScriptedAI> ai = std::make_shared<ScriptedAI>();
  std::shared_ptr<StandInRenderer> renderer = std::make_shared<StandInRenderer>();
  TestServer srv{ai, renderer, nullptr};
  httplib::Client cli = srv.client();
  std::string id;

  void SetUp() override {
    srv.activateModel();
    id = srv.storage().CreateDiagram("kept", "architecture", "").ID;
    // Two chats: a history of four messages and two versions.
    for (const char* text : {"first", "second"}) {
      ai->pieces = {std::string("```json\n{\"diagram_type\":\"architecture\",\"components\":[{\"id\":\"") + text +
                    "\"}]}\n```"};
      sendRequest(cli, "POST", "/api/chat", R"({"diagram_id":")" + id + R"(","text":")" + text + R"("})");
    }
  }
};

}  // namespace

TEST_F(DiagramRoutes, VersionPathsRefuseOtherMethodsAndChangeNothing) {
  const std::string v = "/api/diagrams/" + id + "/versions";
  ASSERT_EQ(nlohmann::json::parse(sendRequest(cli, "GET", v)->body)["versions"].size(), 2u);
  const std::string diagram = sendRequest(cli, "GET", "/api/diagrams/" + id)->body;
  const std::string history = sendRequest(cli, "GET", "/api/diagrams/" + id + "/messages")->body;
  const std::string versions = sendRequest(cli, "GET", v)->body;
  const auto files = snapshot(home.dataDir());

  struct Case {
    const char* method;
    std::string path;
    int status;
    const char* allow;  // null: no Allow header
  } cases[] = {
      {"DELETE", v, 405, "GET"},
      {"PUT", v, 405, "GET"},
      {"POST", v, 405, "GET"},
      {"PATCH", v, 405, "GET"},
      {"DELETE", v + "/", 405, "GET"},
      {"DELETE", v + "/1", 405, "GET"},
      {"PUT", v + "/1", 405, "GET"},
      {"POST", v + "/1", 405, "GET"},
      {"DELETE", v + "/1/restore", 405, "POST"},
      {"PUT", v + "/1/restore", 405, "POST"},
      {"GET", v + "/1/restore", 405, "POST"},
      {"DELETE", v + "/1/x", 404, nullptr},
      {"PUT", v + "/1/restore/x", 404, nullptr},
      {"GET", v + "/1/2/3", 404, nullptr},
      {"POST", v + "/1/x/restore", 404, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto res = sendRequest(cli, c.method, c.path, R"({"name":"renamed","folder":"moved"})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->has_header("Allow"), c.allow != nullptr);
    if (c.allow) EXPECT_EQ(res->get_header_value("Allow"), c.allow);
    EXPECT_EQ(res->body, "\n");
  }

  EXPECT_EQ(sendRequest(cli, "GET", "/api/diagrams/" + id)->body, diagram);
  EXPECT_EQ(sendRequest(cli, "GET", "/api/diagrams/" + id + "/messages")->body, history);
  EXPECT_EQ(sendRequest(cli, "GET", v)->body, versions);
  EXPECT_EQ(snapshot(home.dataDir()), files);

  // The dispatcher still answers OPTIONS for these paths.
  auto pre = sendRequest(cli, "OPTIONS", v + "/1");
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->status, 200);
}

// Other actions under a diagram stay served as before: a PUT renames, a DELETE deletes.
TEST_F(DiagramRoutes, OtherPathsUnderADiagramKeepTheirBehaviour) {
  const std::string base = "/api/diagrams/" + id;
  EXPECT_EQ(sendRequest(cli, "GET", base + "/x")->body, sendRequest(cli, "GET", base)->body);
  EXPECT_EQ(sendRequest(cli, "PUT", base + "/x", R"({"name":"renamed"})")->body, "{\"ok\":true}\n");
  EXPECT_EQ(srv.storage().GetDiagram(id)->Name, "renamed");
  EXPECT_EQ(sendRequest(cli, "DELETE", base + "/x")->body, "{\"ok\":true}\n");
  EXPECT_FALSE(srv.storage().GetDiagram(id));
}
