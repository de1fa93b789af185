// Reading request bodies: readBody gives the object the body holds or an empty one, every text in
// it is valid UTF-8, and the lenient member look-ups agree with each other and with the tree.
//
// Input: the first line is a member name to look up besides the endpoints' own; the rest is the body.
#include <string>

#include "check.h"
#include "common.h"
#include "server/server.h"
#include "support/json.h"
#include "targets.h"

namespace corvane::fuzz {
namespace {

using J = nlohmann::ordered_json;

bool sameIgnoringASCIICase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void checkLookups(const J& obj, std::string_view name, const std::string& ctx0) {
  std::string ctx = ctx0 + " member \"" + show(name) + "\"";
  const J* m = findMember(obj, name);
  // The last member whose name matches, the way a member-by-member decoder leaves the field.
  const J* last = nullptr;
  for (const auto& [k, v] : obj.items())
    if (sameIgnoringASCIICase(k, name)) last = &v;
  FUZZ_CHECK(m == last, ctx);

  std::string s = memberString(obj, name);
  FUZZ_CHECK(s == (m && m->is_string() ? m->get<std::string>() : std::string()), ctx);
  FUZZ_CHECK(validUtf8(s), ctx);

  auto n = memberNumber(obj, name);
  FUZZ_CHECK(n.has_value() == (m && m->is_number()), ctx);
  if (n) FUZZ_CHECK(*n == m->get<double>(), ctx);

  auto i = memberInteger(obj, name);
  bool wholeNumber = m && (m->is_number_integer() && !m->is_number_unsigned());
  bool smallUnsigned = m && m->is_number_unsigned() && m->get<uint64_t>() <= uint64_t(INT64_MAX);
  FUZZ_CHECK(i.has_value() == (wholeNumber || smallUnsigned), ctx);
  if (i && wholeNumber) FUZZ_CHECK(*i == m->get<int64_t>(), ctx);
  if (i && smallUnsigned) FUZZ_CHECK(uint64_t(*i) == m->get<uint64_t>(), ctx);
}

}  // namespace

void fuzzRequestBody(std::string_view data) {
  size_t nl = data.find('\n');
  std::string_view name = nl == std::string_view::npos ? std::string_view() : data.substr(0, std::min<size_t>(nl, 64));
  std::string text(nl == std::string_view::npos ? data : data.substr(nl + 1));
  std::string ctx = "body \"" + show(text) + "\"";

  J body = readBody(text);
  FUZZ_CHECK(body.is_object(), ctx);
  auto parsed = parseJson(text);
  if (parsed && parsed->is_object()) FUZZ_CHECK(body == *parsed, ctx);
  else FUZZ_CHECK(body.empty(), ctx);
  // Names and texts never carry a stray byte on into the records.
  for (const auto& [k, v] : body.items()) {
    FUZZ_CHECK(validUtf8(k), ctx);
    if (v.is_string()) FUZZ_CHECK(validUtf8(v.get_ref<const std::string&>()), ctx);
  }
  for (std::string_view member : {"name", "type", "folder", "api_key", "base_url", "temperature", "max_tokens"})
    checkLookups(body, member, ctx);
  checkLookups(body, name, ctx);
}

}  // namespace corvane::fuzz
