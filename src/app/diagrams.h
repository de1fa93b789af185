#pragma once
// Diagrams, their folders and their chat histories: what the user can do with them.
#include <memory>
#include <string>
#include <vector>

#include "models/types.h"
#include "services/attachments.h"
#include "services/storage.h"
#include "services/versions.h"
#include "support/error.h"

namespace corvane {

class Diagrams {
 public:
  // The studio's start: versions whose diagram is gone are removed, and attachments that no
  // history names (a crash between an attachment and its message).
  Diagrams(std::shared_ptr<Storage> storage, std::shared_ptr<VersionStore> versions,
           std::shared_ptr<AttachmentStore> attachments);

  // Every diagram as stored now, latest change first, shared rather than copied.
  std::vector<std::shared_ptr<const Diagram>> List() { return storage_->SnapshotDiagrams(); }
  // A new empty diagram; an empty name becomes "未命名" and an empty type "architecture".
  Diagram Create(std::string name, std::string type, const std::string& folder);
  std::shared_ptr<const Diagram> Find(const std::string& id) { return storage_->FindDiagram(id); }
  // Renames and moves (an empty name or folder leaves that one as it is); "not found" when the
  // diagram is gone, which is never brought back.
  Status Change(const std::string& id, const std::string& name, const std::string& folder);
  // The path of one of the diagram's attachments, "" when there is no such diagram or name.
  std::string AttachmentPath(const std::string& id, std::string_view file);
  // The diagram goes with its history, its versions and its attachments; from the start of the call nothing more
  // is stored for it, and its file goes last.
  void Delete(const std::string& id);
  std::vector<ChatMessage> History(const std::string& id) { return storage_->GetMessages(id); }
  std::vector<std::string> Folders() { return storage_->ListFolders(); }

  // The earlier drawings of a diagram, newest first, without their drawings; "not found" when
  // there is no such diagram.
  Result<std::vector<Version>> Versions(const std::string& id);
  // One version with its drawing; "not found" or "version not found".
  Result<Version> GetVersion(const std::string& id, int64_t number);
  // Makes a version the diagram's drawing again and adds it as the newest version, so a restore
  // can itself be undone. Gives the diagram as now stored; nothing changes on an error.
  Result<std::shared_ptr<const Diagram>> Restore(const std::string& id, int64_t number);

 private:
  std::shared_ptr<Storage> storage_;
  std::shared_ptr<VersionStore> versions_;
  std::shared_ptr<AttachmentStore> attachments_;
};

}  // namespace corvane
