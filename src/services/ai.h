#pragma once
// The AI chat client: Claude Messages and OpenAI-compatible chat completions, both streamed.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "models/types.h"
#include "services/keychain.h"
#include "support/error.h"

namespace corvane {

// Called on the caller's thread for every piece of reply text, in arrival order.
using StreamFn = std::function<void(std::string_view piece)>;

class AIClient {
 public:
  explicit AIClient(std::shared_ptr<KeychainService> kc,
                    std::chrono::milliseconds requestLimit = std::chrono::seconds(300),
                    std::chrono::milliseconds testWait = std::chrono::seconds(15));
  virtual ~AIClient() = default;

  virtual Status Chat(const ModelConfig& config, const std::vector<AIMessage>& messages,
                      const StreamFn& streamFn);
  virtual Status TestConnection(const ModelConfig& config);

 private:
  std::shared_ptr<KeychainService> keychain_;
  std::chrono::milliseconds requestLimit_;
  std::chrono::milliseconds testWait_;
};

std::shared_ptr<AIClient> NewAIClient(std::shared_ptr<KeychainService> kc);

}  // namespace corvane
