#pragma once
// Secret store for API keys: the platform keychain. Outside macOS that is the Secret Service,
// reached in-process through libsecret; the tool backends run a child process with the secret on
// standard input (never in an argument list or the environment).
#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"

namespace corvane {

class KeychainService {
 public:
  virtual ~KeychainService() = default;
  // Stores `value` under `account`, replacing what was there.
  virtual Status Save(std::string_view account, std::string_view value) = 0;
  // The stored text with surrounding white space removed, or an error when there is none.
  virtual Result<std::string> Load(std::string_view account) = 0;
  // Removes the item if there is one; never fails.
  virtual void Delete(std::string_view account) = 0;
};

// The platform's keychain for the service name: macOS `security`, elsewhere libsecret.
std::shared_ptr<KeychainService> NewKeychainService(std::string service);

// The two tool backends, built on every platform so that either can be chosen and tested anywhere.
// macOS keychain through the `security` tool (its interactive mode carries the secret on stdin).
std::shared_ptr<KeychainService> NewSecurityToolKeychain(std::string service);
// Secret Service (gnome-keyring, KWallet...) through `secret-tool`, attributes service and account.
std::shared_ptr<KeychainService> NewSecretToolKeychain(std::string service);

#if !defined(__APPLE__)
// The Secret Service in-process through libsecret (built wherever macOS's tool is not the keychain).
// Its items are the ones `secret-tool` reads and writes: attributes service and account, label
// "<service>: <account>", default collection; either backend finds and replaces the other's items.
// Calls are safe from any thread; they run one at a time.
std::shared_ptr<KeychainService> NewLibsecretKeychain(std::string service);
#endif

}  // namespace corvane
