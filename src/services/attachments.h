#pragma once
// Files the user attaches to chat messages: checked by their content, kept in
// <data>/<diagram id>.attachments/<sha-256 hex>.<ext> beside the diagram's history, read back for
// every later chat of the diagram, removed with it.
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/types.h"
#include "support/error.h"

namespace corvane {

// The limits of one chat message. The page checks the same ones before sending.
inline constexpr size_t kMaxAttachments = 4;
inline constexpr size_t kMaxImageBytes = 5 * 1024 * 1024;
inline constexpr size_t kMaxTextBytes = 200 * 1024;

// An attachment as it arrives, before it is checked.
struct IncomingAttachment {
  std::string Name;
  std::string Data;  // the file's bytes
};

// The media type of `data` by its leading bytes (PNG, JPEG, WebP, GIF), or "" for none of them.
std::string_view imageTypeOf(std::string_view data);
// Whether `data` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view data);

// Checks one attachment by its content, never its name: an image by its leading bytes (a PNG named
// "notes.txt" is a PNG), anything else must be UTF-8 text without NUL bytes. Gives the reference
// it will be stored under, or the error text the page explains (error_texts.h).
Result<AttachmentRef> checkAttachment(const IncomingAttachment& in);

class AttachmentStore {
 public:
  explicit AttachmentStore(std::string root) : root_(std::move(root)) {}

  // Writes each file that is not there yet, each through a temporary file and a rename, so a crash
  // leaves whole files or none. Files written before a failure stay until the next start-up,
  // when no history names them (RemoveUnreferenced).
  Status Write(const std::string& diagramID, const std::vector<AttachmentRef>& refs,
               const std::vector<IncomingAttachment>& files);
  // The bytes of one stored attachment.
  Result<std::string> Read(const std::string& diagramID, const AttachmentRef& ref) const;
  // The path of a stored file by its name, or "" when the name is not one this store gives.
  std::string PathOf(const std::string& diagramID, std::string_view file) const;
  void RemoveAll(const std::string& diagramID);
  // At start-up: removes every stored file that no history names (`referenced` gives the file
  // names a diagram's history holds), with the directories left empty, and crash leftovers.
  void RemoveUnreferenced(const std::function<std::set<std::string>(const std::string& diagramID)>& referenced);

 private:
  std::string dir(const std::string& diagramID) const;
  std::string root_;
  std::mutex mu_;  // a write never interleaves with the removal of the same directory
};

}  // namespace corvane
