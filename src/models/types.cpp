/*
 * Looks up a diagram type in a fixed table by exact, case-sensitive match. An unknown or empty
 * type gets the architecture entry's display name but a separate fallback icon, not the
 * architecture icon.
 */
#include "models/types.h"

namespace corvane {

namespace {
struct TypeInfo {
  std::string_view value, displayName, icon;
};
constexpr TypeInfo kTypes[] = {
    {"architecture", "架构图", "\U0001F5FA"},
    {"workflow", "工作流", "\U0001F500"},
    {"sequence", "时序图", "\u2194"},
    {"dataflow", "数据流", "\u27A1"},
    {"lifecycle", "生命周期", "\U0001F504"},
};
const TypeInfo* findType(std::string_view t) {
  for (const auto& info : kTypes)
    if (info.value == t) return &info;
  return nullptr;
}
}  // namespace

std::string_view DisplayName(std::string_view type) {
  const auto* t = findType(type);
  return t ? t->displayName : "架构图";
}

std::string_view Icon(std::string_view type) {
  const auto* t = findType(type);
  return t ? t->icon : "\U0001F4C4";
}

}  // namespace corvane
