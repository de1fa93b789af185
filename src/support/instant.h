#pragma once
// A wall-clock instant with nanosecond resolution and the zone offset it was taken or written in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct Instant {
  int64_t unixSeconds = kZeroUnixSeconds;  // seconds since 1970-01-01T00:00:00Z
  int32_t nanos = 0;                       // 0..999'999'999
  int32_t offsetSeconds = 0;               // east of UTC

  // 0001-01-01T00:00:00Z, the value of a record field that was never set.
  static constexpr int64_t kZeroUnixSeconds = -62135596800;

  static Instant now();  // current time in the local zone
  bool isZero() const { return unixSeconds == kZeroUnixSeconds && nanos == 0; }

  // RFC 3339, fraction trimmed of trailing zeros, "Z" for a zero offset.
  std::string toRFC3339() const;
  void appendRFC3339(std::string& out) const;
  static std::optional<Instant> parseRFC3339(std::string_view text);

  // Order by the moment, whatever the offsets.
  friend bool operator<(const Instant& a, const Instant& b) {
    return a.unixSeconds != b.unixSeconds ? a.unixSeconds < b.unixSeconds : a.nanos < b.nanos;
  }
  friend bool operator==(const Instant& a, const Instant& b) = default;
};

}  // namespace corvane
