#pragma once
// The properties the fuzz targets check. A broken one stops the fuzzer with the input saved, or,
// when the replay test runs a kept input, fails that test.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace corvane::fuzz {

// Called with a description of the broken property; must not return normally.
using FailureHandler = void (*)(const std::string& what);

[[noreturn]] inline void abortOnFailure(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

inline FailureHandler failureHandler = abortOnFailure;

// A readable excerpt of bytes for a failure message: printable ASCII as it is, the rest as \xNN.
inline std::string show(std::string_view s, size_t limit = 300) {
  std::string out;
  for (size_t i = 0; i < s.size() && i < limit; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (s.size() > limit) out += "...(" + std::to_string(s.size()) + " bytes)";
  return out;
}

inline void checkFailed(const char* expr, const char* file, int line, const std::string& detail) {
  failureHandler(std::string(file) + ":" + std::to_string(line) + ": " + expr + "\n  " + detail);
  std::abort();  // a handler that returned
}

}  // namespace corvane::fuzz

#define FUZZ_CHECK(cond, detail)                                                   \
  do {                                                                             \
    if (!(cond)) ::corvane::fuzz::checkFailed(#cond, __FILE__, __LINE__, (detail)); \
  } while (0)
