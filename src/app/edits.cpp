#include "app/edits.h"

#include <nlohmann/json.hpp>

#include "app/drawing.h"
#include "support/json.h"
#include "support/log.h"
#include "support/text.h"

namespace corvane {

EditResult Edits::Apply(const std::string& id, const std::string& document) {
  auto d = storage_->FindDiagram(id);
  if (!d) return {EditResult::Kind::NotFound, nullptr, {}};
  if (!engine_) return {EditResult::Kind::NoRenderer, nullptr, {}};
  auto html = engine_->Render(d->Type, document);
  if (!html) return {EditResult::Kind::Refused, nullptr, refusalLine(html.error().message)};

  // Drawing, document and version are stored together under the versions' lock, as a chat's are:
  // of an edit and a chat that race, the one stored later is the drawing and the newest version.
  bool stored = false;
  std::shared_ptr<const Diagram> after;
  auto commit = [&] {
    stored = storage_->StoreDrawing(id, *html, document);
    if (stored) after = storage_->FindDiagram(id);
    return stored;
  };
  int64_t merge = 0;
  {
    std::lock_guard lock(mu_);
    auto it = last_.find(id);
    if (it != last_.end() && std::chrono::steady_clock::now() - it->second.at < mergeWindow_) merge = it->second.number;
  }
  auto added = versions_->Add(id, std::string(kEditVersionName), document, *html, commit, merge);
  if (!stored) return {EditResult::Kind::NotFound, nullptr, {}};  // deleted while it was drawn
  if (added) {
    std::lock_guard lock(mu_);
    last_[id] = {added->Number, std::chrono::steady_clock::now()};
  } else {
    logLine("versions: the edit of " + id + " was not kept as a version: " + added.error().message);
  }
  if (!after) return {EditResult::Kind::NotFound, nullptr, {}};
  // The reply is the diagram as this edit left it, even when a chat has stored a drawing since.
  if (after->HTMLContent != *html || after->JSONContent != document) {
    auto mine = std::make_shared<Diagram>(*after);
    mine->HTMLContent = std::move(*html);
    mine->JSONContent = document;
    after = std::move(mine);
  }
  return {EditResult::Kind::Stored, std::move(after), {}};
}

std::string refusalLine(std::string_view renderError) {
  constexpr std::string_view kPrefix = "corvane: ";
  constexpr std::string_view kWarning = "corvane: warning:";
  std::string_view found;
  std::string_view first;
  size_t at = 0;
  while (at <= renderError.size()) {
    size_t nl = renderError.find('\n', at);
    std::string_view line = renderError.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    line = trimSpace(line);
    if (first.empty() && !line.empty()) first = line;
    if (line.starts_with(kPrefix) && !line.starts_with(kWarning)) found = line.substr(kPrefix.size());
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return std::string(found.empty() ? first : found);
}

namespace {

// The newest assistant message's document, or "" when it holds none (or there is none).
std::string lastReplyDocument(const std::vector<ChatMessage>& history) {
  for (auto m = history.rbegin(); m != history.rend(); ++m)
    if (m->Role == "assistant") return extractJSON(m->Content);
  return {};
}

bool sameJSON(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // Compared as values: member order and spacing are no edit.
  auto x = nlohmann::json::parse(a, nullptr, false), y = nlohmann::json::parse(b, nullptr, false);
  return !x.is_discarded() && !y.is_discarded() && x == y;
}

}  // namespace

bool editedSinceReply(const std::vector<ChatMessage>& history, const std::string& document) {
  if (trimSpace(document).empty()) return false;
  std::string written = lastReplyDocument(history);
  if (written.empty()) return true;
  // The drawing of a reply may have been made from a repaired copy of its document.
  for (const std::string& made : {written, fixLabels(written), stripAllLabels(written)})
    if (sameJSON(made, document)) return false;
  return true;
}

std::string withCurrentDocument(const std::string& text, const std::string& document) {
  return "（我在你上次回复之后手动编辑了图稿。下面是图稿现在的文档，请在它的基础上修改，"
         "不要回到你之前写的版本。）\n```json\n" +
         document + "\n```\n\n" + text;
}

}  // namespace corvane
