#pragma once
// The records the service keeps, and their JSON form in the record files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error.h"
#include "support/instant.h"
#include "support/json.h"

namespace corvane {

using DiagramType = std::string;
using ProviderType = std::string;

// Look-ups of a diagram type; an unknown text shows as "架构图" with the icon "📄".
std::string_view DisplayName(std::string_view type);
std::string_view Icon(std::string_view type);

struct Diagram {
  std::string ID;
  std::string Name;
  DiagramType Type;
  std::string Folder;
  std::string JSONContent;
  std::string HTMLContent;
  std::vector<std::string> Tags;
  Instant CreatedAt;
  Instant UpdatedAt;
};

// A file the user attached to a chat message. Its bytes live beside the history, named by their
// content hash (File); the history holds this reference only.
struct AttachmentRef {
  std::string Name;  // the user's file name, shown and sent with a text file
  std::string Type;  // media type from the content: image/png, image/jpeg, image/webp, image/gif, text/plain
  std::string File;  // "<sha-256 hex>.<ext>" inside the diagram's attachment directory
  int64_t Size = 0;
  bool operator==(const AttachmentRef&) const = default;
};

struct ChatMessage {
  std::string ID;
  std::string DiagramID;
  std::string Role;
  std::string Content;
  Instant Timestamp;
  std::vector<AttachmentRef> Attachments;  // written only when there are some
};

struct ModelConfig {
  std::string ID;
  std::string Name;
  ProviderType Provider;
  std::string BaseURL;
  std::string ModelName;
  std::string APIKey;  // memory only: never written, never read
  double Temperature = 0;
  int64_t MaxTokens = 0;
  bool IsActive = false;
  Instant CreatedAt;
};

// An attachment as a provider request carries it: the bytes themselves.
struct AIAttachment {
  std::string Name;
  std::string Type;  // as AttachmentRef::Type
  std::string Data;
};

struct AIMessage {
  AIMessage() = default;
  // Most messages carry no attachments: {"user", "text"} stays the way to write one.
  AIMessage(std::string role, std::string content, std::vector<AIAttachment> attachments = {})
      : Role(std::move(role)), Content(std::move(content)), Attachments(std::move(attachments)) {}
  std::string Role;
  std::string Content;
  std::vector<AIAttachment> Attachments;
};

// The JSON forms of the records (src/models/records.cpp holds one table of members for each).
//
// File form: members in field order. The writer decides compact or indented.
void writeRecord(JsonWriter& w, const Diagram& d);
void writeRecord(JsonWriter& w, const ChatMessage& m);
void writeRecord(JsonWriter& w, const ModelConfig& c);

// Reply form: members in byte order of their names. A diagram adds its type's icon and display
// name and leaves out its tags; the summary form also leaves out the drawing and its document,
// which the list of a large library does not need. A message is its role, content and timestamp;
// a configuration is never its key nor its creation time.
void writeReply(JsonWriter& w, const Diagram& d, bool summary = false);
void writeReply(JsonWriter& w, const ChatMessage& m);
void writeReply(JsonWriter& w, const ModelConfig& c);

// Lenient reading: exact member name, else without regard to case; missing or null leaves the
// field empty; a value of the wrong kind fails the whole record.
Result<Diagram> readDiagram(const nlohmann::ordered_json& v);
Result<ChatMessage> readChatMessage(const nlohmann::ordered_json& v);
Result<ModelConfig> readModelConfig(const nlohmann::ordered_json& v);

// A diagram file in the form the store writes (each member at most once, under its own name,
// texts as strings, tags as an array of strings), read directly from its text. Gives nothing for
// any other form; such a file is read with parseJson and readDiagram, which give the same
// record for every text this one accepts.
std::optional<Diagram> readPlainDiagram(std::string_view text);

}  // namespace corvane
