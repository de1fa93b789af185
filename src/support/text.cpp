#include "support/text.h"

namespace corvane {
namespace {

// Byte length of the white-space character (Unicode White_Space) that starts `s`, or 0.
size_t leadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  switch (b(0)) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
      return 1;
    case 0xC2:  // U+0085, U+00A0
      return b(1) == 0x85 || b(1) == 0xA0 ? 2 : 0;
    case 0xE1:  // U+1680
      return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;
    case 0xE2:
      if (b(1) == 0x80) {  // U+2000..U+200A, U+2028, U+2029, U+202F
        unsigned char c = b(2);
        return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;
      }
      return b(1) == 0x81 && b(2) == 0x9F ? 3 : 0;  // U+205F
    case 0xE3:  // U+3000
      return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

// Byte length of the white-space character that ends `s`, or 0. The multi-byte ones begin with a
// lead byte, which can never be the continuation of an earlier character, so matching the last
// two or three bytes decodes the last character.
size_t trailingSpace(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (leadingSpace(s.substr(s.size() - n)) == n) return n;
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (size_t n = leadingSpace(s)) s.remove_prefix(n);
  while (size_t n = trailingSpace(s)) s.remove_suffix(n);
  return s;
}

}  // namespace corvane
