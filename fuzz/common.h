#pragma once
// Helpers shared by the fuzz targets.
#include <algorithm>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/json.h"

namespace corvane::fuzz {

inline bool validUtf8(std::string_view s) { return sanitizeUtf8(s) == s; }

// The writer and nlohmann's copies recurse once per level; the service only writes trees it has
// checked against a depth limit, so the targets skip deeper ones instead of overflowing the stack.
inline int nestingDepth(std::string_view text) { return jsonNestingDepth(text); }

// A generic tree as the service reads documents: invalid UTF-8 as U+FFFD, discarded when malformed.
inline nlohmann::json readTree(std::string_view text) {
  return nlohmann::json::parse(sanitizeUtf8(text), nullptr, /*allow_exceptions=*/false);
}

// The tree as toJSON writes it: every number a double (a diagram document is read back that way).
inline nlohmann::json asDoubles(nlohmann::json v) {
  if (v.is_structured()) {
    for (auto& e : v) e = asDoubles(std::move(e));
  } else if (v.is_number()) {
    v = v.get<double>();
  }
  return v;
}

}  // namespace corvane::fuzz
