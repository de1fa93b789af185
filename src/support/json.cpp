/*
 * Writes JSON in the project's one output form and reads JSON leniently. appendJsonString and
 * appendJsonNumber make the string and number forms. JsonWriter joins them into documents, keeping
 * a stack of open containers to place commas and indentation, and value() and toJSON re-encode
 * parsed trees through it. utf8SequenceLength is the shared UTF-8 check: sanitizeUtf8 uses it
 * before parseJson hands text to nlohmann::json, and decodePlainString uses it on a fast path over
 * strings in the writer's own form. findMember and the member helpers read request bodies.
 */
#include "support/json.h"

#include "support/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace corvane {

// p[0] is read unconditionally, so n must be at least 1; later bytes are read only while below n.
size_t utf8SequenceLength(const unsigned char* p, size_t n) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  // Each lead byte sets the range of the byte after it. E0 needs A0 and up and F0 needs 90 and up,
  // ruling out overlong forms; ED stops at 9F, ruling out surrogates; F4 stops at 8F, staying at
  // or below U+10FFFF. C0, C1, F5 and above, and continuation bytes used as leads all give 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

namespace {


// What each byte needs: 0 goes out as it is; a letter is its two-character escape (\b, \n, \",
// ...); 'u' is a \u00xx escape; 'M' starts a multi-byte sequence that must be checked.
struct EscapeTable {
  char kind[256]{};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) kind[c] = 'u';
    kind[static_cast<int>('\b')] = 'b';
    kind[static_cast<int>('\f')] = 'f';
    kind[static_cast<int>('\n')] = 'n';
    kind[static_cast<int>('\r')] = 'r';
    kind[static_cast<int>('\t')] = 't';
    kind[static_cast<int>('"')] = '"';
    kind[static_cast<int>('\\')] = '\\';
    kind[static_cast<int>('<')] = kind[static_cast<int>('>')] = kind[static_cast<int>('&')] = 'u';
    for (int c = 0x80; c < 0x100; ++c) kind[c] = 'M';
  }
};
constexpr EscapeTable kEscape;

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const size_t old = out.size();
  // Written straight into the string: room for the worst case (every byte a six-byte escape),
  // of which only what was written is kept. Replies carry drawings of hundreds of kilobytes, and
  // appending piece by piece cost more than the escaping itself.
  out.resize_and_overwrite(old + 6 * n + 2, [&](char* buf, size_t) {
    char* o = buf + old;
    *o++ = '"';
    size_t i = 0;
    while (i < n) {
      const unsigned char c = p[i];
      const char k = kEscape.kind[c];
      if (k == 0) {
        *o++ = static_cast<char>(c);
        ++i;
      } else if (k == 'M') {
        size_t len = utf8SequenceLength(p + i, n - i);
        if (len == 0) {
          std::memcpy(o, "\\ufffd", 6);
          o += 6;
          ++i;
        } else if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
          std::memcpy(o, p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
          o += 6;
          i += 3;
        } else {
          std::memcpy(o, p + i, len);
          o += len;
          i += len;
        }
      } else if (k == 'u') {
        std::memcpy(o, "\\u00", 4);
        o[4] = kHexLower[c >> 4];
        o[5] = kHexLower[c & 0xF];
        o += 6;
        ++i;
      } else {
        o[0] = '\\';
        o[1] = k;
        o += 2;
        ++i;
      }
    }
    *o++ = '"';
    // The string keeps only this length; the unused worst-case room is dropped.
    return static_cast<size_t>(o - buf);
  });
}

