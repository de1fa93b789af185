#include "app/diagrams.h"

#include "app/error_texts.h"

namespace corvane {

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

}  // namespace corvane
