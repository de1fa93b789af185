// Request URLs and bodies of the two provider protocols, and the readers of their event streams.
#include <string>

#include "services/ai_internal.h"
#include "services/generation_instructions.h"
#include "support/base64.h"
#include "support/json.h"

namespace corvane {
namespace {

std::string_view withoutTrailingSlashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

// True when the path of `base` ends in a segment like "/v1" or "/v4". Only the path counts: the
// host of "http://v1" is not a version segment.
bool endsInVersionSegment(std::string_view base) {
  size_t pathStart = 0;
  if (size_t scheme = base.find("://"); scheme != std::string_view::npos) {
    pathStart = base.find('/', scheme + 3);
    if (pathStart == std::string_view::npos) return false;
  }
  std::string_view path = base.substr(pathStart);
  size_t digits = 0;
  while (digits < path.size() && path[path.size() - 1 - digits] >= '0' &&
         path[path.size() - 1 - digits] <= '9')
    ++digits;
  // No digits, as in "/v" or "/api", gives false. The size check keeps the substr below from
  // starting before the path when the path is only digits, as with "/12" or "7".
  if (digits == 0 || path.size() < digits + 2) return false;
  return path.substr(path.size() - digits - 2, 2) == "/v";
}

void writeMessage(JsonWriter& w, std::string_view role, std::string_view content) {
  w.beginObject().key("role").string(role).key("content").string(content).endObject();
}

// A message with attachments: its content is a list of parts, the images first (as both
// providers advise), then each text file as a text part under its name, then the message's text.
// A message without any keeps its content a plain string.
void writeMessage(JsonWriter& w, StreamProtocol protocol, const AIMessage& m) {
  // With no attachments the content stays a plain string, the same shape as the instructions
  // message.
  if (m.Attachments.empty()) return writeMessage(w, m.Role, m.Content);
  w.beginObject().key("role").string(m.Role).key("content").beginArray();
  // One buffer, cleared before each image, holds that image's encoded data.
  std::string data;
  for (const auto& a : m.Attachments) {
    if (!a.Type.starts_with("image/")) continue;
    data.clear();
    if (protocol == StreamProtocol::Claude) {
      base64Append(data, a.Data);
      w.beginObject().key("type").string("image").key("source").beginObject()
          .key("type").string("base64").key("media_type").string(a.Type).key("data").string(data)
          .endObject().endObject();
    } else {
      // Builds the URL form, for example "data:image/png;base64," followed by the encoded bytes.
      data.append("data:").append(a.Type).append(";base64,");
      base64Append(data, a.Data);
      w.beginObject().key("type").string("image_url").key("image_url").beginObject()
          .key("url").string(data).endObject().endObject();
    }
  }
  // Second pass over the attachments: every non-image, in attachment order, becomes a text part.
  for (const auto& a : m.Attachments)
    if (!a.Type.starts_with("image/"))
      w.beginObject().key("type").string("text").key("text").string(attachedFileText(a)).endObject();
  // The message's own text always closes the list, even when it is empty.
  w.beginObject().key("type").string("text").key("text").string(m.Content).endObject();
  w.endArray().endObject();
}

}  // namespace

std::string attachedFileText(const AIAttachment& file) {
  // A fixed label and the file name, then a line feed and the file's data as given.
  return "附件 " + file.Name + "：\n" + file.Data;
}

std::string claudeURL(std::string_view baseURL) {
  // No version check here: a base already ending in "/v1" still gets "/v1/messages" appended.
  return std::string(withoutTrailingSlashes(baseURL)) + "/v1/messages";
}

std::string openAIURL(std::string_view baseURL) {
  std::string url(withoutTrailingSlashes(baseURL));
  if (!endsInVersionSegment(url)) url += "/v1";
  return url + "/chat/completions";
}

std::string claudeBody(const ModelConfig& config, const std::vector<AIMessage>& messages) {
  std::string out;
  // The reserve is sized for the generation instructions, which are written once into the body,
  // plus some slack.
  out.reserve(generationInstructions.size() + 256);
  JsonWriter w(out);
  w.beginObject().key("max_tokens").integer(config.MaxTokens).key("messages").beginArray();
  // Claude takes its system prompt only as the top-level member.
  for (const auto& m : messages)
    if (m.Role != "system") writeMessage(w, StreamProtocol::Claude, m);
  w.endArray()
      .key("model").string(config.ModelName)
      .key("stream").boolean(true)
      .key("system").string(generationInstructions)
      .key("temperature").number(config.Temperature)
      .endObject();
  return out;
}

std::string openAIBody(const ModelConfig& config, const std::vector<AIMessage>& messages) {
  std::string out;
  out.reserve(generationInstructions.size() + 256);
  JsonWriter w(out);
  w.beginObject().key("max_tokens").integer(config.MaxTokens).key("messages").beginArray();
  // The instructions go first as a system message. Unlike in claudeBody, the caller's own system
  // messages are passed on unfiltered.
  writeMessage(w, "system", generationInstructions);
  for (const auto& m : messages) writeMessage(w, StreamProtocol::OpenAI, m);
  w.endArray()
      .key("model").string(config.ModelName)
      .key("stream").boolean(true)
      .key("temperature").number(config.Temperature)
      .endObject();
  return out;
}

Result<bool> EventStreamReader::feed(std::string_view bytes) {
  // After an end marker, any further bytes are ignored.
  if (done_) return true;
  while (!bytes.empty()) {
    size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
      // A line that already fills the buffer can no longer fit together with its line end.
      if (pending_.size() + bytes.size() >= kMaxStreamLine) return fail(std::string(kLineTooLong));
      pending_.append(bytes);
      return false;
    }
    // A completed line counts its line feed: pending + lf + 1 may equal the limit but not exceed
    // it.
    if (pending_.size() + lf + 1 > kMaxStreamLine) return fail(std::string(kLineTooLong));
    Result<bool> r;
    // When no earlier bytes are pending, the line is read straight from the input without copying.
    if (pending_.empty()) {
      r = line(bytes.substr(0, lf));
    } else {
      pending_.append(bytes.substr(0, lf));
      // The moved-from string is cleared so that pending_ is certainly empty for the next line.
      std::string whole = std::move(pending_);
      pending_.clear();
      r = line(whole);
    }
    // The line is consumed before its result is checked. Only a successful end marker sets done_;
    // an error leaves done_ false.
    bytes.remove_prefix(lf + 1);
    if (!r || *r) {
      if (r) done_ = true;
      return r;
    }
  }
  return false;
}

