// The router's path cleaning: whatever the request path, the cleaned one is a fixed point with one
// leading "/", no empty, "." or ".." segment, the trailing "/" of a subtree kept, and a path that
// is already clean is left as it is (or every request would be redirected forever).
#include <string>
#include <vector>

#include "check.h"
#include "server/router.h"
#include "targets.h"

namespace corvane::fuzz {
namespace {

std::vector<std::string_view> segments(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool looksClean(std::string_view p) {
  if (!p.starts_with('/')) return false;
  auto segs = segments(p.substr(1));
  for (size_t i = 0; i < segs.size(); ++i) {
    bool last = i + 1 == segs.size();
    if (segs[i] == "." || segs[i] == "..") return false;
    if (segs[i].empty() && !last) return false;  // "//"
  }
  return true;
}

}  // namespace

void fuzzCleanPath(std::string_view data) {
  std::string out = cleanPath(data);
  std::string ctx = "input \"" + show(data) + "\" cleaned \"" + show(out) + "\"";
  FUZZ_CHECK(out.starts_with('/'), ctx);
  FUZZ_CHECK(out.find("//") == std::string::npos, ctx);
  FUZZ_CHECK(looksClean(out), ctx);
  FUZZ_CHECK(cleanPath(out) == out, ctx);
  if (looksClean(data)) FUZZ_CHECK(out == data, ctx);
  if (out != "/") {
    bool subtree = data.size() > 1 && data.back() == '/';
    FUZZ_CHECK(out.ends_with('/') == subtree, ctx);
  }
  // Cleaning only removes: every segment left was a segment of the input.
  size_t named = 0;
  for (auto seg : segments(data))
    if (!seg.empty() && seg != "." && seg != "..") ++named;
  size_t kept = 0;
  for (auto seg : segments(out))
    if (!seg.empty()) ++kept;
  FUZZ_CHECK(kept <= named, ctx);
}

}  // namespace corvane::fuzz
