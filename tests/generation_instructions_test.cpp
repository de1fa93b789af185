// The instructions text is the only thing that teaches a model the diagram document, so these tests
// read it the way a model and the drawing pipeline do: as Markdown sections, fenced json examples
// that must parse and match the document format, and rules whose numbers must be there.
#include "services/generation_instructions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using corvane::generationInstructions;
using nlohmann::json;

// The five diagram_type values in the order their sections, examples, layout bullets and fixture
// files must follow. Several tests index other tables by this order.
const std::vector<std::string> kTypes = {"architecture", "workflow", "sequence", "dataflow",
                                         "lifecycle"};
// The component types that the architecture and workflow bold lines must list exactly.
const std::set<std::string> kElementTypes = {"frontend", "backend",    "database", "cloud",
                                             "security", "messagebus", "external"};

// Root of the source tree, used to find fixture files. SOURCE_DIR is used when the build defines
// it; otherwise the root is two levels above this file's own path.
std::filesystem::path sourceDir() {
#ifdef SOURCE_DIR
  return SOURCE_DIR;
#else
  return std::filesystem::absolute(std::filesystem::path(__FILE__)).parent_path().parent_path();
#endif
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (b < 0x80) { ++i; continue; }
    // Lead bytes C0 and C1 can only start overlong forms, and F5 to FF would exceed U+10FFFF. A
    // continuation byte (80 to BF) cannot start a sequence. All of these fall to the final else.
    if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) { len = 3; cp = b & 0x0F; }
    else if (b >= 0xF0 && b <= 0xF4) { len = 4; cp = b & 0x07; }
    else return false;
    // A sequence cut off by the end of the text is invalid.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      // Every continuation byte must have the form 10xxxxxx; its six low bits are appended to the
      // code point.
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // These are the cases the lead byte alone cannot exclude. For example, ED A0 80 decodes to
    // 0xD800, a surrogate, and E0 80 80 decodes below 0x800 as an overlong form; both are refused.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

// Splits on line feeds only. A final line feed adds no empty last line, two in a row give an empty
// line between them, and a carriage return stays inside its line.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    out.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// substr clamps to the size of s, so a prefix longer than s compares unequal instead of throwing.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A heading and the lines under it, up to the next heading of the same or a higher level.
struct Section {
  std::string heading;
  std::vector<std::string> body;
};

// Lines before the first matching heading are dropped. For level three, a "## " line ends the
// scan, so the last subsection never absorbs the next top-level section. For level two, "### "
// lines stay in the body because their third character is not a space.
std::vector<Section> sectionsAt(const std::vector<std::string>& ls, std::string_view mark) {
  std::vector<Section> out;
  for (const auto& l : ls) {
    const bool isHeading = startsWith(l, mark);
    const bool higher = mark == "### " && startsWith(l, "## ");
    if (isHeading) out.push_back({l, {}});
    else if (higher && !out.empty()) break;
    else if (!out.empty()) out.back().body.push_back(l);
  }
  return out;
}

// Returns the first section whose heading contains word anywhere, or null. The pointer refers into
// sections and is valid only while that vector lives.
const Section* findSection(const std::vector<Section>& sections, std::string_view word) {
  for (const auto& s : sections)
    if (s.heading.find(word) != std::string::npos) return &s;
  return nullptr;
}

// Only lines that start exactly with "- " count; indented lines and continuation lines of a bullet
// are not collected.
std::vector<std::string> bullets(const Section& s) {
  std::vector<std::string> out;
  for (const auto& l : s.body)
    if (startsWith(l, "- ")) out.push_back(l);
  return out;
}

// A fenced example: an opening line exactly "```json", a closing line exactly "```". The body is
// every line in between, each with its line feed, as stored in tests/fixtures/examples/.
struct Block {
  std::string body;
  size_t firstLine;  // index (in the lines given) of the line after the opening fence
  size_t endLine;    // index of the closing fence
};

