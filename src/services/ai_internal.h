#pragma once
// Pieces of the AI chat client that are worth testing on their own: request URLs and bodies, and
// the event-stream readers, which work on bytes as they arrive so no network is needed to test them.
#include <chrono>
#include <functional>
#include <span>
#include <stop_token>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/error_texts.h"
#include "models/types.h"
#include "services/ai.h"
#include "support/error.h"

namespace corvane {

// A stream line may hold at most this many bytes together with its line end.
inline constexpr size_t kMaxStreamLine = 64 * 1024;
// Text of the failure when a line does not fit.
inline constexpr std::string_view kLineTooLong = texts::kLineTooLong;

// BaseURL without its trailing slashes, then "/v1/messages".
std::string claudeURL(std::string_view baseURL);
// BaseURL without its trailing slashes; "/v1" added unless its path already ends in a version
// segment ("/v" and digits); then "/chat/completions".
std::string openAIURL(std::string_view baseURL);

// The text part of an attached text file: its name, then its content.
std::string attachedFileText(const AIAttachment& file);

// Compact request bodies, members in the order the providers document them. A message with
// attachments carries a list of content parts: Claude's base64 image blocks, or OpenAI-compatible
// image_url parts with data URLs; text files as text parts.
std::string claudeBody(const ModelConfig& config, const std::vector<AIMessage>& messages);
std::string openAIBody(const ModelConfig& config, const std::vector<AIMessage>& messages);

enum class StreamProtocol { Claude, OpenAI };

// Reads a server-sent-events body as it arrives: splits it into lines, takes the payload of each
// "data:" line and hands every text piece to the callback at once.
class EventStreamReader {
 public:
  // More than `replyLimit` bytes of reply text in all stops the reading with "reply too long";
  // the piece that would pass the limit is not handed over.
  EventStreamReader(StreamProtocol protocol, const StreamFn& streamFn, std::function<void()> onThinking = {},
                    size_t replyLimit = kMaxReply)
      : protocol_(protocol), streamFn_(streamFn), onThinking_(std::move(onThinking)), replyLimit_(replyLimit) {}

  // Takes the next bytes of the body. True once an end marker was read (the rest of the body does
  // not matter); an error when reading must stop (a line too long, a Claude error event).
  Result<bool> feed(std::string_view bytes);
  // The body ended: a last line without a line feed still counts.
  Result<bool> finish();

 private:
  Result<bool> line(std::string_view text);
  Result<bool> claudePayload(std::string_view payload);
  Result<bool> openAIPayload(std::string_view payload);
  Result<bool> piece(const std::string& text);

  StreamProtocol protocol_;
  const StreamFn& streamFn_;
  std::function<void()> onThinking_;  // thinking deltas: their text is dropped
  std::string pending_;  // start of a line whose line feed has not arrived yet
  bool done_ = false;
  size_t replyLimit_;
  size_t replied_ = 0;  // bytes of reply text handed over
};

// Whole-body forms of the readers: success at the end marker or the end of the body.
Status parseClaudeSSE(std::string_view body, const StreamFn& streamFn);
Status parseOpenAISS(std::string_view body, const StreamFn& streamFn);

// One provider request with the resolved key; the limit bounds the whole exchange, the reply
// limit the text it hands over.
Status chatClaude(const std::string& apiKey, const ModelConfig& config,
                  const std::vector<AIMessage>& messages, const StreamFn& streamFn,
                  std::chrono::milliseconds requestLimit, std::span<const std::stop_token> stops = {},
                  const std::function<void()>& onThinking = {}, size_t replyLimit = kMaxReply);
Status chatOpenAI(const std::string& apiKey, const ModelConfig& config,
                  const std::vector<AIMessage>& messages, const StreamFn& streamFn,
                  std::chrono::milliseconds requestLimit, std::span<const std::stop_token> stops = {},
                  const std::function<void()>& onThinking = {}, size_t replyLimit = kMaxReply);

}  // namespace corvane