Result<bool> EventStreamReader::finish() {
  if (done_) return true;
  // With nothing left over, finish reports no end marker. A leftover line is short enough, because
  // feed already limited it.
  if (pending_.empty()) return false;
  std::string last = std::move(pending_);
  pending_.clear();
  auto r = line(last);
  if (r && *r) done_ = true;
  return r;
}

Result<bool> EventStreamReader::line(std::string_view text) {
  // Removes one carriage return, so lines ending in CRLF and in LF read the same.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  // A field "data" takes one optional blank after its colon; every other line (blank lines,
  // event names, comments) carries nothing we read.
  if (!text.starts_with("data:")) return false;
  std::string_view payload = text.substr(5);
  // Only one blank is removed: "data:  x" keeps " x" as its payload.
  if (payload.starts_with(' ')) payload.remove_prefix(1);
  return protocol_ == StreamProtocol::Claude ? claudePayload(payload) : openAIPayload(payload);
}

Result<bool> EventStreamReader::claudePayload(std::string_view payload) {
  auto event = parseJson(payload);
  // Payloads that are not JSON objects, or that lack a string "type", are skipped rather than
  // failing the stream.
  if (!event || !event->is_object()) return false;
  const auto* type = findMember(*event, "type");
  if (!type || !type->is_string()) return false;
  const auto& name = type->get_ref<const std::string&>();
  if (name == "content_block_delta") {
    const auto* delta = findMember(*event, "delta");
    const auto* text = delta ? findMember(*delta, "text") : nullptr;
    if (text && text->is_string()) {
      return piece(text->get_ref<const std::string&>());
    } else if (const auto* thinking = delta ? findMember(*delta, "thinking") : nullptr; thinking && onThinking_) {
      onThinking_();
    }
    return false;
  }
  // A thinking block start also signals, so onThinking_ may run many times in one reply.
  if (name == "content_block_start" && onThinking_) {
    const auto* block = findMember(*event, "content_block");
    const auto* kind = block ? findMember(*block, "type") : nullptr;
    if (kind && kind->is_string() && kind->get_ref<const std::string&>() == "thinking") onThinking_();
    return false;
  }
  // message_stop is the end marker that makes feed return true.
  if (name == "message_stop") return true;
  if (name == "error") {
    const auto* error = findMember(*event, "error");
    const auto* message = error ? findMember(*error, "message") : nullptr;
    // An error event without a string message is skipped like any unknown event.
    if (message && message->is_string())
      return fail(std::string(texts::kClaudeError) + message->get_ref<const std::string&>());
  }
  return false;
}

Result<bool> EventStreamReader::openAIPayload(std::string_view payload) {
  // The end marker is matched exactly, after the optional blank has been removed.
  if (payload == "[DONE]") return true;
  auto event = parseJson(payload);
  if (!event || !event->is_object()) return false;
  const auto* choices = findMember(*event, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return false;
  // Only the first choice is read; any other choices are ignored.
  const auto* delta = findMember(choices->front(), "delta");
  const auto* content = delta ? findMember(*delta, "content") : nullptr;
  if (content && content->is_string()) {
    // A failure of the reply limit returns at once, before any reasoning check. Otherwise one
    // delta can both hand over text and signal thinking.
    if (auto r = piece(content->get_ref<const std::string&>()); !r) return r;
  }
  // Reasoning models send their thoughts beside the content, under one of these names.
  if (onThinking_ && delta) {
    // The first non-empty reasoning member signals thinking once for the event, and the loop then
    // stops.
    for (const char* name : {"reasoning_content", "reasoning"}) {
      const auto* r = findMember(*delta, name);
      if (r && r->is_string() && !r->get_ref<const std::string&>().empty()) {
        onThinking_();
        break;
      }
    }
  }
  return false;
}

Result<bool> EventStreamReader::piece(const std::string& text) {
  // Comparing against the remaining room avoids overflowing replied_, which never passes
  // replyLimit_. With a limit of 10 and 8 bytes already handed over, a 3-byte piece fails and is
  // not passed on, while a 2-byte piece is accepted.
  if (text.size() > replyLimit_ - replied_) return fail(std::string(texts::kReplyTooLong));
  replied_ += text.size();
  streamFn_(text);
  return false;
}

namespace {
Status parseWhole(StreamProtocol protocol, std::string_view body, const StreamFn& streamFn) {
  // The reader gets no thinking callback and the default reply limit.
  EventStreamReader reader(protocol, streamFn);
  auto r = reader.feed(body);
  // finish runs only when feed neither failed nor met an end marker, so a last unterminated line
  // is still read.
  if (r && !*r) r = reader.finish();
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}
}  // namespace

Status parseClaudeSSE(std::string_view body, const StreamFn& streamFn) {
  return parseWhole(StreamProtocol::Claude, body, streamFn);
}

Status parseOpenAISS(std::string_view body, const StreamFn& streamFn) {
  return parseWhole(StreamProtocol::OpenAI, body, streamFn);
}

}  // namespace corvane