// endLine starts at the line count, so an unclosed fence takes every remaining line and ends the
// scan. Jumping i to endLine resumes after the closing fence, so a "```json" line inside a block
// is body text, not a new block.
std::vector<Block> jsonBlocks(const std::vector<std::string>& ls) {
  std::vector<Block> out;
  for (size_t i = 0; i < ls.size(); ++i) {
    if (ls[i] != "```json") continue;
    Block b{"", i + 1, ls.size()};
    for (size_t k = i + 1; k < ls.size(); ++k) {
      if (ls[k] == "```") { b.endLine = k; break; }
      b.body += ls[k] + "\n";
    }
    out.push_back(b);
    i = b.endLine;
  }
  return out;
}

// Collects each integer, sign included, that does not directly follow a letter or digit, so the
// digits in "v2" are skipped. A decimal yields its parts: "1.5" gives 1 and 5.
std::vector<long> numbersIn(const std::string& s) {
  std::vector<long> out;
  static const std::regex number(R"((^|[^0-9A-Za-z])(-?[0-9]+))");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), number); it != std::sregex_iterator(); ++it)
    out.push_back(std::stol((*it)[2].str()));
  return out;
}

bool contains(const std::vector<long>& v, long n) { return std::find(v.begin(), v.end(), n) != v.end(); }

// Collects runs of lower-case ASCII letters and hyphens, so "security-group" stays one word.
// Upper-case letters, digits and non-ASCII text end a word and never appear in the set.
std::set<std::string> lowerWords(const std::string& s) {
  std::set<std::string> out;
  static const std::regex word(R"([a-z][a-z-]*)");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), word); it != std::sregex_iterator(); ++it)
    out.insert(it->str());
  return out;
}

// The instructions are split once on first use, and the lines are shared by every test below.
const std::vector<std::string>& textLines() {
  static const auto ls = lines(generationInstructions);
  return ls;
}

// The size floor is asserted first, so back() is never called on an empty text, and a truncated
// text cannot pass the other checks vacuously.
TEST(GenerationInstructions, IsUtf8WithLineFeedsAndNoTabs) {
  const std::string_view t = generationInstructions;
  ASSERT_GT(t.size(), 1000u);
  EXPECT_TRUE(isValidUtf8(t));
  EXPECT_EQ(t.find('\t'), std::string_view::npos);
  EXPECT_EQ(t.find('\r'), std::string_view::npos);
  EXPECT_EQ(t.find('\0'), std::string_view::npos);
  EXPECT_EQ(t.back(), '\n');
  EXPECT_FALSE(t.ends_with("\n\n")) << "exactly one line feed at the end";
  EXPECT_FALSE(t.starts_with("\n"));
  for (const auto& l : textLines()) EXPECT_FALSE(l.ends_with(" ")) << "trailing blank: " << l;
}

