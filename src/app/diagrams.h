#pragma once
// Diagrams, their folders and their chat histories: what the user can do with them.
#include <memory>
#include <string>
#include <vector>

#include "models/types.h"
#include "services/storage.h"
#include "support/error.h"

namespace corvane {

class Diagrams {
 public:
  explicit Diagrams(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}

  // Every diagram as stored now, latest change first, shared rather than copied.
  std::vector<std::shared_ptr<const Diagram>> List() { return storage_->SnapshotDiagrams(); }
  // A new empty diagram; an empty name becomes "未命名" and an empty type "architecture".
  Diagram Create(std::string name, std::string type, const std::string& folder);
  std::shared_ptr<const Diagram> Find(const std::string& id) { return storage_->FindDiagram(id); }
  // Renames and moves (an empty name or folder leaves that one as it is); "not found" when the
  // diagram is gone, which is never brought back.
  Status Change(const std::string& id, const std::string& name, const std::string& folder);
  void Delete(const std::string& id) { storage_->DeleteDiagram(id); }
  std::vector<ChatMessage> History(const std::string& id) { return storage_->GetMessages(id); }
  std::vector<std::string> Folders() { return storage_->ListFolders(); }

 private:
  std::shared_ptr<Storage> storage_;
};

}  // namespace corvane
