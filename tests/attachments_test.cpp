// Attachments of chat messages: the type by content, the limits, where they are stored, that every
// later chat sends them, and that nothing outlives its history or its diagram.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "app/studio.h"
#include "services/attachments.h"
#include "support/base64.h"
#include "support/json.h"
#include "support/server_harness.h"
#include "support/stand_ins.h"

using namespace corvane;
using namespace corvane::testing;
namespace fs = std::filesystem;

namespace {

// Each format constant begins with the bytes the cases below expect to be detected as that image
// type; kCompose is ordinary UTF-8 text, expected as text/plain.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "pixels";
const std::string kJpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF";
const std::string kGif = "GIF89a\x01\0\x01\0";
const std::string kWebp = std::string("RIFF\x1a\0\0\0WEBPVP8 ", 16);
const std::string kCompose = "services:\n  web:\n    image: nginx\n";

// Pads head with 'x' to exactly n bytes, so a case can sit at a size limit or one byte past it and
// keep its detected type; n must be at least head.size().
std::string sized(const std::string& head, size_t n) { return head + std::string(n - head.size(), 'x'); }

TEST(Attachments, TheContentDecidesTheTypeAndTheLimit) {
  struct Case {
    std::string name, data;
    std::string type;   // the type given, or "" when refused
    std::string error;  // the refusal
  } cases[] = {
      {"a.png", kPng, "image/png", ""},
      {"notes.txt", kPng, "image/png", ""},  // the name does not decide
      {"photo.jpg", kJpeg, "image/jpeg", ""},
      {"anim.gif", kGif, "image/gif", ""},
      {"shot.webp", kWebp, "image/webp", ""},
      {"compose.yml", kCompose, "text/plain", ""},
      {"说明.md", "# 订单服务\n调用 库存服务\n", "text/plain", ""},
      {"fake.png", "not a picture at all", "text/plain", ""},
      {"latin1.txt", "caf\xE9", "", "attachment type not supported: latin1.txt"},
      {"nul.bin", std::string("a\0b", 3), "", "attachment type not supported: nul.bin"},
      {"surrogate.txt", "\xED\xA0\x80", "", "attachment type not supported: surrogate.txt"},
      {"overlong.txt", "\xC0\xAF", "", "attachment type not supported: overlong.txt"},
      {"cut.txt", "\xE4\xB8", "", "attachment type not supported: cut.txt"},
      {"max.txt", std::string(kMaxTextBytes, 'a'), "text/plain", ""},
      {"big.txt", std::string(kMaxTextBytes + 1, 'a'), "", "attachment too large: big.txt"},
      {"max.png", sized(kPng, kMaxImageBytes), "image/png", ""},
      {"big.png", sized(kPng, kMaxImageBytes + 1), "", "attachment too large: big.png"},
  };
  // Each case either succeeds with the detected type, its given name and its byte count as Size,
  // or fails with exactly the expected message; a refused case continues because ref holds no
  // value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ref = checkAttachment({c.name, c.data});
    if (c.type.empty()) {
      ASSERT_FALSE(ref);
      EXPECT_EQ(ref.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(ref) << ref.error().message;
    EXPECT_EQ(ref->Type, c.type);
    EXPECT_EQ(ref->Name, c.name);
    EXPECT_EQ(ref->Size, static_cast<int64_t>(c.data.size()));
  }
  // Named by the SHA-256 of the content, with the extension of the real type.
  EXPECT_EQ(checkAttachment({"x.yml", "abc"})->File,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.txt");
  // PNG bytes under a .txt name are stored as .png, so the stored extension follows the detected
  // type while the given name only fills Name.
  EXPECT_TRUE(checkAttachment({"notes.txt", kPng})->File.ends_with(".png"));
}

// Encode and decode must be exact inverses for inputs of zero to six bytes, and for three raw
// bytes holding a NUL and values of 0x80 and above.
TEST(Attachments, Base64BothWays) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xFF\0\x80", 3), "/wCA"}};
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(base64Encode(plain), coded);
    EXPECT_EQ(base64Decode(coded), plain) << coded;
  }
  EXPECT_EQ(base64Decode("Zm8"), "fo") << "padding may be left out";
  // Refused: a character outside the alphabet, a trailing newline, a lone character that cannot
  // hold a byte, too few or too many padding signs, and padding at the start.
  for (const char* bad : {"Zm9v!", "Zg=", "Z", "Zm9v\n", "Zg===", "=Zg="}) EXPECT_FALSE(base64Decode(bad)) << bad;
}

// Members are built in declaration order, which matters: srv takes ai and renderer, and cli comes
// from srv; SetUp then activates a model and creates the diagram every chat uses.
class ChatAttachments : public ::testing::Test {
 protected:
  TempHome home;
  std::shared_ptr<ScriptedAI> ai = std::make_shared<ScriptedAI>();
  std::shared_ptr<StandInRenderer> renderer = std::make_shared<StandInRenderer>();
  TestServer srv{ai, renderer, nullptr};
  httplib::Client cli = srv.client();
  std::string id;

