/*
 * Keeps each diagram's versions as numbered JSON files in its own directory under the root. Add
 * numbers a version one past the highest found on disk, or rewrites the newest, writes it through
 * writeFileAtomic and then prunes the oldest beyond kKept. List streams only the head of each file
 * through HeadReader, while Get parses a whole file. The mutex orders Add, RemoveAll and
 * RemoveOrphans against one another; List and Get read without it and skip any file that cannot be
 * opened or whose stored number disagrees with its name.
 */
#include "services/versions.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "services/storage.h"
#include "support/file.h"
#include "support/json.h"
#include "support/log.h"
#include "support/text.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// "<n>.json" with n a positive number; 0 for any other name (temporary files among them).
int64_t numberOf(std::string_view name) {
  // For example, "12.json" gives 12, while "0.json", "-3.json", "12a.json" and a number too large
  // for int64 all give 0.
  if (!name.ends_with(".json")) return 0;
  name.remove_suffix(5);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  return ec == std::errc() && end == name.data() + name.size() && n > 0 ? n : 0;
}

std::string encode(const Version& v) {
  // The list's members come first: a listing reads only the head of each file.
  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("number").integer(v.Number);
  w.key("created_at").instant(v.CreatedAt);
  w.key("elements").integer(v.Elements);
  w.key("request").string(v.Request);
  // HeadReader stops at this key, so a member it needs must be written before it.
  w.key("json_content").string(v.JSONContent);
  w.key("html_content").string(v.HTMLContent);
  w.endObject();
  return out;
}

// Reads the members of a version file up to, and without, its document: a SAX reader that stops
// there, so a listing never reads a drawing.
class HeadReader : public nlohmann::json::json_sax_t {
 public:
  explicit HeadReader(Version& v) : v_(v) {}
  // Returning false aborts the parse at the document, which ends a listing's read of the file.
  // Only members at depth 1 (the top-level object) set key_; a nested key clears it, so a nested
  // "number" is not taken.
  bool key(string_t& k) override {
    if (depth_ == 1 && (k == "json_content" || k == "html_content")) return false;
    key_ = depth_ == 1 ? k : "";
    return true;
  }
  bool number_integer(number_integer_t n) override { return take(n); }
  // The parser reports non-negative integers through this callback, so a written number normally
  // arrives here rather than through number_integer.
  bool number_unsigned(number_unsigned_t n) override { return take(static_cast<int64_t>(n)); }
  bool string(string_t& s) override {
    if (key_ == "request") v_.Request = s, seen_ |= 4;
    if (key_ == "created_at")
      if (auto t = Instant::parseRFC3339(s)) v_.CreatedAt = *t, seen_ |= 2;
    return true;
  }
  bool start_object(std::size_t) override { return ++depth_, true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_, true; }
  bool end_array() override { return --depth_, true; }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  // Bits 1, 2 and 4 mark number, created_at and request; elements is optional and stays 0 when
  // absent.
  bool complete() const { return (seen_ & 7) == 7; }

 private:
  bool take(int64_t n) {
    if (key_ == "number") v_.Number = n, seen_ |= 1;
    if (key_ == "elements") v_.Elements = n;
    return true;
  }
  Version& v_;
  int depth_ = 0;
  std::string key_;
  int seen_ = 0;
};

