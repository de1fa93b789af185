#pragma once
// API keys of the model configurations: the one place that knows how they are named in the
// keychain, and which key a request sends.
#include <memory>
#include <string>
#include <string_view>

#include "models/types.h"
#include "services/keychain.h"
#include "support/error.h"

namespace corvane {

class KeyStore {
 public:
  // Without a keychain nothing is stored: keys live in memory with their configuration.
  explicit KeyStore(std::shared_ptr<KeychainService> keychain) : keychain_(std::move(keychain)) {}

  // The keychain account of a configuration's key.
  static std::string Account(std::string_view configID) { return "apikey_" + std::string(configID); }
  // The connection test hands its typed key over through this configuration identifier.
  static constexpr std::string_view kTestID = "test";

  Status Save(std::string_view configID, std::string_view key);
  void Delete(std::string_view configID);
  // The key to send for a configuration: the stored one when it is not empty, else the one it
  // was created with during this run (kept in memory when the keychain refused it), else "".
  // Reads the keychain once.
  std::string KeyFor(const ModelConfig& config);

 private:
  std::shared_ptr<KeychainService> keychain_;
};

}  // namespace corvane
