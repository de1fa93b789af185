// Taking the document out of a model's reply, and the two label repairs of the render retry. The
// repairs may only add the default offsets (fixLabels) or remove the label members (stripAllLabels)
// of the connections: every other member, string and number of the document must read back the
// same, and a text they cannot repair comes back unchanged.
#include <string>

#include "check.h"
#include "common.h"
#include "app/drawing.h"
#include "targets.h"

namespace corvane::fuzz {
namespace {

enum class Repair { Fix, Strip };

// What the repair should make of a decodable document.
nlohmann::json expected(nlohmann::json doc, Repair how) {
  auto conns = doc.find("connections");
  if (conns == doc.end() || !conns->is_array()) return doc;
  for (auto& c : *conns) {
    if (!c.is_object()) continue;
    if (how == Repair::Strip) {
      c.erase("label");
      c.erase("labelDy");
      c.erase("labelDx");
      continue;
    }
    if (!c.contains("label")) continue;
    auto side = c.find("fromSide");
    bool horizontal = side != c.end() && side->is_string() && (*side == "right" || *side == "left");
    if (horizontal && !c.contains("labelDy")) c["labelDy"] = -50;
    if (!horizontal && !c.contains("labelDx")) c["labelDx"] = -70;
  }
  return doc;
}

void checkRepair(const std::string& js, Repair how) {
  std::string out = how == Repair::Fix ? fixLabels(js) : stripAllLabels(js);
  std::string ctx = std::string(how == Repair::Fix ? "fixLabels" : "stripAllLabels") + " of \"" + show(js) +
                    "\" gave \"" + show(out) + "\"";
  if (out == js) return;  // not repairable, or nothing to change in a document already canonical
  // A changed text was decoded: it must be a shallow enough object with a connections array.
  FUZZ_CHECK(nestingDepth(js) <= 256, ctx);
  nlohmann::json in = readTree(js);
  FUZZ_CHECK(!in.is_discarded() && in.is_object(), ctx);
  FUZZ_CHECK(in.contains("connections") && in["connections"].is_array(), ctx);

  FUZZ_CHECK(validUtf8(out), ctx);
  FUZZ_CHECK(out.find_first_of("<>&") == std::string::npos, ctx);
  nlohmann::json got = nlohmann::json::parse(out, nullptr, false);
  FUZZ_CHECK(!got.is_discarded(), ctx);
  nlohmann::json want = asDoubles(expected(in, how));
  FUZZ_CHECK(got == want, ctx + "\n  expected " + show(toJSON(want)));
  // Repairing the repaired document changes nothing more.
  std::string twice = how == Repair::Fix ? fixLabels(out) : stripAllLabels(out);
  FUZZ_CHECK(nlohmann::json::parse(twice, nullptr, false) == got, ctx + " then \"" + show(twice) + "\"");
}

}  // namespace

void fuzzExtract(std::string_view data) {
  std::string js = extractJSON(data);
  std::string ctx = "reply \"" + show(data) + "\" extracted \"" + show(js) + "\"";
  // The document is a piece of the reply, never something made up.
  FUZZ_CHECK(js.empty() || data.find(js) != std::string_view::npos, ctx);
  // Without any fence, it is the text from the first "{" to the last "}".
  if (data.find("```") == std::string_view::npos) {
    size_t first = data.find('{'), last = data.rfind('}');
    if (first != std::string_view::npos && last != std::string_view::npos && last > first)
      FUZZ_CHECK(js == data.substr(first, last - first + 1), ctx);
    else
      FUZZ_CHECK(js.empty(), ctx);
  }
  if (nestingDepth(data) > 1000) return;  // the reference reading below would recurse too deep
  std::string whole(data);
  for (Repair how : {Repair::Fix, Repair::Strip}) {
    checkRepair(whole, how);
    if (!js.empty() && js != whole) checkRepair(js, how);
  }
}

}  // namespace corvane::fuzz
