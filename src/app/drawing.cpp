#include "app/drawing.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/corvane.h"
#include "services/storage.h"
#include "support/json.h"
#include "support/log.h"
#include "support/text.h"

namespace corvane {
namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kJsonFence = "```json";

// ---- decoding a document for repair ----

// Far deeper nesting than any diagram document has (about five levels). Copying and writing a tree
// recurse once per level, and a worker thread's stack is small (512 KiB on macOS, where an
// unoptimised build runs out at about 800 levels): a reply nested thousands deep must not be able
// to end the process, so such a text counts as not decodable.
constexpr int kMaxDepth = 256;

bool nestedTooDeep(std::string_view js) { return jsonNestingDepth(js, kMaxDepth) > kMaxDepth; }

// UTF-8 of the noncharacter U+FDD0 + i (i < 32).
std::string noncharacter(int i) {
  unsigned cp = 0xFDD0 + i;
  return {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          static_cast<char>(0x80 | (cp & 0x3F))};
}

bool containsHexCaseless(std::string_view text, unsigned cp) {
  std::string want = {kHexLower[(cp >> 12) & 0xF], kHexLower[(cp >> 8) & 0xF], kHexLower[(cp >> 4) & 0xF],
                      kHexLower[cp & 0xF]};
  for (size_t i = 0; i + 4 <= text.size(); ++i) {
    bool match = true;
    for (size_t k = 0; k < 4 && match; ++k) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
      match = c == want[k];
    }
    if (match) return true;
  }
  return false;
}

struct Document {
  nlohmann::json tree;
  // Bytes that stand in the tree for the input's stray (non-UTF-8) bytes; empty when none.
  std::string stray;
};

// The text with every byte that is not valid UTF-8 replaced by `with`.
std::string replaceStrayBytes(std::string_view text, std::string_view with) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size();) {
    size_t len = utf8SequenceLength(p + i, text.size() - i);
    if (len == 0) {
      out.append(with);
      ++i;
    } else {
      out.append(text.data() + i, len);
      i += len;
    }
  }
  return out;
}

bool hasStrayBytes(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    size_t len = utf8SequenceLength(p + i, text.size() - i);
    if (len == 0) return true;
    i += len;
  }
  return false;
}

// Decodes `js` as a JSON object: members in byte order, the later of two equal names kept. A
// stray byte inside a string is kept apart from a real U+FFFD by a noncharacter that the text
// cannot hold (neither raw nor as an escape), so that the writer can put "\ufffd" in its place.
std::optional<Document> decodeObject(const std::string& js) {
  if (nestedTooDeep(js)) return std::nullopt;
  Document doc;
  std::string text;
  const std::string* input = &js;
  if (hasStrayBytes(js)) {
    for (int i = 0; i < 32 && doc.stray.empty(); ++i) {
      std::string m = noncharacter(i);
      if (js.find(m) == std::string::npos && !containsHexCaseless(js, 0xFDD0 + i)) doc.stray = m;
    }
    // Every stand-in in use (absurd): stray bytes then read as U+FFFD and are written as such.
    text = doc.stray.empty() ? sanitizeUtf8(js) : replaceStrayBytes(js, doc.stray);
    input = &text;
  }
  doc.tree = nlohmann::json::parse(*input, nullptr, /*allow_exceptions=*/false);
  if (doc.tree.is_discarded() || !doc.tree.is_object()) return std::nullopt;
  return doc;
}

std::string encode(const Document& doc) {
  std::string out = toJSON(doc.tree);
  if (doc.stray.empty()) return out;
  std::string fixed;
  fixed.reserve(out.size());
  for (size_t i = 0;;) {
    size_t at = out.find(doc.stray, i);
    fixed.append(out, i, at == std::string::npos ? std::string::npos : at - i);
    if (at == std::string::npos) break;
    fixed += "\\ufffd";
    i = at + doc.stray.size();
  }
  return fixed;
}

