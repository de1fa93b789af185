/*
 * Converts between Instant and RFC 3339 text with integer civil-date arithmetic; the C library is
 * used only for the local offset in now(). appendRFC3339 shifts the moment by its offset and
 * splits it into a date and a time of day. parseRFC3339 checks the fixed layout field by field,
 * then folds date, time and offset back into UTC seconds. It keeps the offset, so the instant
 * writes back in the zone it was read in.
 */
#include "support/instant.h"

#include <charconv>
#include <chrono>
#include <ctime>

namespace corvane {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Howard Hinnant's algorithms).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so the leap day falls last. Traced for 1970-01-01: year 1969, era
  // 4, year of era 369, day of year 306, day of era 135080, giving 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Rounds toward negative infinity: floorDiv(-7, 2) is -4, where -7 / 2 is -3.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

void appendDigits(std::string& out, int64_t v, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  // Pads with zeros on the left up to width. A longer number is written whole, so year 12345 keeps
  // five digits.
  for (int n = static_cast<int>(end - buf); n < width; ++n) out.push_back('0');
  out.append(buf, end);
}

bool readDigits(std::string_view s, size_t pos, size_t n, int64_t& v) {
  // Fails rather than reading past the end, which lets the parser probe fields before it checks
  // the length.
  if (pos + n > s.size()) return false;
  v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

Instant Instant::now() {
  auto tp = std::chrono::system_clock::now();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  Instant t;
  // Floor division keeps nanos in 0..999'999'999 before 1970: an ns of -1 gives -1 second and
  // 999'999'999 nanos.
  t.unixSeconds = floorDiv(ns, 1'000'000'000);
  t.nanos = static_cast<int32_t>(ns - t.unixSeconds * 1'000'000'000);
  std::time_t secs = static_cast<std::time_t>(t.unixSeconds);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // tm_gmtoff is the local zone's offset east of UTC at that moment, daylight saving included.
  t.offsetSeconds = static_cast<int32_t>(tm.tm_gmtoff);
  return t;
}

void Instant::appendRFC3339(std::string& out) const {
  int64_t local = unixSeconds + offsetSeconds;
  int64_t days = floorDiv(local, 86400);
  // For unixSeconds 0 and offset +3600, local is 3600: day 0 and second 3600 of the day, written
  // as 1970-01-01T01:00:00+01:00.
  int64_t secOfDay = local - days * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  appendDigits(out, y, 4);
  out.push_back('-');
  appendDigits(out, m, 2);
  out.push_back('-');
  appendDigits(out, d, 2);
  out.push_back('T');
  appendDigits(out, secOfDay / 3600, 2);
  out.push_back(':');
  appendDigits(out, secOfDay / 60 % 60, 2);
  out.push_back(':');
  appendDigits(out, secOfDay % 60, 2);
  if (nanos != 0) {
    char frac[10];
    int32_t n = nanos;
    // All nine digits are written, leading zeros included, and trailing zeros are then trimmed.
    // 500'000'000 gives ".5" and 1'000 gives ".000001"; nanos is non-zero, so at least one digit
    // stays.
    for (int i = 8; i >= 0; --i, n /= 10) frac[i] = static_cast<char>('0' + n % 10);
    int len = 9;
    while (frac[len - 1] == '0') --len;
    out.push_back('.');
    out.append(frac, len);
  }
  if (offsetSeconds == 0) {
    out.push_back('Z');
  } else {
    int32_t off = offsetSeconds;
    out.push_back(off < 0 ? '-' : '+');
    if (off < 0) off = -off;
    appendDigits(out, off / 3600, 2);
    out.push_back(':');
    // Any part of the offset below a whole minute is left out of the text.
    appendDigits(out, off / 60 % 60, 2);
  }
}

std::string Instant::toRFC3339() const {
  std::string s;
  appendRFC3339(s);
  return s;
}

std::optional<Instant> Instant::parseRFC3339(std::string_view s) {
  int64_t y, mo, d, h, mi, se;
  if (!readDigits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !readDigits(s, 5, 2, mo) ||
      s[7] != '-' || !readDigits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') ||
      !readDigits(s, 11, 2, h) || s[13] != ':' || !readDigits(s, 14, 2, mi) || s[16] != ':' ||
      !readDigits(s, 17, 2, se))
    return std::nullopt;
  // February is listed with 29 days, and the leap test below rejects the 29th in other years. A
  // seconds field of 60 fails the range check.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 ||
      mi > 59 || se > 59)
    return std::nullopt;
  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    size_t digits = pos - start;
    if (digits == 0 || digits > 9) return std::nullopt;
    int64_t f;
    // This read cannot fail, because the scan above checked every digit.
    readDigits(s, start, digits, f);
    // Scales the fraction to nanoseconds: ".25" becomes 250'000'000.
    for (size_t i = digits; i < 9; ++i) f *= 10;
    nanos = static_cast<int32_t>(f);
  }
  int32_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int64_t oh, om;
    if (!readDigits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !readDigits(s, pos + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = static_cast<int32_t>((oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1));
    // A "+hh:mm" offset is six characters; anything after it fails the final length check.
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  Instant t;
  // The offset is subtracted: 1970-01-01T01:00:00+01:00 gives 3600 - 3600 = 0.
  t.unixSeconds = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                  h * 3600 + mi * 60 + se - offset;
  t.nanos = nanos;
  t.offsetSeconds = offset;
  return t;
}

}  // namespace corvane