void appendJsonNumber(std::string& out, double v) {
  if (!std::isfinite(v)) {  // JSON has no form for these
    out += "null";
    return;
  }
  char buf[64];
  // Scientific form with no precision gives the shortest digits that read back as v: 1234.5 gives
  // "1.2345e+03".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, end - buf);  // shortest round-trip digits: -d.ddde±XX
  size_t epos = sci.find('e');
  std::string_view mant = sci.substr(0, epos);
  int exp = 0;
  // from_chars does not take a leading '+', so it is stepped over; for 1234.5, exp is 3.
  std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  bool neg = mant.front() == '-';
  if (neg) mant.remove_prefix(1);
  std::string digits;
  // The decimal point is dropped, so "1.2345" becomes the digits "12345".
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  double a = std::fabs(v);
  if (neg) out.push_back('-');
  // Zero is outside the range but is still written plainly, and -0.0 comes out as "-0".
  if (a == 0 || (a >= 1e-6 && a < 1e21)) {
    if (exp >= 0) {
      size_t intLen = static_cast<size_t>(exp) + 1;
      // With exp 3 the integer part has 4 digits, so "12345" becomes "1234.5". 1e20 is "1" with
      // exp 20 and is padded to 21 digits.
      if (digits.size() <= intLen) {
        out += digits;
        out.append(intLen - digits.size(), '0');
      } else {
        out.append(digits, 0, intLen);
        out.push_back('.');
        out.append(digits, intLen);
      }
    } else {
      // 1.5e-6 has exp -6: "0.", five zeros, then "15", giving 0.0000015.
      out += "0.";
      out.append(static_cast<size_t>(-exp - 1), '0');
      out += digits;
    }
    return;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  // The exponent has no leading zeros: 1.5e-7 ends as "1.5e-7", and 1e21 as "1e+21".
  out += std::to_string(exp < 0 ? -exp : exp);
}

// ---- writer ----

void JsonWriter::beforeValue() {
  // A value that follows key() needs no separator of its own: the comma and indentation went out
  // before the key.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // A top-level value has no container to separate it from.
  if (stack_.empty()) return;
  Level& l = stack_.back();
  if (!l.empty) out_.push_back(',');
  l.empty = false;
  if (indent_) {
    out_.push_back('\n');
    // The depth counts the container being filled, so members of a top-level object get two
    // spaces.
    out_.append(stack_.size() * 2, ' ');
  }
}

void JsonWriter::beginContainer(char open) {
  beforeValue();
  out_.push_back(open);
  stack_.push_back({});
}

void JsonWriter::endContainer(char close) {
  // Needs an open container from a matching begin call. An empty container closes on the same line
  // as {} or []; otherwise the closer goes on its own line at the parent's depth.
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (indent_ && !empty) {
    out_.push_back('\n');
    out_.append(stack_.size() * 2, ' ');
  }
  out_.push_back(close);
}

JsonWriter& JsonWriter::beginObject() { beginContainer('{'); return *this; }
JsonWriter& JsonWriter::endObject() { endContainer('}'); return *this; }
JsonWriter& JsonWriter::beginArray() { beginContainer('['); return *this; }
JsonWriter& JsonWriter::endArray() { endContainer(']'); return *this; }

JsonWriter& JsonWriter::key(std::string_view name) {
  // Names are checked and recorded only while checkKeyOrder() is on, and only inside a container.
  if (checkKeyOrder_ && !stack_.empty()) {
    Level& l = stack_.back();
    // std::string_view compares as unsigned bytes, the order of the reply forms.
    if (!l.empty && name <= std::string_view(l.lastKey) && keyOrderFault_.empty())
      keyOrderFault_ = "member \"" + std::string(name) + "\" after \"" + l.lastKey + "\"";
    // lastKey moves on even after a fault, so each name is compared with the one just before it; a
    // repeated name counts, since equal is not greater.
    l.lastKey.assign(name);
  }
  beforeValue();
  appendJsonString(out_, name);
  out_.push_back(':');
  if (indent_) out_.push_back(' ');
  // The next value call sees this flag and skips the separator that beforeValue already wrote
  // ahead of the key.
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view s) { beforeValue(); appendJsonString(out_, s); return *this; }
JsonWriter& JsonWriter::integer(int64_t v) { beforeValue(); out_ += std::to_string(v); return *this; }
JsonWriter& JsonWriter::number(double v) { beforeValue(); appendJsonNumber(out_, v); return *this; }
JsonWriter& JsonWriter::boolean(bool v) { beforeValue(); out_ += v ? "true" : "false"; return *this; }
JsonWriter& JsonWriter::null() { beforeValue(); out_ += "null"; return *this; }

JsonWriter& JsonWriter::instant(const Instant& t) {
  beforeValue();
  out_.push_back('"');
  t.appendRFC3339(out_);
  out_.push_back('"');
  return *this;
}

JsonWriter& JsonWriter::strings(const std::vector<std::string>& list) {
  beginArray();
  for (const auto& s : list) string(s);
  return endArray();
}

JsonWriter& JsonWriter::value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::object:  // std::map: members already in byte order, the later duplicate kept
      beginObject();
      for (const auto& [k, member] : v.items()) {
        key(k);
        value(member);
      }
      return endObject();
    case T::array:
      beginArray();
      for (const auto& e : v) value(e);
      return endArray();
    case T::string: return string(v.get_ref<const std::string&>());
    case T::boolean: return boolean(v.get<bool>());
    case T::number_integer: return integer(v.get<int64_t>());
    case T::number_unsigned: {
      auto u = v.get<uint64_t>();
      // A value above INT64_MAX goes out as its nearest double, in the float form.
      return u <= static_cast<uint64_t>(INT64_MAX) ? integer(static_cast<int64_t>(u))
                                                    : number(static_cast<double>(u));
    }
    case T::number_float: return number(v.get<double>());
    // Null and any other type, such as binary, are written as null.
    default: return null();
  }
}

