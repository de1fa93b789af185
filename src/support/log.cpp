/*
 * Prefixes each message with the local date and time, ends it with one line feed, and hands it
 * under one mutex to the sink that setLogSink installed, or else to standard error.
 */
#include "support/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace corvane {
namespace {
std::mutex logMu;
std::function<void(std::string_view)> logSink;
}  // namespace

void setLogSink(std::function<void(std::string_view line)> sink) {
  std::lock_guard lock(logMu);
  logSink = std::move(sink);
}

void logLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char prefix[32];
  std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = prefix;
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  // Formatting happens before locking, so only the delivery is serialized.
  std::lock_guard lock(logMu);
  if (logSink) {
    logSink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace corvane
