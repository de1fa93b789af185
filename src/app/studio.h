#pragma once
// The composition root: the studio's services and use cases, wired once, by start-up and by the
// tests alike.
#include <memory>

#include "app/chat.h"
#include "app/configs.h"
#include "app/diagrams.h"
#include "app/edits.h"
#include "app/keys.h"
#include "services/ai.h"
#include "services/corvane.h"
#include "services/keychain.h"
#include "services/storage.h"
#include "services/versions.h"
#include "support/error.h"

namespace corvane {

struct Studio {
  // Null parts are left out: no keychain keeps keys in memory, no AI client fails every chat,
  // no renderer draws nothing.
  Studio(std::shared_ptr<Storage> storage, std::shared_ptr<KeychainService> keychain,
         std::shared_ptr<AIClient> ai, std::shared_ptr<CorvaneEngine> engine);

  const std::shared_ptr<Storage> storage;
  const std::shared_ptr<VersionStore> versions;
  const std::shared_ptr<AttachmentStore> attachments;
  const std::shared_ptr<KeyStore> keys;
  const std::shared_ptr<AIClient> ai;
  const std::shared_ptr<CorvaneEngine> engine;

  Diagrams diagrams;
  Configs configs;
  Chat chat;
  Edits edits;
};

// The studio of this user: the data directory under $HOME, the platform keychain, the AI client
// and the renderer tool (logged and left out when it cannot be found).
Result<std::shared_ptr<Studio>> OpenStudio();

}  // namespace corvane
