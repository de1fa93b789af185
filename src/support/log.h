#pragma once
// The process log: one line per message on standard error, "YYYY/MM/DD HH:MM:SS message".
#include <functional>
#include <string_view>

namespace corvane {

void logLine(std::string_view message);

// Tests capture log lines; pass an empty function to restore writing to standard error.
void setLogSink(std::function<void(std::string_view line)> sink);

}  // namespace corvane