// Any missing member or member of the wrong type makes at() or get() throw; that is caught below
// and gives nullopt. Only elements may be absent, and then it reads as 0.
std::optional<Version> readWhole(const std::string& path) {
  auto text = readWholeFile(path);
  if (!text) return std::nullopt;
  auto v = parseJson(*text);
  if (!v || !v->is_object()) return std::nullopt;
  Version out;
  try {
    out.Number = v->at("number").get<int64_t>();
    auto t = Instant::parseRFC3339(v->at("created_at").get<std::string>());
    if (!t) return std::nullopt;
    out.CreatedAt = *t;
    out.Elements = v->value("elements", int64_t{0});
    out.Request = v->at("request").get<std::string>();
    out.JSONContent = v->at("json_content").get<std::string>();
    out.HTMLContent = v->at("html_content").get<std::string>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

int64_t countElements(const std::string& json) {
  auto v = parseJson(json);
  if (!v || !v->is_object()) return 0;
  // The first of these names present as an array wins: {"nodes":[a,b,c]} gives 3, and a
  // "components" member that is not an array is passed over.
  for (const char* list : {"components", "nodes", "participants", "states"}) {
    const auto* m = findMember(*v, list);
    if (m && m->is_array()) return static_cast<int64_t>(m->size());
  }
  return 0;
}

// The ".versions" suffix is what RemoveOrphans searches the root for.
std::string VersionStore::dir(const std::string& diagramID) const { return root_ + "/" + diagramID + ".versions"; }

std::vector<int64_t> VersionStore::numbers(const std::string& diagramID, bool clearLeftovers) const {
  std::vector<int64_t> out;
  std::error_code ec;
  // A missing directory sets ec, so the loop never runs and the result is empty; an error part way
  // through ends the loop with the numbers read so far.
  for (fs::directory_iterator it(dir(diagramID), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (int64_t n = numberOf(name)) {
      out.push_back(n);
    } else if (clearLeftovers && isLeftoverTemp(name)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
  // Directory order is unspecified, so the numbers are sorted before callers take back() as the
  // newest.
  std::sort(out.begin(), out.end());
  return out;
}

Result<Version> VersionStore::Add(const std::string& diagramID, const std::string& request,
                                  const std::string& json, const std::string& html,
                                  const std::function<bool()>& diagramExists, int64_t replace) {
  // The identifier becomes part of a path, so only a name that isPlainName accepts is used.
  if (!isPlainName(diagramID)) return fail("invalid identifier for a file name");
  std::lock_guard lock(mu_);
  if (diagramExists && !diagramExists()) return fail("not found");
  std::error_code ec;
  fs::create_directories(dir(diagramID), ec);
  if (ec) return fail(errnoText("mkdir", dir(diagramID), ec.value()));
  auto existing = numbers(diagramID, true);
  Version v;
  // Only the newest can be replaced: with {3,4,5} on disk, replace=5 rewrites 5, while replace=4
  // or replace=9 adds 6. An empty directory gives 1.
  bool replacing = replace > 0 && !existing.empty() && existing.back() == replace;
  v.Number = replacing ? replace : existing.empty() ? 1 : existing.back() + 1;
  v.CreatedAt = Instant::now();
  v.Elements = countElements(json);
  v.Request = request;
  v.JSONContent = json;
  v.HTMLContent = html;
  std::string path = dir(diagramID) + "/" + std::to_string(v.Number) + ".json";
  if (auto st = writeFileAtomic(path, encode(v)); !st) return fail(st.error());
  // The oldest go once the new one is safely written.
  if (!replacing) existing.push_back(v.Number);
  // With 50 on disk plus the new one, 51 entries leave i=0 alone to remove the oldest. A failed
  // removal is ignored, and that file is pruned by a later Add.
  for (size_t i = 0; i + kKept < existing.size(); ++i)
    fs::remove(dir(diagramID) + "/" + std::to_string(existing[i]) + ".json", ec);
  return v;
}

std::vector<Version> VersionStore::List(const std::string& diagramID) {
  std::vector<Version> out;
  if (!isPlainName(diagramID)) return out;
  auto list = numbers(diagramID);
  for (auto n = list.rbegin(); n != list.rend(); ++n) {
    // An Add's pruning may remove a file between numbers() and this open; the check below then
    // skips it.
    std::ifstream in(dir(diagramID) + "/" + std::to_string(*n) + ".json", std::ios::binary);
    if (!in) continue;
    Version v;
    HeadReader head(v);
    nlohmann::json::sax_parse(in, &head, nlohmann::json::input_format_t::json, false);
    // A file another program broke is left out rather than shown half read.
    if (head.complete() && v.Number == *n) out.push_back(std::move(v));
  }
  return out;
}

std::optional<Version> VersionStore::Get(const std::string& diagramID, int64_t number) {
  if (!isPlainName(diagramID) || number <= 0) return std::nullopt;
  auto v = readWhole(dir(diagramID) + "/" + std::to_string(number) + ".json");
  if (!v || v->Number != number) return std::nullopt;
  return v;
}

void VersionStore::RemoveAll(const std::string& diagramID) {
  // An empty identifier is refused, because it would name <root>/.versions itself.
  if (!isPlainName(diagramID) || diagramID.empty()) return;
  std::lock_guard lock(mu_);
  std::error_code ec;
  fs::remove_all(dir(diagramID), ec);
  if (ec) logLine("could not remove " + dir(diagramID) + ": " + ec.message());
}

void VersionStore::RemoveOrphans() {
  std::lock_guard lock(mu_);
  for (const auto& [id, path] : dirsEndingIn(root_, ".versions")) {
    std::error_code typeEc;
    // A directory is kept when its diagram file exists or when that cannot be decided, so an error
    // never removes versions.
    if (id.empty() || fs::exists(root_ + "/" + id + ".json", typeEc) || typeEc) continue;
    std::error_code removeEc;
    fs::remove_all(path, removeEc);
    if (removeEc) logLine("could not remove " + path + ": " + removeEc.message());
    else logLine("removed the versions of " + id + ", whose diagram is gone");
  }
}

}  // namespace corvane
