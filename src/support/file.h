#pragma once
// Whole-file reading and writing, and the words of a failed file operation: one copy of each.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.h"

namespace corvane {

// "<op> <path>: <the system's text for err>", e.g. "open /x: No such file or directory".
std::string errnoText(std::string_view op, const std::string& path, int err);
// The whole content of a file.
Result<std::string> readWholeFile(const std::string& path);
// Creates `path` (never an existing file, never through a link) with exactly `mode` and writes
// `bytes` to it.
Status writeNewFile(const std::string& path, std::string_view bytes, mode_t mode);
// The directories in `root` whose names end in `suffix` ("<id>.versions"), as (id, path) pairs; an
// unreadable root gives none.
std::vector<std::pair<std::string, std::string>> dirsEndingIn(const std::string& root, std::string_view suffix);

}  // namespace corvane