// The first line must be plain text, not a heading, and must contain the two fixed phrases checked
// below. Only blank lines may come before the first level-two heading, and exactly six level-two
// sections must follow in the given order.
TEST(GenerationInstructions, OpensWithOneLineThenSixSectionsInOrder) {
  const auto& ls = textLines();
  ASSERT_GE(ls.size(), 2u);
  EXPECT_FALSE(startsWith(ls[0], "#"));
  EXPECT_NE(ls[0].find("Corvane"), std::string::npos);
  EXPECT_NE(ls[0].find("JSON Schema"), std::string::npos);
  // Nothing but the opening line comes before the first level-two heading.
  for (size_t i = 1; i < ls.size() && !startsWith(ls[i], "## "); ++i)
    EXPECT_TRUE(ls[i].empty()) << "line " << i << ": " << ls[i];

  const auto sections = sectionsAt(ls, "## ");
  const std::vector<std::string> expected = {"5 种图表类型", "布局规则", "标签位置规则", "连线方向",
                                             "附件", "输出要求"};
  ASSERT_EQ(sections.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NE(sections[i].heading.find(expected[i]), std::string::npos) << sections[i].heading;
  // The third heading must carry a second phrase besides its title.
  EXPECT_NE(sections[2].heading.find("避免重叠"), std::string::npos);
}

// The first level-two section must hold exactly five level-three headings, one per type in kTypes
// order. Each starts with the type id and its name in full-width parentheses.
TEST(GenerationInstructions, TypeHeadingsNameEachTypeInOrder) {
  struct Row {
    std::string id, chineseName;
    std::vector<std::string> purpose;  // empty: the heading has no dash and purpose
  };
  const std::vector<Row> rows = {
      {"architecture", "架构图", {"组件", "云资源", "安全边界"}},
      {"workflow", "工作流图", {"流程", "审批", "CI/CD"}},
      {"sequence", "时序图", {}},
      {"dataflow", "数据流图", {}},
      {"lifecycle", "生命周期/状态机", {}},
  };
  const auto top = sectionsAt(textLines(), "## ");
  ASSERT_FALSE(top.empty());
  const auto types = sectionsAt(top[0].body, "### ");
  ASSERT_EQ(types.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& h = types[i].heading;
    // The full-width parentheses are multi-byte UTF-8 characters, so a heading using ASCII
    // parentheses fails this prefix check.
    EXPECT_TRUE(startsWith(h, "### " + rows[i].id + "（" + rows[i].chineseName + "）")) << h;
    // The em dash must appear exactly when the row lists purpose words, so the sequence, dataflow
    // and lifecycle headings must not contain one.
    EXPECT_EQ(h.find("—") != std::string::npos, !rows[i].purpose.empty()) << h;
    for (const auto& w : rows[i].purpose) EXPECT_NE(h.find(w), std::string::npos) << h << " / " << w;
  }
  // No other section has level-three headings.
  for (size_t i = 1; i < top.size(); ++i) EXPECT_TRUE(sectionsAt(top[i].body, "### ").empty());
}

// Fences appear only around the five examples, so whoever extracts them (tests, the chat
// pipeline's own extraction when a model echoes the text) finds exactly these.
TEST(GenerationInstructions, FencesOnlyAroundTheFiveExamples) {
  // Any line starting with three backticks counts, tagged or not; backticks anywhere else on a
  // line fail the test.
  size_t fenceLines = 0;
  for (const auto& l : textLines()) {
    if (startsWith(l, "```")) ++fenceLines;
    else EXPECT_EQ(l.find("```"), std::string::npos) << l;
  }
  // Five examples with an opening and a closing fence each make ten fence lines, and every one of
  // the five must be a "```json" block.
  EXPECT_EQ(fenceLines, 10u);
  EXPECT_EQ(jsonBlocks(textLines()).size(), 5u);
}

// Each type section holds exactly one json example whose diagram_type matches its position in
// kTypes. Bold lines, each wrapped in "**" at both ends, follow the example and list the allowed
// values.
TEST(GenerationInstructions, EachTypeHasOneExampleFollowedByItsAllowedValueLines) {
  const auto top = sectionsAt(textLines(), "## ");
  ASSERT_FALSE(top.empty());
  const auto types = sectionsAt(top[0].body, "### ");
  ASSERT_EQ(types.size(), 5u);

  // Each bold line: the allowed values exactly, beside the member names it talks about.
  const std::set<std::string> memberWords = {"type", "kind", "variant", "col"};
  // One set per expected bold line: architecture has three, workflow two, lifecycle one, and
  // sequence and dataflow none. An empty set means the line's lower-case words may only be member
  // names.
  const std::vector<std::vector<std::set<std::string>>> boldValues = {
      {kElementTypes, {"region", "security-group"}, {"emphasis", "security", "dashed", "default"}},
      {kElementTypes, {}},
      {},
      {},
      {{"start", "active", "waiting", "success", "failure"}},
  };
  for (size_t i = 0; i < types.size(); ++i) {
    SCOPED_TRACE(types[i].heading);
    const auto& body = types[i].body;
    const auto blocks = jsonBlocks(body);
    ASSERT_EQ(blocks.size(), 1u);
    // json::parse throws on malformed text, which fails the test.
    const json doc = json::parse(blocks[0].body);
    EXPECT_EQ(doc.at("diagram_type"), kTypes[i]);

    std::vector<std::string> bold;
    for (size_t k = 0; k < body.size(); ++k) {
      if (!startsWith(body[k], "**")) continue;
      // The line indices and endLine both count from the start of this section body, so they can
      // be compared directly.
      EXPECT_GT(k, blocks[0].endLine) << "bold lines come after the example";
      EXPECT_TRUE(body[k].ends_with("**")) << body[k];
      bold.push_back(body[k]);
    }
    ASSERT_EQ(bold.size(), boldValues[i].size());
    for (size_t k = 0; k < bold.size(); ++k) {
      std::set<std::string> values;
      // Only lower-case ASCII words survive lowerWords. Member names are removed, and what remains
      // must equal the allowed set exactly, with nothing extra and nothing missing.
      for (const auto& w : lowerWords(bold[k]))
        if (!memberWords.contains(w)) values.insert(w);
      EXPECT_EQ(values, boldValues[i][k]) << bold[k];
    }
  }
  // The workflow's column line gives the range 0 to 5.
  const auto workflowBold = std::find_if(types[1].body.begin(), types[1].body.end(), [](const auto& l) {
    return startsWith(l, "**") && l.find("col") != std::string::npos;
  });
  ASSERT_NE(workflowBold, types[1].body.end());
  // Exactly 0 and then 5 must be found, so that line may contain no other integer.
  EXPECT_EQ(numbersIn(*workflowBold), (std::vector<long>{0, 5}));
}

// The examples without `meta` and `cards`, member for member as the document format defines them.
json expectedExample(const std::string& type) {
  // Any type not matched above gets the lifecycle document. json equality ignores member order in
  // objects, so only names and values matter.
  if (type == "architecture")
    return json::parse(R"({
      "schema_version": 1, "diagram_type": "architecture",
      "components": [
        {"id": "users", "type": "external", "label": "Users", "pos": [40, 300], "size": [120, 60]},
        {"id": "api", "type": "backend", "label": "API Server", "pos": [460, 300], "size": [130, 60]},
        {"id": "db", "type": "database", "label": "PostgreSQL", "pos": [680, 300], "size": [130, 60]}],
      "boundaries": [{"kind": "region", "label": "AWS Region", "wraps": ["api", "db"]}],
      "connections": [
        {"from": "users", "to": "api", "label": "HTTPS", "variant": "emphasis"},
        {"from": "api", "to": "db", "label": "SQL"}]})");
  if (type == "workflow")
    return json::parse(R"({
      "schema_version": 1, "diagram_type": "workflow",
      "lanes": [{"id": "dev", "label": "Developer"}, {"id": "ci", "label": "CI"}],
      "phases": [{"id": "phase1", "label": "Build", "fromCol": 0, "toCol": 1}],
      "nodes": [
        {"id": "pr", "lane": "dev", "col": 0, "type": "frontend", "label": "Open PR"},
        {"id": "build", "lane": "ci", "col": 1, "type": "backend", "label": "Build"}],
      "edges": [{"from": "pr", "to": "build", "label": "webhook", "fromSide": "bottom", "toSide": "top"}]})");
  if (type == "sequence")
    return json::parse(R"({
      "schema_version": 1, "diagram_type": "sequence",
      "participants": [{"id": "web", "type": "frontend", "label": "Web App"},
                       {"id": "api", "type": "backend", "label": "API"}],
      "messages": [
        {"from": "web", "to": "api", "y": 200, "label": "GET /data"},
        {"from": "api", "to": "web", "y": 290, "label": "200 JSON", "variant": "return"}]})");
  if (type == "dataflow")
    return json::parse(R"({
      "schema_version": 1, "diagram_type": "dataflow",
      "stages": [{"label": "Sources"}, {"label": "Ingest"}, {"label": "Store"}],
      "nodes": [
        {"id": "web", "type": "frontend", "label": "Web App", "stage": 0, "row": 0},
        {"id": "kafka", "type": "messagebus", "label": "Kafka", "stage": 1, "row": 0}],
      "flows": [{"from": "web", "to": "kafka", "label": "events"}]})");
  return json::parse(R"({
      "schema_version": 1, "diagram_type": "lifecycle",
      "lanes": [{"id": "main", "label": "Lifecycle"}, {"id": "terminal", "label": "Terminal"}],
      "states": [
        {"id": "queued", "type": "start", "label": "Queued", "lane": "main", "col": 0, "step": "01"},
        {"id": "running", "type": "active", "label": "Running", "lane": "main", "col": 2, "step": "02"},
        {"id": "done", "type": "success", "label": "Done", "lane": "terminal", "col": 2}],
      "transitions": [
        {"from": "queued", "to": "running", "variant": "emphasis"},
        {"from": "running", "to": "done", "label": "success"}]})");
}

