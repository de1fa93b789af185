#pragma once
// The one JSON writer of the project, and the lenient reading helpers.
//
// Writer rules (replies, record files, re-encoded documents alike): quotation mark and backslash
// escaped; \b \f \n \r \t; other controls as \u00xx; <, >, & as \u003c \u003e \u0026; U+2028 and
// U+2029 escaped; each byte that is not valid UTF-8 as \ufffd. Floats: shortest round-trip decimal,
// plain notation for 1e-6 <= |x| < 1e21, otherwise exponent with sign and no leading zeros.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error.h"
#include "support/instant.h"

namespace corvane {

void appendJsonString(std::string& out, std::string_view s);
void appendJsonNumber(std::string& out, double v);

// Streaming writer. Compact by default; indented mode puts every member and element on its own
// line with two spaces per level, ": " after names, and [] / {} for empty containers.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, bool indent = false) : out_(out), indent_(indent) {}

  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view s);
  JsonWriter& integer(int64_t v);
  JsonWriter& number(double v);
  JsonWriter& boolean(bool v);
  JsonWriter& null();
  JsonWriter& instant(const Instant& t);
  JsonWriter& strings(const std::vector<std::string>& list);
  // A generic tree: members sorted by bytes at every depth, every number written as a double.
  JsonWriter& value(const nlohmann::json& v);

  // For tests of forms whose members must come in byte order: from now on, a member name that is
  // not greater than the one before it in the same object is noted (the first such, as text).
  // The output is written as without the check.
  JsonWriter& checkKeyOrder() { checkKeyOrder_ = true; return *this; }
  const std::string& keyOrderFault() const { return keyOrderFault_; }

 private:
  void beforeValue();
  void beginContainer(char open);
  void endContainer(char close);
  std::string& out_;
  bool indent_;
  struct Level {
    bool empty = true;
    std::string lastKey;  // only while checking the key order
  };
  std::vector<Level> stack_;
  bool afterKey_ = false;
  bool checkKeyOrder_ = false;
  std::string keyOrderFault_;
};

// Compact, sorted re-encoding of a generic tree.
std::string toJSON(const nlohmann::json& v);

// Replaces each byte that is not part of valid UTF-8 with U+FFFD, so a stray byte inside a string
// does not make the whole text unreadable.
std::string sanitizeUtf8(std::string_view text);

// Decodes the JSON string that starts at text[pos] (its opening quotation mark) into `out` and
// moves `pos` past its closing one. Only for text in the plain form the writer makes: it gives
// false, leaving `pos` and `out` unspecified, for invalid UTF-8, a raw control character, an
// unknown escape or an unpaired surrogate, which a caller then reads the general way.
bool decodePlainString(std::string_view text, size_t& pos, std::string& out);

// Length of the valid UTF-8 sequence starting at p (1..4, at most n), or 0 when the byte starts
// none. Surrogates, overlong forms and code points above U+10FFFF are not valid.
size_t utf8SequenceLength(const unsigned char* p, size_t n);

// Deepest nesting of arrays and objects in a JSON text (brackets inside strings not counted).
// Stops early, giving a figure above `limit`, once the nesting goes deeper than `limit`.
int jsonNestingDepth(std::string_view text, int limit = 1 << 30);

// Parses one JSON value (invalid UTF-8 read as U+FFFD), keeping member order. Fails on malformed
// text, trailing text, or numbers out of range.
Result<nlohmann::ordered_json> parseJson(std::string_view text);

// Lenient member look-up: of all members whose name equals `name` exactly or without regard to
// ASCII letter case, the last one in document order (as a member-by-member decoder would leave it).
// Null when the value is not an object or no member matches.
const nlohmann::ordered_json* findMember(const nlohmann::ordered_json& obj, std::string_view name);

// Request-body reading: a member that is missing, null or of another type reads as empty.
std::string memberString(const nlohmann::ordered_json& obj, std::string_view name);
// An integer only when written without fraction or exponent and within 64 bits; else nullopt.
std::optional<int64_t> memberInteger(const nlohmann::ordered_json& obj, std::string_view name);
std::optional<double> memberNumber(const nlohmann::ordered_json& obj, std::string_view name);

}  // namespace corvane