  void SetUp() override {
    srv.activateModel();
    id = srv.storage().CreateDiagram("d", "architecture", "").ID;
  }
  static std::string part(const std::string& name, const std::string& data) {
    std::string out;
    JsonWriter(out).beginObject().key("name").string(name).key("data").string(base64Encode(data)).endObject();
    return out;
  }
  // Text and id go into the body unescaped, so callers pass only text that needs no JSON escaping;
  // the parts are already JSON, and an empty string comes back when no response arrived.
  std::string chat(const std::string& text, const std::vector<std::string>& parts) {
    std::string body = R"({"text":")" + text + R"(","diagram_id":")" + id + R"(","attachments":[)";
    for (size_t i = 0; i < parts.size(); ++i) body += (i ? "," : "") + parts[i];
    body += "]}";
    auto res = sendRequest(cli, "POST", "/api/chat", body);
    EXPECT_TRUE(res);
    return res ? res->body : "";
  }
  // Attachment files live in a directory named after the diagram id, beside its other files in the
  // data directory.
  std::string dir() const { return home.dataDir() + "/" + id + ".attachments"; }
};

TEST_F(ChatAttachments, StoredBesideTheHistoryAndSentWithEveryLaterChat) {
  std::string answer = chat("draw this", {part("board.png", kPng), part("compose.yml", kCompose)});
  EXPECT_EQ(nlohmann::json::parse(answer)["response"], "hello") << answer;

  // Message 0 is the user's; its references keep the order in which the parts were sent.
  auto refs = srv.storage().GetMessages(id).at(0).Attachments;
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].Name, "board.png");
  EXPECT_EQ(refs[0].Type, "image/png");
  EXPECT_EQ(refs[1].Type, "text/plain");
  for (const auto& [ref, data] : {std::pair{refs[0], kPng}, std::pair{refs[1], kCompose}})
    EXPECT_EQ(readFile(dir() + "/" + ref.File), data);
  // The history names them; their bytes are never in it.
  std::string historyFile = readFile(home.dataDir() + "/" + id + ".messages.json");
  EXPECT_NE(historyFile.find("\"file\": \"" + refs[0].File + "\""), std::string::npos) << historyFile;
  EXPECT_EQ(historyFile.find("services:"), std::string::npos);

  ai->pieces = {"again"};
  chat("now smaller", {});
  ASSERT_EQ(ai->calls.size(), 2u);
  // The first user message carries both attachments' bytes in the first call and again in the
  // second, one chat later, with the order and names unchanged.
  for (const auto& call : ai->calls) {
    const AIMessage& first = call.messages.at(0);
    ASSERT_EQ(first.Attachments.size(), 2u);
    EXPECT_EQ(first.Attachments[0].Data, kPng);
    EXPECT_EQ(first.Attachments[1].Name, "compose.yml");
    EXPECT_EQ(first.Attachments[1].Data, kCompose);
  }
  EXPECT_TRUE(ai->calls[1].messages.back().Attachments.empty());

  // The page reads them back after a reload: the history names them, the files are served.
  auto history = nlohmann::json::parse(cli.Get("/api/diagrams/" + id + "/messages")->body);
  EXPECT_EQ(history["messages"][0]["attachments"][1],
            (nlohmann::json{{"file", refs[1].File}, {"name", "compose.yml"}, {"size", kCompose.size()}, {"type", "text/plain"}}));
  EXPECT_FALSE(history["messages"][1].contains("attachments")) << "a message without any keeps its form";
  auto png = cli.Get("/api/diagrams/" + id + "/attachments/" + refs[0].File);
  EXPECT_EQ(png->status, 200);
  EXPECT_EQ(png->body, kPng);
  EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(png->get_header_value("X-Content-Type-Options"), "nosniff");
  // Each of these is 404: a file name that is not a hash, a stored name with a suffix added, and a
  // real file asked for under an unknown diagram.
  for (std::string path : {"/api/diagrams/" + id + "/attachments/notahash.png",
                           "/api/diagrams/" + id + "/attachments/" + refs[0].File + ".json",
                           "/api/diagrams/ghost/attachments/" + refs[0].File})
    EXPECT_EQ(cli.Get(path)->status, 404) << path;
}

