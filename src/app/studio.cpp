/*
 * Wires the studio together: version and attachment stores built on the storage root, a key store
 * over the keychain, and the four use cases handed the shared services. OpenStudio fails only when
 * storage cannot be opened; a missing renderer is logged and leaves the engine null.
 */
#include "app/studio.h"

#include "support/log.h"

namespace corvane {

// Members start in declaration order: storage comes before versions and attachments, which read
// storage->root(), and every service comes before the use cases that receive it.
Studio::Studio(std::shared_ptr<Storage> st, std::shared_ptr<KeychainService> keychain,
               std::shared_ptr<AIClient> client, std::shared_ptr<CorvaneEngine> en)
    : storage(std::move(st)),
      versions(std::make_shared<VersionStore>(storage->root())),
      attachments(std::make_shared<AttachmentStore>(storage->root())),
      keys(std::make_shared<KeyStore>(std::move(keychain))),
      ai(std::move(client)),
      engine(std::move(en)),
      diagrams(storage, versions, attachments),
      configs(storage, keys, ai),
      chat(storage, versions, attachments, keys, ai, engine),
      edits(storage, versions, engine) {}

Result<std::shared_ptr<Studio>> OpenStudio() {
  auto st = Storage::NewStorage();
  if (!st) return fail(st.error());
  std::shared_ptr<CorvaneEngine> engine;
  if (auto en = NewCorvaneEngine()) {
    engine = *en;
  } else {
    // The studio still works without drawings; say why, so the user can find out.
    logLine("renderer unavailable, diagrams will not be drawn: " + en.error().message);
  }
  return std::make_shared<Studio>(std::shared_ptr<Storage>(std::move(*st)), NewKeychainService("corvanestudio"),
                                  NewAIClient(), std::move(engine));
}

}  // namespace corvane
