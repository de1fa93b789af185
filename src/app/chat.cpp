#include "app/chat.h"

#include <vector>

#include "app/drawing.h"
#include "app/error_texts.h"
#include "support/log.h"
#include "support/text.h"

namespace corvane {

Result<ChatReply> Chat::Send(const std::string& diagramID, const std::string& text, const StreamFn& onPiece,
                             const ChatHooks& hooks, bool retry) {
  if (text.empty()) return fail(std::string(texts::kInvalid));
  if (diagramID.empty()) return fail(std::string(texts::kNoDiagramID));
  // The identifier becomes a file name.
  if (!isPlainName(diagramID)) return fail(std::string(texts::kInvalid));

  Storage::ChatTurn turn = storage_->BeginTurn(diagramID, text, retry);
  auto config = storage_->GetActiveConfig();
  if (!config) return fail(std::string(texts::kNoActiveModel));

  // A reply of thoughts alone is stored with empty content, and providers refuse a message
  // without text (Claude refuses the whole request): such messages are not sent.
  std::vector<AIMessage> history;
  for (auto& m : storage_->GetMessages(diagramID))
    if (!trimSpace(m.Content).empty()) history.push_back({std::move(m.Role), std::move(m.Content)});

  std::string full;
  if (!ai_) return fail("the AI client is not available");
  Status st = ai_->Chat(*config, keys_->KeyFor(*config), history, [&](std::string_view piece) {
    full.append(piece);
    if (onPiece) onPiece(piece);
  }, hooks);
  if (hooks.onReplyEnd) hooks.onReplyEnd();
  if (!st) return fail(st.error());

  bool stored = storage_->EndTurn(turn, full);
  ChatReply reply{diagramID, {}, std::move(full)};
  if (!stored) return reply;  // the diagram was deleted meanwhile
  auto d = storage_->GetDiagram(diagramID);
  std::string js = extractJSON(reply.response);
  if (!engine_ || !d || js.empty()) return reply;
  Drawing drawn = drawWithRetry(engine_.get(), *storage_, *d, js);
  // The drawing just stored, with the document it was made from (perhaps repaired), becomes the
  // newest version; a diagram deleted meanwhile gets none.
  if (drawn.stored) {
    auto exists = [&] { return storage_->FindDiagram(diagramID) != nullptr; };
    if (auto added = versions_->Add(diagramID, text, drawn.json, drawn.html, exists); !added)
      logLine("versions: the drawing of " + diagramID + " was not kept as a version: " + added.error().message);
  }
  reply.html = std::move(drawn.html);
  return reply;
}

}  // namespace corvane
