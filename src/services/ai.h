#pragma once
// The AI chat client: Claude Messages and OpenAI-compatible chat completions, both streamed.
#include <chrono>
#include <cstddef>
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
  std::function<void()> onReplyEnd;  // the exchange is over (the drawing, if any, comes next)
};

// The most reply text one exchange may hand over: far beyond any diagram, and the whole reply is
// stored and sent again with every later chat of its diagram.
inline constexpr size_t kMaxReply = 16 * 1024 * 1024;

// The API key of a request is given by the caller: the client never looks one up.
class AIClient {
 public:
  explicit AIClient(std::chrono::milliseconds requestLimit = std::chrono::seconds(300),
                    std::chrono::milliseconds testWait = std::chrono::seconds(15),
                    size_t replyLimit = kMaxReply);
  virtual ~AIClient() = default;

  // Ends with "chat stopped" within a second of hooks.stop (or StopAll) being requested.
  virtual Status Chat(const ModelConfig& config, const std::string& apiKey,
                      const std::vector<AIMessage>& messages, const StreamFn& streamFn,
                      const ChatHooks& hooks = {});
  // A short chat that must succeed within the test wait; "no API key" without sending anything
  // when the key is empty. It blocks only its caller: tests run side by side. A test's chat that
  // outlives the wait runs on to its own end, or until StopAll.
  virtual Status TestConnection(const ModelConfig& config, const std::string& apiKey);
  // Stops every exchange in progress and every later one: the studio is shutting down. Returns
  // once the chats of connection tests that outlived their wait have ended too (they end within a
  // second of the stop), so none is left running while the process winds down.
  void StopAll();
  // The chats of connection tests still running, whether or not their test still waits.
  int TestChatsRunning() const;

 private:
  struct TestChats;  // shared with the chats of connection tests, which may outlive the client
  std::chrono::milliseconds requestLimit_;
  std::stop_source stopAll_;
  std::chrono::milliseconds testWait_;
  size_t replyLimit_;
  std::shared_ptr<TestChats> testChats_;
};

std::shared_ptr<AIClient> NewAIClient();

}  // namespace corvane
