#pragma once
// Earlier drawings of each diagram: every drawing a chat stores, or a restore brings back, is kept
// as a numbered version in <data>/<diagram id>.versions/<n>.json, one file per version, so adding
// one writes that version alone. Versions are read when asked for, never at start-up.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/error.h"
#include "support/instant.h"

namespace corvane {

struct Version {
  int64_t Number = 0;  // 1, 2, … per diagram, never reused
  Instant CreatedAt;
  int64_t Elements = 0;  // elements in the document, for the list
  std::string Request;   // the user's text that produced it
  std::string JSONContent;
  std::string HTMLContent;
};

class VersionStore {
 public:
  // At most this many versions are kept per diagram; the oldest go first.
  static constexpr int64_t kKept = 50;

  explicit VersionStore(std::string root) : root_(std::move(root)) {}

  // Adds the newest version of a diagram and gives it (with its number). With `diagramExists`, it
  // is asked under the same lock that RemoveAll takes, and "not found" is given when it says no: a
  // diagram deleted while its drawing was made gets no versions back after they were removed.
  // A caller that stores the drawing inside `diagramExists` orders drawing and version alike: the
  // drawing stored last is the newest version. With `replace` naming the newest version, that one
  // is written over (same number, new time) instead of a new one added.
  Result<Version> Add(const std::string& diagramID, const std::string& request, const std::string& json,
                      const std::string& html, const std::function<bool()>& diagramExists = {},
                      int64_t replace = 0);
  // The versions of a diagram, newest first, without their document and drawing.
  std::vector<Version> List(const std::string& diagramID);
  std::optional<Version> Get(const std::string& diagramID, int64_t number);
  // Removes every version of a diagram.
  void RemoveAll(const std::string& diagramID);
  // Removes the versions of every diagram whose file is gone (an older studio killed while it
  // deleted one removed the diagram first).
  void RemoveOrphans();

 private:
  std::string dir(const std::string& diagramID) const;
  // The version numbers on disk, ascending. With clearLeftovers (only while adding, under the
  // lock, when no other write can be under way here) a crash's temporary files are removed.
  std::vector<int64_t> numbers(const std::string& diagramID, bool clearLeftovers = false) const;

  std::string root_;
  std::mutex mu_;  // numbering and pruning of one add never interleave with another's
};

// The number of elements a diagram document holds (its components, nodes, participants or
// states); 0 when it cannot be read.
int64_t countElements(const std::string& json);

}  // namespace corvane
