#include "app/chat.h"

#include <vector>

#include "app/drawing.h"
#include "app/edits.h"
#include "app/error_texts.h"
#include "support/log.h"
#include "support/text.h"

namespace corvane {

std::vector<AIMessage> Chat::history(const std::string& diagramID, std::vector<ChatMessage> stored) {
  // A reply of thoughts alone is stored with empty content, and providers refuse a message
  // without text (Claude refuses the whole request): such messages are not sent.
  std::erase_if(stored, [](const ChatMessage& m) { return trimSpace(m.Content).empty(); });
  std::vector<AIMessage> out(stored.size());
  // Newest first, so that the images past the budget are the oldest.
  size_t imageBytes = 0;
  for (size_t i = stored.size(); i-- > 0;) {
    ChatMessage& m = stored[i];
    AIMessage& to = out[i];
    to.Role = std::move(m.Role);
    to.Content = std::move(m.Content);
    for (const auto& ref : m.Attachments) {
      bool image = ref.Type.starts_with("image/");
      if (image && imageBytes + static_cast<size_t>(ref.Size) > kResentImageBytes) {
        to.Content += "\n（附图 " + ref.Name + " 在更早的对话中发送过，这次没有再附上）";
        continue;
      }
      auto data = attachments_->Read(diagramID, ref);
      if (!data) {
        logLine("chat: the attachment " + ref.File + " of " + diagramID + " could not be read: " + data.error().message);
        to.Content += "\n（附件 " + ref.Name + " 已无法读取）";
        continue;
      }
      if (image) imageBytes += data->size();
      to.Attachments.push_back({ref.Name, ref.Type, std::move(*data)});
    }
  }
  return out;
}

Result<ChatReply> Chat::Send(const std::string& diagramID, const std::string& text, const StreamFn& onPiece,
                             const ChatHooks& hooks, bool retry, const std::vector<IncomingAttachment>& attachments) {
  if (text.empty()) return fail(std::string(texts::kInvalid));
  if (diagramID.empty()) return fail(std::string(texts::kNoDiagramID));
  // The identifier becomes a file name.
  if (!isPlainName(diagramID)) return fail(std::string(texts::kInvalid));

  // Every attachment is checked, then written, before the message is stored: a refusal stores
  // nothing, and a crash before the message leaves files no history names, removed at start-up.
  if (attachments.size() > kMaxAttachments) return fail(std::string(texts::kTooManyAttachments));
  std::vector<AttachmentRef> refs;
  for (const auto& a : attachments) {
    auto ref = checkAttachment(a);
    if (!ref) return fail(ref.error());
    refs.push_back(std::move(*ref));
  }
  if (!refs.empty()) {
    if (auto st = attachments_->Write(diagramID, refs, attachments); !st) {
      logLine("chat: the attachments of " + diagramID + " could not be stored: " + st.error().message);
      return fail(std::string(texts::kAttachmentNotStored));
    }
  }

  Storage::ChatTurn turn = storage_->BeginTurn(diagramID, text, retry, refs);
  auto config = storage_->GetActiveConfig();
  if (!config) return fail(std::string(texts::kNoActiveModel));

  // A drawing edited by hand since the model's last reply goes with the request, so the model
  // revises what the user sees; the stored message stays the user's own text.
  std::vector<ChatMessage> stored = storage_->GetMessages(diagramID);
  auto current = storage_->FindDiagram(diagramID);
  bool edited = current && editedSinceReply(stored, current->JSONContent);
  std::vector<AIMessage> history = this->history(diagramID, std::move(stored));
  if (edited && !history.empty() && history.back().Role == "user")
    history.back().Content = withCurrentDocument(history.back().Content, current->JSONContent);

  std::string full;
  if (!ai_) return fail("the AI client is not available");
  Status st = ai_->Chat(*config, keys_->KeyFor(*config), history, [&](std::string_view piece) {
    full.append(piece);
    if (onPiece) onPiece(piece);
  }, hooks);
  if (hooks.onReplyEnd) hooks.onReplyEnd();
  if (!st) return fail(st.error());

  bool ended = storage_->EndTurn(turn, full);
  ChatReply reply{diagramID, {}, std::move(full)};
  if (!ended) return reply;  // the diagram was deleted meanwhile
  auto d = storage_->GetDiagram(diagramID);
  std::string js = extractJSON(reply.response);
  if (!engine_ || !d || js.empty()) return reply;
  // The drawing, with the document it was made from (perhaps repaired), is stored under the
  // versions' lock as the newest version, as a hand edit is: of a chat and an edit that race, the
  // one stored last is both the drawing and the newest version. A diagram deleted meanwhile gets
  // neither.
  auto keep = [&](const std::string& html, const std::string& used) {
    bool stored = false;
    auto exists = [&] { return stored = storage_->StoreDrawing(diagramID, html, used); };
    if (auto added = versions_->Add(diagramID, text, used, html, exists); !added && stored)
      logLine("versions: the drawing of " + diagramID + " was not kept as a version: " + added.error().message);
    return stored;
  };
  Drawing drawn = drawWithRetry(engine_.get(), *storage_, *d, js, keep);
  reply.html = std::move(drawn.html);
  return reply;
}

}  // namespace corvane
