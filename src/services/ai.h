#pragma once
// The AI chat client: Claude Messages and OpenAI-compatible chat completions, both streamed.
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "models/types.h"
#include "support/error.h"

namespace corvane {

// Called on the caller's thread for every piece of reply text, in arrival order.
using StreamFn = std::function<void(std::string_view piece)>;

// What a caller can do to, and learn from, an exchange besides its text.
struct ChatHooks {
  std::stop_token stop;             // once requested, the exchange ends within a second
  std::function<void()> onThinking;  // the model is thinking; its thoughts are never passed on
};

// The API key of a request is given by the caller: the client never looks one up.
class AIClient {
 public:
  explicit AIClient(std::chrono::milliseconds requestLimit = std::chrono::seconds(300),
                    std::chrono::milliseconds testWait = std::chrono::seconds(15));
  virtual ~AIClient() = default;

  // Ends with "chat stopped" within a second of hooks.stop (or StopAll) being requested.
  virtual Status Chat(const ModelConfig& config, const std::string& apiKey,
                      const std::vector<AIMessage>& messages, const StreamFn& streamFn,
                      const ChatHooks& hooks = {});
  // A short chat that must succeed within the test wait; "no API key" without sending anything
  // when the key is empty.
  virtual Status TestConnection(const ModelConfig& config, const std::string& apiKey);
  // Stops every exchange in progress and every later one: the studio is shutting down.
  void StopAll();

 private:
  std::chrono::milliseconds requestLimit_;
  std::stop_source stopAll_;
  std::chrono::milliseconds testWait_;
};

std::shared_ptr<AIClient> NewAIClient();

}  // namespace corvane