namespace {
// Documents read back as a decoder into plain values would see them: every number a double.
void numbersToDouble(nlohmann::json& v) {
  if (v.is_structured()) {
    for (auto& e : v) numbersToDouble(e);
  } else if (v.is_number_integer()) {
    // Unsigned is checked first because an unsigned value also counts as an integer, and
    // get<int64_t> could not hold values above INT64_MAX.
    v = v.is_number_unsigned() ? static_cast<double>(v.get<uint64_t>()) : static_cast<double>(v.get<int64_t>());
  }
}
}  // namespace

std::string toJSON(const nlohmann::json& v) {
  // The tree is copied, so the caller's integers are left as they are. 12345678901234567 is
  // written as 12345678901234568, its nearest double.
  nlohmann::json copy = v;
  numbersToDouble(copy);
  std::string out;
  JsonWriter(out).value(copy);
  return out;
}

// ---- reading ----

std::string sanitizeUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    size_t start = i;
    while (i < n && p[i] < 0x80) ++i;
    // Each ASCII run is copied with one append.
    out.append(text.data() + start, i - start);
    if (i >= n) break;
    size_t len = utf8SequenceLength(p + i, n - i);
    if (len == 0) {
      // EF BF BD is U+FFFD in UTF-8.
      out += "\xEF\xBF\xBD";
      // Only one byte is replaced and skipped, so a sequence cut off after E2 80 becomes two
      // replacement characters.
      ++i;
    } else {
      out.append(text.data() + i, len);
      i += len;
    }
  }
  return out;
}

