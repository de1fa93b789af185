#pragma once
// Exact and subtree path patterns, longest match wins; unclean paths are redirected.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The cleaned form of a request path: one leading "/", no "//", no "." or ".." segments, a
// trailing "/" kept. Equal to the input when it is already clean.
std::string cleanPath(std::string_view path);

template <class Handler>
class Router {
 public:
  // A pattern ending in "/" matches every path below it; otherwise only the path itself.
  void add(std::string pattern, Handler h) { routes_.push_back({std::move(pattern), std::move(h)}); }

  const Handler* match(std::string_view path) const {
    const Route* best = nullptr;
    for (const auto& r : routes_) {
      bool subtree = !r.pattern.empty() && r.pattern.back() == '/';
      bool hit = subtree ? path.starts_with(r.pattern) : path == r.pattern;
      if (hit && (!best || r.pattern.size() > best->pattern.size())) best = &r;
    }
    return best ? &best->handler : nullptr;
  }

 private:
  struct Route {
    std::string pattern;
    Handler handler;
  };
  std::vector<Route> routes_;
};

}  // namespace corvane
