#pragma once
// Edits the user makes by hand: a whole diagram document, drawn and stored like a chat's, and kept
// as a version named "手动编辑". A quick run of edits makes one version: an edit merges into the
// version the previous edit of the same diagram made, when that is still the newest version and
// was made or last merged into less than two seconds ago (so a steady run of edits, each within two
// seconds of the one before, stays one version). Chats and restores never merge with edits.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/types.h"
#include "services/corvane.h"
#include "services/storage.h"
#include "services/versions.h"

namespace corvane {

inline constexpr std::string_view kEditVersionName = "手动编辑";

struct EditResult {
  enum class Kind { Stored, NotFound, NoRenderer, Refused } kind = Kind::Stored;
  std::shared_ptr<const Diagram> diagram;  // as stored, when Stored
  std::string refusal;                     // the renderer's reason, when Refused
};

class Edits {
 public:
  Edits(std::shared_ptr<Storage> storage, std::shared_ptr<VersionStore> versions,
        std::shared_ptr<CorvaneEngine> engine)
      : storage_(std::move(storage)), versions_(std::move(versions)), engine_(std::move(engine)) {}

  // Draws `document` (JSON text) for diagram `id` and stores drawing and document; nothing is
  // stored unless the renderer draws it.
  EditResult Apply(const std::string& id, const std::string& document);

  // For tests, which cannot rely on timing: how close edits must follow to merge.
  void setMergeWindow(std::chrono::milliseconds window) {
    std::lock_guard lock(mu_);
    mergeWindow_ = window;
  }

 private:
  std::shared_ptr<Storage> storage_;
  std::shared_ptr<VersionStore> versions_;
  std::shared_ptr<CorvaneEngine> engine_;
  struct Last {
    int64_t number = 0;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex mu_;
  std::chrono::milliseconds mergeWindow_{2000};
  std::unordered_map<std::string, Last> last_;  // per diagram: the version its last edit made
};

// The one line in which the renderer says why it refused a document, from a failed render's text.
std::string refusalLine(std::string_view renderError);

// Whether the diagram's document has changed since the model last wrote one: true when the
// diagram holds a document and the newest assistant message of `history` holds none, or one that
// is neither that document nor what the render retry's repairs made of it.
bool editedSinceReply(const std::vector<ChatMessage>& history, const std::string& document);

// The user's text as sent to the model when the drawing was edited by hand since its last reply:
// the current document first, so the model revises what the user sees.
std::string withCurrentDocument(const std::string& text, const std::string& document);

}  // namespace corvane
