#pragma once
// The fuzz targets. Each takes one input of any bytes and checks properties of the code under test
// on it; the libFuzzer entry (entry.cpp) and the replay test call the same functions.
#include <string_view>

namespace corvane::fuzz {

void fuzzExtract(std::string_view data);       // extractJSON, fixLabels, stripAllLabels
void fuzzStreamReader(std::string_view data);  // the Claude and OpenAI event-stream readers
void fuzzRequestBody(std::string_view data);   // readBody, parseJson, findMember, member*
void fuzzRecords(std::string_view data);       // readDiagram, readChatMessage, readModelConfig
void fuzzJsonWriter(std::string_view data);    // JsonWriter and toJSON, read back
void fuzzCleanPath(std::string_view data);     // the router's cleanPath

struct Target {
  const char* name;  // also the directory name under fuzz/corpus and fuzz/regressions
  void (*run)(std::string_view);
};

inline constexpr Target kTargets[] = {
    {"extract", fuzzExtract},          {"stream_reader", fuzzStreamReader},
    {"request_body", fuzzRequestBody}, {"records", fuzzRecords},
    {"json_writer", fuzzJsonWriter},   {"clean_path", fuzzCleanPath},
};

}  // namespace corvane::fuzz
