#pragma once
// Route tables: one row per (method, path pattern), the first row that matches wins; and the
// cleaning of request paths (unclean ones are redirected before any route is looked up).
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// The cleaned form of a request path: one leading "/", no "//", no "." or ".." segments, a
// trailing "/" kept. Equal to the input when it is already clean.
std::string cleanPath(std::string_view path);

// The segments a pattern captured, by name, as views into the path.
class Params {
 public:
  std::string_view operator[](std::string_view name) const {
    for (const auto& [n, v] : values_)
      if (n == name) return v;
    return {};
  }
  void clear() { values_.clear(); }
  void set(std::string_view name, std::string_view value) { values_.emplace_back(name, value); }

 private:
  std::vector<std::pair<std::string_view, std::string_view>> values_;
};

// A pattern is a path whose segments are literal text, "{name}" (exactly one segment, which may
// be empty), or, last, "{name...}" (what is left: zero or more segments, captured with their
// slashes). Method "*" matches every method.
template <class Action>
struct Route {
  std::string_view method;
  std::string_view pattern;
  Action action;
};

// Whether `path` fits `pattern`; the captures go into `params`.
bool matchPattern(std::string_view pattern, std::string_view path, Params& params);

// The first row that matches, or null.
template <class Action>
const Route<Action>* findRoute(std::span<const Route<Action>> table, std::string_view method,
                               std::string_view path, Params& params) {
  for (const auto& row : table) {
    if (row.method != "*" && row.method != method) continue;
    params.clear();
    if (matchPattern(row.pattern, path, params)) return &row;
  }
  params.clear();
  return nullptr;
}

}  // namespace corvane
