// The JSON writer, read back: a parsed tree written compactly or indented parses to an equal tree,
// the output keeps the writer's escaping rules, and the canonical form of toJSON is a fixed point
// (numbers written by the shortest round-trip rule read back to the same double).
#include <string>

#include "check.h"
#include "common.h"
#include "support/json.h"
#include "targets.h"

namespace corvane::fuzz {

namespace {

// The values the writer puts out: integers of 64 bits exactly, larger unsigned ones as doubles.
nlohmann::json writtenForm(nlohmann::json v) {
  if (v.is_structured()) {
    for (auto& e : v) e = writtenForm(std::move(e));
  } else if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)) {
    v = v.get<double>();
  }
  return v;
}

}  // namespace

void fuzzJsonWriter(std::string_view data) {
  if (nestingDepth(data) > 200) return;
  nlohmann::json tree = readTree(data);
  if (tree.is_discarded()) return;

  std::string compact;
  for (bool indent : {false, true}) {
    std::string out;
    JsonWriter(out, indent).value(tree);
    std::string ctx = "input \"" + show(data) + "\" written \"" + show(out) + "\"";
    FUZZ_CHECK(validUtf8(out), ctx);
    FUZZ_CHECK(out.find_first_of("<>&") == std::string::npos, ctx);
    FUZZ_CHECK(out.find("\xE2\x80\xA8") == std::string::npos && out.find("\xE2\x80\xA9") == std::string::npos, ctx);
    for (unsigned char c : out) {
      bool layout = indent && (c == '\n' || c == ' ');
      FUZZ_CHECK(c >= 0x20 || layout, ctx);
    }
    nlohmann::json back = nlohmann::json::parse(out, nullptr, false);
    FUZZ_CHECK(!back.is_discarded(), ctx);
    FUZZ_CHECK(back == writtenForm(tree), ctx + " read back as " + show(back.dump()));
    if (!indent) compact = out;
  }

  std::string canonical = toJSON(tree);
  nlohmann::json again = nlohmann::json::parse(canonical, nullptr, false);
  std::string ctx = "input \"" + show(data) + "\" canonical \"" + show(canonical) + "\"";
  FUZZ_CHECK(!again.is_discarded(), ctx);
  FUZZ_CHECK(again == asDoubles(tree), ctx);
  // Written again, the canonical form stays as it is. (From the second writing on: the reader
  // takes "-0" for the integer 0, so a negative zero loses its sign once, which changes no value.)
  std::string rewritten = toJSON(again);
  nlohmann::json third = nlohmann::json::parse(rewritten, nullptr, false);
  FUZZ_CHECK(toJSON(third) == rewritten, ctx + " rewritten \"" + show(rewritten) + "\"");
  // Integers are written exactly and doubles by the shortest round-trip rule, so the compact form
  // holds the same doubles as the tree: its canonical form is the same.
  std::string viaCompact = toJSON(nlohmann::json::parse(compact, nullptr, false));
  FUZZ_CHECK(viaCompact == rewritten, ctx + " via compact \"" + show(viaCompact) + "\"");
}

}  // namespace corvane::fuzz
