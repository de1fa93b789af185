/*
 * Reads and writes configuration keys in an optional keychain under Account(configID); with no
 * keychain, Save succeeds without storing anything and Delete does nothing.
 */
#include "app/keys.h"

namespace corvane {

Status KeyStore::Save(std::string_view configID, std::string_view key) {
  if (!keychain_) return {};
  return keychain_->Save(Account(configID), key);
}

void KeyStore::Delete(std::string_view configID) {
  if (keychain_) keychain_->Delete(Account(configID));
}

std::string KeyStore::KeyFor(const ModelConfig& config) {
  if (keychain_) {
    if (auto stored = keychain_->Load(Account(config.ID)); stored && !stored->empty()) return std::move(*stored);
  }
  return config.APIKey;
}

}  // namespace corvane
