#pragma once
// Small text helpers shared across the studio: one copy of each.
#include <string_view>

namespace corvane {

// `s` without its leading and trailing white space: ASCII's and the rest of Unicode's White_Space
// (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), in UTF-8.
// Bytes that are not valid UTF-8 are never white space.
std::string_view trimSpace(std::string_view s);

// Whether an identifier or a type can become one file name inside a directory: a "/" would reach
// another directory and a NUL byte would cut the path short at the system call.
inline bool isPlainName(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Hexadecimal digits by value.
inline constexpr char kHexLower[] = "0123456789abcdef";
inline constexpr char kHexUpper[] = "0123456789ABCDEF";

}  // namespace corvane
