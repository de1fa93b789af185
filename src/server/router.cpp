#include "server/router.h"

#include <vector>

namespace corvane {

std::string cleanPath(std::string_view path) {
  // Resolve the segments: empty and "." segments vanish, ".." removes the one before it and
  // never climbs above the root.
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto seg : parts) {
    out.push_back('/');
    out.append(seg);
  }
  if (out.empty()) return "/";
  // A trailing slash names the subtree; keep it.
  if (path.size() > 1 && path.back() == '/') out.push_back('/');
  return out;
}

namespace {

// The next segment of a path or pattern that starts with "/" at `at`; `at` moves past it.
std::string_view nextSegment(std::string_view s, size_t& at) {
  size_t begin = at + 1;
  size_t end = s.find('/', begin);
  if (end == std::string_view::npos) end = s.size();
  at = end;
  return s.substr(begin, end - begin);
}

}  // namespace

bool matchPattern(std::string_view pattern, std::string_view path, Params& params) {
  if (!pattern.starts_with('/') || !path.starts_with('/')) return false;
  size_t p = 0, q = 0;
  while (p < pattern.size()) {
    std::string_view want = nextSegment(pattern, p);
    if (want.starts_with('{') && want.ends_with("...}")) {
      // The rest of the path, without the slash that joins it to what came before.
      params.set(want.substr(1, want.size() - 5), q < path.size() ? path.substr(q + 1) : std::string_view());
      return p == pattern.size();
    }
    if (q >= path.size()) return false;
    std::string_view got = nextSegment(path, q);
    if (want.starts_with('{') && want.ends_with('}')) {
      params.set(want.substr(1, want.size() - 2), got);
    } else if (want != got) {
      return false;
    }
  }
  return q == path.size();
}

}  // namespace corvane
