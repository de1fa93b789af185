/*
 * Encodes and decodes standard base64 with the +/ alphabet and '=' padding. Encoding packs each 3
 * bytes into 4 characters. Decoding works through a compile-time table that maps each byte to its
 * 6-bit value, with -1 for anything outside the alphabet.
 */
#include "support/base64.h"

#include <array>
#include <cstdint>

namespace corvane {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> kValues = [] {
  std::array<int8_t, 256> v{};
  v.fill(-1);
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return v;
}();

}  // namespace

void base64Append(std::string& out, std::string_view in) {
  // The output grows by exactly (n+2)/3*4 characters; 5 bytes give 8.
  out.reserve(out.size() + (in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  // One byte left gives two characters and "==" ("M" gives "TQ=="); two bytes give three and "="
  // ("Ma" gives "TWE=").
  if (size_t rest = in.size() - i; rest > 0) {
    uint32_t n = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  base64Append(out, bytes);
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  size_t pad = 0;
  // At most two '=' are stripped; a third is left in place and then fails the table lookup.
  while (pad < 2 && !text.empty() && text.back() == '=') {
    text.remove_suffix(1);
    ++pad;
  }
  // A length of 1 mod 4 cannot hold a whole byte. Padded input must fill a multiple of 4, while
  // unpadded input is accepted: "TQ" decodes to "M", but "TQ=" is refused.
  if (text.size() % 4 == 1 || (pad > 0 && (text.size() + pad) % 4 != 0)) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int8_t v = kValues[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Only the low 12 bits of acc are ever read, so older bits shifted out of the 32-bit word lose
    // nothing.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace corvane