// Each example must have an integer schema_version. Its meta holds a title, plus a subtitle only
// for architecture. Its cards array holds one three-member card with a cyan dot for architecture
// and is empty for every other type. With meta and cards removed, the rest must equal
// expectedExample exactly.
TEST(GenerationInstructions, ExamplesAreTheDefinedDocuments) {
  const auto blocks = jsonBlocks(textLines());
  ASSERT_EQ(blocks.size(), kTypes.size());
  for (size_t i = 0; i < kTypes.size(); ++i) {
    const auto& type = kTypes[i];
    SCOPED_TRACE(type);
    json doc;
    // An ASSERT failure returns from the whole test, so the types after a broken example are not
    // checked.
    ASSERT_NO_THROW(doc = json::parse(blocks[i].body));
    ASSERT_TRUE(doc.is_object());
    ASSERT_TRUE(doc.at("schema_version").is_number_integer());

    const json meta = doc.at("meta");
    ASSERT_TRUE(meta.is_object());
    EXPECT_EQ(meta.size(), type == "architecture" ? 2u : 1u);
    EXPECT_TRUE(meta.at("title").is_string() && !meta.at("title").get<std::string>().empty());
    if (type == "architecture") {
      EXPECT_TRUE(meta.at("subtitle").is_string() && !meta.at("subtitle").get<std::string>().empty());
    }

    const json cards = doc.at("cards");
    ASSERT_TRUE(cards.is_array());
    if (type == "architecture") {
      ASSERT_EQ(cards.size(), 1u);
      const json& card = cards[0];
      EXPECT_EQ(card.size(), 3u);
      EXPECT_EQ(card.at("dot"), "cyan");
      EXPECT_TRUE(card.at("title").is_string());
      ASSERT_TRUE(card.at("items").is_array());
      EXPECT_EQ(card.at("items").size(), 2u);
      for (const auto& item : card.at("items")) EXPECT_TRUE(item.is_string());
    } else {
      EXPECT_TRUE(cards.empty());
    }

    // The copy leaves doc intact; erasing a key from a json object removes that member.
    json rest = doc;
    rest.erase("meta");
    rest.erase("cards");
    // On failure the remainder is printed with two-space indentation for reading.
    EXPECT_EQ(rest, expectedExample(type)) << rest.dump(2);
  }
}

