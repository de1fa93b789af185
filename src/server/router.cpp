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

}  // namespace corvane
