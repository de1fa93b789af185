/*
 * Diagrams passes the user's actions on diagrams to Storage, VersionStore and AttachmentStore. The
 * constructor clears versions left without a diagram and attachments no message names. Version and
 * attachment lookups first check that the diagram exists, so a deleted diagram reads as not found.
 * Restore stores the version's drawing, then adds it as a new version whose commit stores the
 * drawing again.
 */
#include "app/diagrams.h"

#include <set>

#include "app/error_texts.h"
#include "support/log.h"

namespace corvane {

Diagrams::Diagrams(std::shared_ptr<Storage> storage, std::shared_ptr<VersionStore> versions,
                   std::shared_ptr<AttachmentStore> attachments)
    : storage_(std::move(storage)), versions_(std::move(versions)), attachments_(std::move(attachments)) {
  versions_->RemoveOrphans();
  // For a diagram id, gives the set of attachment file names its stored messages refer to.
  attachments_->RemoveUnreferenced([&](const std::string& id) {
    std::set<std::string> files;
    for (const auto& m : storage_->GetMessages(id))
      for (const auto& a : m.Attachments) files.insert(a.File);
    return files;
  });
}

std::string Diagrams::AttachmentPath(const std::string& id, std::string_view file) {
  // An unknown diagram gives "" without asking the attachment store.
  if (!storage_->FindDiagram(id)) return "";
  return attachments_->PathOf(id, file);
}

Diagram Diagrams::Create(std::string name, std::string type, const std::string& folder) {
  if (name.empty()) name = "未命名";
  if (type.empty()) type = "architecture";
  return storage_->CreateDiagram(name, type, folder);
}

Status Diagrams::Change(const std::string& id, const std::string& name, const std::string& folder) {
  // Applied to the diagram as stored at this moment, so a drawing stored meanwhile stays.
  if (!storage_->ChangeDiagram(id, name, folder)) return fail(std::string(texts::kNotFound));
  return {};
}

void Diagrams::Delete(const std::string& id) {
  // Versions and attachments go before the diagram's files, so a crash part way leaves none
  // without it.
  storage_->DeleteDiagram(id, [&] {
    versions_->RemoveAll(id);
    attachments_->RemoveAll(id);
  });
}

Result<std::vector<Version>> Diagrams::Versions(const std::string& id) {
  if (!storage_->FindDiagram(id)) return fail(std::string(texts::kNotFound));
  return versions_->List(id);
}

Result<Version> Diagrams::GetVersion(const std::string& id, int64_t number) {
  if (!storage_->FindDiagram(id)) return fail(std::string(texts::kNotFound));
  auto v = versions_->Get(id, number);
  if (!v) return fail(std::string(texts::kVersionNotFound));
  return std::move(*v);
}

Result<std::shared_ptr<const Diagram>> Diagrams::Restore(const std::string& id, int64_t number) {
  // GetVersion already checks both the diagram and the version, so its "not found" or "version not
  // found" is passed on unchanged.
  auto v = GetVersion(id, number);
  if (!v) return fail(v.error());
  // The first store fails for a diagram deleted meanwhile, before any version is added.
  if (!storage_->StoreDrawing(id, v->HTMLContent, v->JSONContent)) return fail(std::string(texts::kNotFound));
  // Stored again with its version, under the versions' lock, as chats and edits store theirs.
  auto exists = [&] { return storage_->StoreDrawing(id, v->HTMLContent, v->JSONContent); };
  // A version that cannot be added is only logged: the drawing stays restored and the call still
  // succeeds.
  if (auto added = versions_->Add(id, v->Request, v->JSONContent, v->HTMLContent, exists); !added)
    logLine("versions: the restored drawing of " + id + " was not kept as a version: " + added.error().message);
  return storage_->FindDiagram(id);
}

}  // namespace corvane