// Other suites (the renderer bridge, end-to-end runs) read the examples from these files.
TEST(GenerationInstructions, FixtureFilesAreByteIdenticalToTheExamples) {
  const auto blocks = jsonBlocks(textLines());
  ASSERT_EQ(blocks.size(), kTypes.size());
  for (size_t i = 0; i < kTypes.size(); ++i) {
    const auto path = sourceDir() / "tests" / "fixtures" / "examples" / (kTypes[i] + ".json");
    // Binary mode keeps the file's bytes as they are, line ends included.
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::ostringstream content;
    content << in.rdbuf();
    // Block bodies end every line with a line feed, so each fixture must end with one and contain
    // no carriage returns.
    EXPECT_EQ(content.str(), blocks[i].body) << path;
  }
}

// The layout section has one bullet per type, in kTypes order, each starting with the type id.
// Each bullet must contain its listed numbers somewhere; other numbers are allowed.
TEST(GenerationInstructions, LayoutRulesCarryTheirNumbers) {
  const auto sections = sectionsAt(textLines(), "## ");
  const auto* s = findSection(sections, "布局规则");
  ASSERT_NE(s, nullptr);
  const auto bs = bullets(*s);
  ASSERT_EQ(bs.size(), kTypes.size());
  const std::vector<std::vector<long>> numbers = {
      {220, 120, 200},
      {0, 5, 88, 220, 300, 430, 500, 625},
      {160, 760, 28, 8},
      {0, 4},
      {},
  };
  for (size_t i = 0; i < kTypes.size(); ++i) {
    SCOPED_TRACE(bs[i]);
    EXPECT_TRUE(startsWith(bs[i], "- " + kTypes[i]));
    const auto found = numbersIn(bs[i]);
    for (long n : numbers[i]) EXPECT_TRUE(contains(found, n)) << n;
  }
  // The column positions are listed in column order.
  const auto wf = numbersIn(bs[1]);
  const auto at88 = std::find(wf.begin(), wf.end(), 88);
  // If 88 is missing, at88 equals end and the distance is 0, so this assertion fails before the
  // six-number slice is built.
  ASSERT_GE(std::distance(at88, wf.end()), 6);
  // In the workflow bullet, the six numbers from the first 88 onward must be exactly the listed
  // positions, in this order.
  EXPECT_EQ(std::vector<long>(at88, at88 + 6),
            (std::vector<long>{88, 220, 300, 430, 500, 625}));
  // The lifecycle bullet must name both lane ids, quotes included.
  EXPECT_NE(bs[4].find("\"main\""), std::string::npos);
  EXPECT_NE(bs[4].find("\"terminal\""), std::string::npos);
}

