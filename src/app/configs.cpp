#include "app/configs.h"

#include "app/error_texts.h"
#include "support/text.h"

namespace corvane {

Result<std::string> Configs::Create(ModelConfig c) {
  if (c.Name.empty() || c.APIKey.empty()) return fail(std::string(texts::kNameAndKeyRequired));
  if (c.MaxTokens == 0) c.MaxTokens = 8192;
  c.ID.clear();
  storage_->SaveConfig(c);
  (void)keys_->Save(c.ID, c.APIKey);
  return c.ID;
}

Status Configs::Update(const std::string& id, ModelConfig typed) {
  typed.Name = std::string(trimSpace(typed.Name));
  if (typed.Name.empty()) return fail(std::string(texts::kNameRequired));
  if (typed.Name.size() > kMaxSettingBytes || typed.Provider.size() > kMaxSettingBytes ||
      typed.BaseURL.size() > kMaxSettingBytes || typed.ModelName.size() > kMaxSettingBytes ||
      typed.APIKey.size() > kMaxKeyBytes)
    return fail(std::string(texts::kInvalid));
  // A key of white space alone is no key: like an empty one, it keeps the stored key (a stored
  // key comes back trimmed, so it would be sent as nothing).
  if (trimSpace(typed.APIKey).empty()) typed.APIKey.clear();
  if (typed.MaxTokens == 0) typed.MaxTokens = 8192;
  typed.ID = id;
  std::lock_guard lock(recordMu_);
  if (!storage_->UpdateConfig(typed)) return fail(std::string(texts::kNotFound));
  if (!typed.APIKey.empty() && !keys_->Save(id, typed.APIKey)) {
    // The new key lives on in memory (the keychain logs why it refused), but a chat prefers the
    // keychain's item, which still holds the old key: remove it, so the new key is the one sent.
    keys_->Delete(id);
  }
  return {};
}

void Configs::Delete(const std::string& id) {
  std::lock_guard lock(recordMu_);
  storage_->DeleteConfig(id);
  keys_->Delete(id);
}

Status Configs::Test(ModelConfig typed, const std::string& savedID) {
  std::string key;
  if (typed.APIKey.empty() && !savedID.empty()) {
    for (const auto& c : storage_->GetConfigs())
      if (c.ID == savedID) key = keys_->KeyFor(c);
  }
  // Tests run side by side: each hands its own key to the client, so none can take another's key
  // from the shared keychain item, which is left holding the key of one of them.
  if (key.empty()) {
    (void)keys_->Save(KeyStore::kTestID, typed.APIKey);
    // The key goes to the provider as a stored key would come back: without surrounding white
    // space, which no key has and which would break the request's header.
    key = std::string(trimSpace(typed.APIKey));
  }
  typed.ID = KeyStore::kTestID;
  typed.APIKey.clear();
  typed.MaxTokens = 10;
  if (!ai_) return fail("the AI client is not available");
  return ai_->TestConnection(typed, key);
}

}  // namespace corvane
