#pragma once
// The chat: store the user's message, ask the active model with the diagram's history, store the
// reply, and draw the diagram document in it.
#include <memory>
#include <stop_token>
#include <string>

#include "app/keys.h"
#include "services/ai.h"
#include "services/attachments.h"
#include "services/corvane.h"
#include "services/storage.h"
#include "services/versions.h"
#include "support/error.h"

namespace corvane {

struct ChatReply {
  std::string diagramID;
  std::string html;      // the new drawing, "" when the reply held none that could be drawn
  std::string response;  // the model's whole reply
};

class Chat {
 public:
  Chat(std::shared_ptr<Storage> storage, std::shared_ptr<VersionStore> versions,
       std::shared_ptr<AttachmentStore> attachments, std::shared_ptr<KeyStore> keys, std::shared_ptr<AIClient> ai,
       std::shared_ptr<CorvaneEngine> engine)
      : storage_(std::move(storage)),
        versions_(std::move(versions)),
        attachments_(std::move(attachments)),
        keys_(std::move(keys)),
        ai_(std::move(ai)),
        engine_(std::move(engine)) {}

  // One exchange. `onPiece` sees each piece of the reply as it arrives. Errors carry the texts
  // the page explains: "invalid", "no diagram id", "未配置AI模型", or the provider's failure; the
  // user's message is stored once the request is valid, whatever happens after.
  // A stop requested through hooks.stop ends the provider exchange within a second ("chat stopped"):
  // nothing more is stored and nothing is drawn. A diagram deleted while its chat runs gets
  // nothing more stored either. With `retry`, a turn that failed with this same text is taken
  // again rather than asked twice (see Storage::BeginTurn).
  // `attachments` are checked before anything is stored (error_texts.h names the refusals) and
  // written before the message that names them; they go with this and every later chat of the
  // diagram (images within kResentImageBytes, newest first).
  Result<ChatReply> Send(const std::string& diagramID, const std::string& text, const StreamFn& onPiece = {},
                         const ChatHooks& hooks = {}, bool retry = false,
                         const std::vector<IncomingAttachment>& attachments = {});

  // The most image bytes one provider request carries: one message's four largest images fit, and
  // so does their encoding with the rest of a request under Claude's 32 MB request limit. Older
  // images past it are named in a line of text instead.
  static constexpr size_t kResentImageBytes = kMaxAttachments * kMaxImageBytes;

  // The studio is stopping: a chat's last events wait no longer for a reader that does not read.
  void StopAll() { stopping_.request_stop(); }
  std::stop_token stopping() const { return stopping_.get_token(); }

 private:
  std::shared_ptr<Storage> storage_;
  std::shared_ptr<VersionStore> versions_;
  std::shared_ptr<AttachmentStore> attachments_;
  std::shared_ptr<KeyStore> keys_;
  std::shared_ptr<AIClient> ai_;
  std::shared_ptr<CorvaneEngine> engine_;  // null when no renderer was found at start
  std::stop_source stopping_;

  // The history as the provider gets it from the stored messages, attachments read from their files.
  std::vector<AIMessage> history(const std::string& diagramID, std::vector<ChatMessage> stored);
};

}  // namespace corvane
