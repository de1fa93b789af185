#pragma once
// Stand-ins for the outside world of the endpoints: a keychain in memory that records its calls,
// an AI client with scripted answers, and a renderer that answers without Node.js.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "services/ai.h"
#include "services/corvane.h"
#include "services/keychain.h"

namespace corvane::testing {

class RecordingKeychain : public KeychainService {
 public:
  Status Save(std::string_view account, std::string_view value) override {
    std::lock_guard lock(mu);
    calls.push_back("save " + std::string(account));
    if (failSaves) return fail("keychain save failed: refused");
    items[std::string(account)] = std::string(value);
    return {};
  }
  Result<std::string> Load(std::string_view account) override {
    std::lock_guard lock(mu);
    ++loads;
    auto it = items.find(std::string(account));
    if (it == items.end()) return fail("keychain load failed: exit status 44");
    return it->second;
  }
  void Delete(std::string_view account) override {
    std::lock_guard lock(mu);
    calls.push_back("delete " + std::string(account));
    items.erase(std::string(account));
  }
  std::mutex mu;
  std::map<std::string, std::string> items;
  std::vector<std::string> calls;
  bool failSaves = false;
  int loads = 0;
};

class ScriptedAI : public AIClient {
 public:
  ScriptedAI() = default;
  struct Call {
    ModelConfig config;
    std::string key;
    std::vector<AIMessage> messages;
  };
  // Pieces to stream and the result to give; an error ends the chat after the pieces.
  std::vector<std::string> pieces{"hello"};
  std::optional<std::string> error;
  std::function<Status(const ModelConfig&, const std::string&)> test = [](const ModelConfig&, const std::string&) {
    return Status{};
  };

  Status Chat(const ModelConfig& config, const std::string& key, const std::vector<AIMessage>& messages,
              const StreamFn& fn, const ChatHooks& = {}) override {
    {
      std::lock_guard lock(mu);
      calls.push_back({config, key, messages});
    }
    for (const auto& p : pieces) fn(p);
    if (error) return fail(*error);
    return {};
  }
  Status TestConnection(const ModelConfig& config, const std::string& key) override { return test(config, key); }

  std::mutex mu;
  std::vector<Call> calls;
};

// Renders to "<html>" + document + "</html>", or fails while `failures` is above zero.
class StandInRenderer : public CorvaneEngine {
 public:
  StandInRenderer() : CorvaneEngine("", "") {}
  Result<std::string> Render(std::string_view dtype, std::string_view js) const override {
    std::lock_guard lock(mu);
    seen.push_back(std::string(dtype) + " " + std::string(js));
    if (failures > 0) {
      --failures;
      return fail("render failed: exit status 1\nbad document");
    }
    return "<html>" + std::string(js) + "</html>";
  }
  mutable std::mutex mu;
  mutable std::vector<std::string> seen;
  mutable int failures = 0;
};

}  // namespace corvane::testing