// Exactly four bullets are required. The first names labelDy with -40 and 40, the second labelDx
// with -60 and 60, the third carries 15, and the fourth mentions label. A minus sign counts only
// when no letter or digit precedes it.
TEST(GenerationInstructions, FourLabelRules) {
  const auto sections = sectionsAt(textLines(), "## ");
  const auto* s = findSection(sections, "标签位置规则");
  ASSERT_NE(s, nullptr);
  const auto bs = bullets(*s);
  ASSERT_EQ(bs.size(), 4u);
  EXPECT_NE(bs[0].find("labelDy"), std::string::npos);
  EXPECT_NE(bs[0].find("从左到右"), std::string::npos);
  EXPECT_TRUE(contains(numbersIn(bs[0]), -40) && contains(numbersIn(bs[0]), 40)) << bs[0];
  EXPECT_NE(bs[1].find("labelDx"), std::string::npos);
  EXPECT_NE(bs[1].find("从上到下"), std::string::npos);
  EXPECT_TRUE(contains(numbersIn(bs[1]), -60) && contains(numbersIn(bs[1]), 60)) << bs[1];
  EXPECT_TRUE(contains(numbersIn(bs[2]), 15)) << bs[2];
  EXPECT_NE(bs[2].find("英文"), std::string::npos);
  EXPECT_NE(bs[3].find("label"), std::string::npos);
}