namespace {
// Bytes that stand for themselves inside a JSON string: printable ASCII but " and backslash.
struct PlainInString {
  bool plain[256]{};
  constexpr PlainInString() {
    // Bytes 0x80 and up stay false, because the decoder checks them as UTF-8 sequences. Control
    // bytes below 0x20 stay false too, so they end a run and then fail.
    for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
    plain[static_cast<int>('"')] = plain[static_cast<int>('\\')] = false;
  }
};
constexpr PlainInString kPlainInString;

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at p[0..3], or -1.
int32_t hex4(const unsigned char* p) {
  // Reads exactly four bytes; each caller checks first that they lie inside the text.
  int32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    int h = hexValue(p[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Expects a code point below 0x110000 and writes 1 to 4 bytes according to the UTF-8 ranges.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

bool decodePlainString(std::string_view text, size_t& pos, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  if (pos >= n || p[pos] != '"') return false;
  // Decoded into a buffer that is reused, then copied once at its exact length: a drawing of
  // 100 KB must not keep the capacity of its escaped form.
  thread_local std::string scratch;
  scratch.clear();
  size_t i = pos + 1;
  for (;;) {
    size_t start = i;
    for (;;) {  // a run of bytes that stand for themselves, valid multi-byte characters included
      while (i < n && kPlainInString.plain[p[i]]) ++i;
      // The run stops at the end or at a byte below 0x80 that is not plain (quotation mark,
      // backslash or control). A valid multi-byte character joins the run.
      if (i >= n || p[i] < 0x80) break;
      size_t len = utf8SequenceLength(p + i, n - i);
      // Invalid UTF-8 leaves the fast path.
      if (len == 0) return false;
      i += len;
    }
    scratch.append(text.data() + start, i - start);
    // Reaching the end here means the closing quotation mark is missing.
    if (i >= n) return false;
    if (p[i] == '"') break;
    if (p[i] != '\\' || i + 1 >= n) return false;  // a raw control character, or a cut escape
    switch (p[i + 1]) {
      case '"': scratch.push_back('"'); break;
      case '\\': scratch.push_back('\\'); break;
      case '/': scratch.push_back('/'); break;
      case 'b': scratch.push_back('\b'); break;
      case 'f': scratch.push_back('\f'); break;
      case 'n': scratch.push_back('\n'); break;
      case 'r': scratch.push_back('\r'); break;
      case 't': scratch.push_back('\t'); break;
      case 'u': {
        if (i + 6 > n) return false;
        int32_t cp = hex4(p + i + 2);
        if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {  // must be followed by its low half
          if (i + 12 > n || p[i + 6] != '\\' || p[i + 7] != 'u') return false;
          int32_t lo = hex4(p + i + 8);
          if (lo < 0xDC00 || lo > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          // Together with the += 6 below, this skips both escapes, twelve bytes in all.
          i += 6;
        }
        appendUtf8(scratch, static_cast<uint32_t>(cp));
        i += 6;
        // continue skips the shared += 2 that the two-character escapes use.
        continue;
      }
      default:
        return false;
    }
    i += 2;
  }
  // out is assigned only here, so every failing return leaves it untouched.
  out.assign(scratch);
  // pos ends one past the closing quotation mark.
  pos = i + 1;
  return true;
}

int jsonNestingDepth(std::string_view text, int limit) {
  // A lexical scan that does no validation: ["a[",{}] gives 2, because the bracket inside the
  // string is skipped.
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      // The byte after a backslash is passed over, so \" does not end the string.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // Returns as soon as the depth passes limit, giving limit + 1.
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

Result<nlohmann::ordered_json> parseJson(std::string_view text) {
  // Invalid bytes become U+FFFD first, so a stray byte does not make the whole parse fail.
  std::string clean = sanitizeUtf8(text);
  // With exceptions off, a failure gives a discarded value instead of a throw, which becomes the
  // Error below.
  auto v = nlohmann::ordered_json::parse(clean, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return fail("invalid JSON");
  return v;
}

namespace {
bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    // Only A–Z fold; bytes above 0x7F must match exactly.
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}
}  // namespace

const nlohmann::ordered_json* findMember(const nlohmann::ordered_json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  const nlohmann::ordered_json* found = nullptr;
  // The loop does not stop at a match, so the last matching member wins: in {"Name":1,"name":2}, a
  // look-up of "NAME" finds 2.
  for (const auto& [k, v] : obj.items())
    if (k == name || equalFoldASCII(k, name)) found = &v;
  return found;
}

std::string memberString(const nlohmann::ordered_json& obj, std::string_view name) {
  const auto* m = findMember(obj, name);
  // A missing member, null or any non-string gives an empty string; a string is returned as a
  // copy.
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

std::optional<int64_t> memberInteger(const nlohmann::ordered_json& obj, std::string_view name) {
  const auto* m = findMember(obj, name);
  if (!m) return std::nullopt;
  // Unsigned comes first because such a value also counts as an integer, and one above INT64_MAX
  // must give nullopt.
  if (m->is_number_unsigned()) {
    auto u = m->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  // A float such as 3.0 is not an integer here and gives nullopt.
  if (m->is_number_integer()) return m->get<int64_t>();
  return std::nullopt;
}

std::optional<double> memberNumber(const nlohmann::ordered_json& obj, std::string_view name) {
  const auto* m = findMember(obj, name);
  if (!m || !m->is_number()) return std::nullopt;
  // Integers are converted to double, so very large ones can lose digits.
  return m->get<double>();
}

}  // namespace corvane