// The "connections" array of a decoded document, or null.
nlohmann::json* connections(Document& doc) {
  auto it = doc.tree.find("connections");
  return it != doc.tree.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

std::string extractJSON(std::string_view reply) {
  constexpr auto npos = std::string_view::npos;
  // 1. A block tagged json: whatever it holds is the answer.
  if (size_t open = reply.find(kJsonFence); open != npos) {
    size_t start = open + kJsonFence.size();
    if (size_t close = reply.find(kFence, start); close != npos)
      return std::string(trimSpace(reply.substr(start, close - start)));
  }
  // 2. The first fenced block of any kind, its tag line dropped, when it holds an object.
  if (size_t open = reply.find(kFence); open != npos) {
    std::string_view rest = reply.substr(open + kFence.size());
    if (size_t nl = rest.find('\n'); nl != npos) rest.remove_prefix(nl + 1);
    if (size_t close = rest.find(kFence); close != npos) {
      std::string_view body = trimSpace(rest.substr(0, close));
      if (body.starts_with('{')) return std::string(body);
    }
  }
  // 3. The outermost braces.
  size_t first = reply.find('{');
  size_t last = reply.rfind('}');
  if (first != npos && last != npos && last > first) return std::string(reply.substr(first, last - first + 1));
  return {};
}

std::string fixLabels(const std::string& js) {
  auto doc = decodeObject(js);
  if (!doc) return js;
  nlohmann::json* conns = connections(*doc);
  if (!conns) return js;
  for (auto& c : *conns) {
    if (!c.is_object() || !c.contains("label")) continue;
    auto side = c.find("fromSide");
    bool horizontal = side != c.end() && side->is_string() &&
                      (*side == "right" || *side == "left");
    if (horizontal) {
      if (!c.contains("labelDy")) c["labelDy"] = -50;
    } else if (!c.contains("labelDx")) {
      c["labelDx"] = -70;
    }
  }
  return encode(*doc);
}

std::string stripAllLabels(const std::string& js) {
  auto doc = decodeObject(js);
  if (!doc) return js;
  nlohmann::json* conns = connections(*doc);
  if (!conns) return js;
  for (auto& c : *conns) {
    if (!c.is_object()) continue;
    c.erase("label");
    c.erase("labelDy");
    c.erase("labelDx");
  }
  return encode(*doc);
}

namespace {

// The document as the repairs write it when they change nothing: to tell a repair that changed
// something from one that only wrote the same document again.
std::string reencoded(const std::string& js) {
  auto doc = decodeObject(js);
  return doc ? encode(*doc) : js;
}

}  // namespace

Drawing drawWithRetry(const CorvaneEngine* engine, Storage& storage, const Diagram& d, const std::string& js,
                      const KeepDrawing& keep) {
  if (!engine) return {};
  // The result goes onto the diagram as stored now: a rename or move made while the renderer ran
  // stays, and a diagram deleted meanwhile is not brought back.
  auto store = [&](std::string html, const std::string& used) {
    bool stored = keep ? keep(html, used) : storage.StoreDrawing(d.ID, html, used);
    return Drawing{std::move(html), used, stored};
  };

  auto first = engine->Render(d.Type, js);
  if (first) return store(std::move(*first), js);
  // A repair is tried only where it changes the document: the same document again would fail
  // again, each time after as long as the renderer's time limit.
  // (A repair that finds nothing to do gives the text back as it is, or written again.)
  const std::string same = reencoded(js);
  struct Repair {
    std::string doc;
    const char* success;
  };
  std::vector<Repair> repairs;
  for (Repair r : {Repair{fixLabels(js), "修正后渲染成功"}, Repair{stripAllLabels(js), "去标签后渲染成功"}})
    if (r.doc != js && r.doc != same) repairs.push_back(std::move(r));
  std::string lastError = first.error().message;
  if (!repairs.empty()) logLine("首次渲染失败: " + lastError + "，尝试修正标签...");
  for (const auto& r : repairs) {
    auto again = engine->Render(d.Type, r.doc);
    if (again) {
      logLine(r.success);
      return store(std::move(*again), r.doc);
    }
    lastError = again.error().message;
  }
  logLine("渲染彻底失败: " + lastError);
  return {};
}

}  // namespace corvane