TEST_F(ChatAttachments, RefusedBeforeAnythingIsStored) {
  // A valid part precedes the bad one in the type case, so the checks below show that one bad part
  // refuses the whole request before the good one is written.
  std::string png = part("a.png", kPng);
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{png, png, png, png, png}, "too many attachments"},
      {{png, part("latin1.txt", "caf\xE9")}, "attachment type not supported: latin1.txt"},
      {{part("big.txt", std::string(kMaxTextBytes + 1, 'a'))}, "attachment too large: big.txt"},
      {{R"({"name":"x.png","data":"not base64!"})"}, "attachment unreadable: x.png"},
      {{R"({"name":"x.png"})"}, "invalid"},
      {{R"("x.png")"}, "invalid"},
  };
  for (const auto& [parts, error] : refused) {
    SCOPED_TRACE(error);
    EXPECT_EQ(chat("draw", parts), "{\"error\":\"" + error + "\"}\n");
  }
  // After every refusal: no history, no attachment directory and no model call.
  EXPECT_TRUE(srv.storage().GetMessages(id).empty());
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_TRUE(ai->calls.empty());
}

TEST_F(ChatAttachments, GoWithTheDiagram) {
  chat("draw", {part("a.png", kPng)});
  ASSERT_TRUE(fs::exists(dir()));
  EXPECT_EQ(sendRequest(cli, "DELETE", "/api/diagrams/" + id)->status, 200);
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(ChatAttachments, OldImagesPastTheBudgetAreNamedInsteadOfSent) {
  // Four images of the largest size fill the budget; a newer one pushes the last of them out.
  std::vector<IncomingAttachment> four;
  // Each image gets a different byte right after the header, so the four have different hashes and
  // files, and each is exactly the largest image size allowed.
  for (char c : std::string("abcd")) four.push_back({std::string(1, c) + ".png", sized(kPng + c, kMaxImageBytes)});
  ASSERT_TRUE(srv.studio().chat.Send(id, "first", {}, {}, false, four));
  ASSERT_TRUE(srv.studio().chat.Send(id, "second", {}, {}, false, {{"new.png", kPng}}));
  const auto& sent = ai->calls.at(1).messages;
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].Attachments.size(), 1u);
  // Traced: the small new image plus four of the largest size is over the budget, so of the first
  // message's images a, b and c are still sent, and d is left out with a note naming it after the
  // text.
  ASSERT_EQ(sent[0].Attachments.size(), 3u);
  EXPECT_EQ(sent[0].Attachments[2].Name, "c.png");
  EXPECT_EQ(sent[0].Content, "first\n（附图 d.png 在更早的对话中发送过，这次没有再附上）");
}

// A crash after an attachment was written and before the message naming it was stored leaves a
// file no history names; the next start removes it, with what a crash cut short and the files of
// a diagram that is gone, and keeps every file a history names.
TEST(AttachmentStartUp, FilesNoHistoryNamesAreRemoved) {
  TempHome home;
  std::string kept, orphan, id;
  {
    // This Studio and its Storage are destroyed at the end of the block, before a second pair
    // opens the same home, as after a restart.
    auto st = Storage::NewStorage();
    ASSERT_TRUE(st);
    Studio studio(std::shared_ptr<Storage>(std::move(*st)), nullptr, std::make_shared<ScriptedAI>(), nullptr);
    ModelConfig c;
    studio.storage->SaveConfig(c);
    studio.storage->SetActiveConfig(c.ID);
    id = studio.storage->CreateDiagram("d", "architecture", "").ID;
    ASSERT_TRUE(studio.chat.Send(id, "draw", {}, {}, false, {{"kept.png", kPng}}));
    kept = studio.storage->GetMessages(id).at(0).Attachments.at(0).File;
    // The crash: the file is written, the message never stored.
    auto ref = checkAttachment({"lost.yml", kCompose});
    // The file is written while no message naming it is ever stored, so no history refers to it.
    ASSERT_TRUE(studio.attachments->Write(id, {*ref}, {{"lost.yml", kCompose}}));
    orphan = ref->File;
  }
  std::string dir = home.dataDir() + "/" + id + ".attachments";
  // A hidden temp file beside the kept one, shaped like what a write cut short would leave.
  writeFile(dir + "/." + kept + ".tmp-abc", "half");
  // A directory for an id no diagram has, holding a copy of the kept file's bytes.
  fs::create_directories(home.dataDir() + "/dia_gone.attachments");
  writeFile(home.dataDir() + "/dia_gone.attachments/" + kept, kPng);
  ASSERT_TRUE(fs::exists(dir + "/" + orphan));

  auto st = Storage::NewStorage();
  ASSERT_TRUE(st);
  // Nothing is called on the new Studio before the checks, so the clean-up has to happen while it
  // is built.
  Studio restarted(std::shared_ptr<Storage>(std::move(*st)), nullptr, nullptr, nullptr);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  // Only the file a history names is left: the orphan and the temp file are both gone.
  EXPECT_EQ(left, std::vector<std::string>{kept});
  EXPECT_FALSE(fs::exists(home.dataDir() + "/dia_gone.attachments"));
}

}  // namespace