// The leading pipe is skipped, each later pipe closes a cell trimmed of spaces, and text after the
// last pipe is dropped. For example, "| a | b |" gives {"a", "b"}, and the separator row gives
// cells of dashes.
std::vector<std::string> tableCells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '|') {
      const auto b = cell.find_first_not_of(' ');
      const auto e = cell.find_last_not_of(' ');
      cells.push_back(b == std::string::npos ? "" : cell.substr(b, e - b + 1));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

TEST(GenerationInstructions, SideTableGivesFourDirections) {
  const auto sections = sectionsAt(textLines(), "## ");
  const auto* s = findSection(sections, "连线方向");
  ASSERT_NE(s, nullptr);
  std::vector<std::vector<std::string>> rows;
  for (const auto& l : s->body)
    if (startsWith(l, "|")) rows.push_back(tableCells(l));
  // The separator row at index 1 is skipped below, and the header's first cell is not checked.
  ASSERT_EQ(rows.size(), 6u) << "header, separator and four rows";
  ASSERT_EQ(rows[0].size(), 3u);
  EXPECT_EQ(rows[0][1], "fromSide");
  EXPECT_EQ(rows[0][2], "toSide");
  const std::vector<std::vector<std::string>> expected = {
      {"从左到右", "\"right\"", "\"left\""},
      {"从右到左", "\"left\"", "\"right\""},
      {"从上到下", "\"bottom\"", "\"top\""},
      {"从下到上", "\"top\"", "\"bottom\""},
  };
  // The four direction rows are compared cell for cell, quotes included, in this order.
  EXPECT_EQ(std::vector<std::vector<std::string>>(rows.begin() + 2, rows.end()), expected);
}

// What a model must do with an attached image or file: take what it shows, invent nothing, and
// still answer with the document format; the component count gives way to the attachment.
TEST(GenerationInstructions, AttachmentRulesKeepTheFormatAndForbidInventing) {
  const auto sections = sectionsAt(textLines(), "## ");
  const auto* s = findSection(sections, "附件");
  ASSERT_NE(s, nullptr);
  const auto bs = bullets(*s);
  // The fourth bullet must carry both 6 and 10, the same pair the second output requirement
  // carries.
  ASSERT_EQ(bs.size(), 4u);
  EXPECT_NE(bs[0].find("图片"), std::string::npos);
  EXPECT_NE(bs[0].find("附件 文件名："), std::string::npos) << "the heading each text file part starts with";
  EXPECT_NE(bs[1].find("不要添加"), std::string::npos);
  EXPECT_NE(bs[1].find("不要猜测"), std::string::npos);
  EXPECT_NE(bs[2].find("JSON 文档"), std::string::npos);
  EXPECT_TRUE(contains(numbersIn(bs[3]), 6) && contains(numbersIn(bs[3]), 10)) << bs[3];
  EXPECT_NE(bs[3].find("编造"), std::string::npos);
}

// Four bullets: a fence with json and its backtick wording, a bullet with 6 and 10, one naming
// both labelDy and labelDx, and one mentioning JSON.
TEST(GenerationInstructions, FourOutputRequirements) {
  const auto sections = sectionsAt(textLines(), "## ");
  const auto* s = findSection(sections, "输出要求");
  ASSERT_NE(s, nullptr);
  const auto bs = bullets(*s);
  ASSERT_EQ(bs.size(), 4u);
  EXPECT_NE(bs[0].find("json"), std::string::npos);
  EXPECT_NE(bs[0].find("三个反引号"), std::string::npos);
  EXPECT_TRUE(contains(numbersIn(bs[1]), 6) && contains(numbersIn(bs[1]), 10)) << bs[1];
  EXPECT_NE(bs[2].find("labelDy"), std::string::npos);
  EXPECT_NE(bs[2].find("labelDx"), std::string::npos);
  EXPECT_NE(bs[3].find("JSON"), std::string::npos);
  // The requirements close the text.
  EXPECT_EQ(textLines().back(), bs.back());
}

}  // namespace
