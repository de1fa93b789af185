#pragma once
// An in-memory stand-in for the platform keychain, for tests that must not touch a real one.
// Safe to use from several threads at once.
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "services/keychain.h"

namespace corvane::testing {

class MemoryKeychain : public KeychainService {
 public:
  Status Save(std::string_view account, std::string_view value) override {
    std::lock_guard lock(mu_);
    items_[std::string(account)] = std::string(value);
    return {};
  }
  // Like the real store: the value without surrounding white space, an error when there is none.
  Result<std::string> Load(std::string_view account) override {
    std::lock_guard lock(mu_);
    ++loads_;
    auto it = items_.find(std::string(account));
    if (it == items_.end()) return fail("item not found: " + std::string(account));
    std::string_view v = it->second;
    const char* ws = " \t\r\n";
    size_t b = v.find_first_not_of(ws);
    if (b == std::string_view::npos) return std::string();
    size_t e = v.find_last_not_of(ws);
    return std::string(v.substr(b, e - b + 1));
  }
  void Delete(std::string_view account) override {
    std::lock_guard lock(mu_);
    items_.erase(std::string(account));
  }
  // How many look-ups were made so far.
  int loads() const {
    std::lock_guard lock(mu_);
    return loads_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> items_;
  int loads_ = 0;
};

}  // namespace corvane::testing
