#pragma once
// Model configurations: each record and its key are saved and removed together; the connection
// test tries a typed configuration before it is saved.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/keys.h"
#include "models/types.h"
#include "services/ai.h"
#include "services/storage.h"
#include "support/error.h"

namespace corvane {

class Configs {
 public:
  Configs(std::shared_ptr<Storage> storage, std::shared_ptr<KeyStore> keys, std::shared_ptr<AIClient> ai)
      : storage_(std::move(storage)), keys_(std::move(keys)), ai_(std::move(ai)) {}

  // Oldest first, each with the key it was created with during this run (never sent anywhere).
  std::vector<ModelConfig> List() { return storage_->GetConfigs(); }
  // Saves a new configuration and its key; its identifier. A name and a key are required; a
  // MaxTokens of 0 becomes 8192. A key the keychain refuses lives on in memory for this run (the
  // keychain logs why).
  Result<std::string> Create(ModelConfig c);
  // The longest name, provider, base URL or model name, and key, an edit takes: far beyond any
  // real one.
  static constexpr size_t kMaxSettingBytes = 1024;
  static constexpr size_t kMaxKeyBytes = 16 * 1024;

  // Edits configuration `id` in place with the typed name (trimmed; required), provider, base URL,
  // model, temperature and token limit (0 becomes 8192); whether it is active and when it was
  // created stay. An empty or blank typed key keeps the stored one; another replaces it, as Create
  // stores it. Fails with nothing changed when the name is empty ("名称必填"), a text is longer
  // than its limit ("invalid"), or there is no such configuration.
  Status Update(const std::string& id, ModelConfig typed);
  void Activate(const std::string& id) { storage_->SetActiveConfig(id); }
  void Delete(const std::string& id);
  // A short chat with the typed provider, base URL, model and key (`typed.APIKey`). The key is
  // also left in the keychain under the test's own account, as every test has done. When no key
  // is typed and `savedID` names a saved configuration (one being edited), its own key is used
  // and stays where it is.
  Status Test(ModelConfig typed, const std::string& savedID = "");

 private:
  std::shared_ptr<Storage> storage_;
  std::shared_ptr<KeyStore> keys_;
  std::shared_ptr<AIClient> ai_;
  // A record and its key change together: a delete never slips between an update's record and
  // its key, which would leave the key of a deleted configuration in the keychain.
  std::mutex recordMu_;
};

}  // namespace corvane
