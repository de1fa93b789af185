#pragma once
// The service's one piece of shared state: diagrams, chat histories and model configurations,
// held in memory and written as JSON files to ~/CorvaneStudio on every change.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "models/types.h"
#include "support/error.h"

namespace corvane {

class Storage {
 public:
  // Data directory $HOME/CorvaneStudio, created (0755) and loaded.
  static Result<std::unique_ptr<Storage>> NewStorage();

  Diagram CreateDiagram(const std::string& name, const DiagramType& dtype, const std::string& folder);
  std::optional<Diagram> GetDiagram(const std::string& id);
  // The stored record itself, shared rather than copied (a stored record is never changed in
  // place), or null. For replies that only read it: a drawing is hundreds of kilobytes.
  std::shared_ptr<const Diagram> FindDiagram(const std::string& id);
  void UpdateDiagram(Diagram d);
  // Deletes a diagram and its history. From the start nothing more can be stored for it;
  // `beforeFiles` then runs (outside the lock) to remove what belongs to it elsewhere, and the
  // history file goes before the diagram's own, so that a crash part way leaves the diagram whole
  // and deletable again rather than things that belong to no diagram.
  void DeleteDiagram(const std::string& id, const std::function<void()>& beforeFiles = {});
  std::vector<Diagram> ListDiagrams();
  std::vector<std::string> ListFolders();

  // Applies a non-empty name and folder to the diagram as stored now and stamps UpdatedAt.
  // False, with nothing written, when no such diagram exists (it is never brought back).
  bool ChangeDiagram(const std::string& id, const std::string& name, const std::string& folder);
  // Stores a drawing and the document it came from on the diagram as stored now, stamping
  // UpdatedAt; a rename or move made meanwhile stays. False when the diagram no longer exists.
  bool StoreDrawing(const std::string& id, const std::string& html, const std::string& json);
  // Every diagram as it is stored now, latest UpdatedAt first, without copying: a stored record
  // is never changed in place (a change stores a new one), so the list reply can be written from
  // these after the lock is released, however long the client takes to read it.
  std::vector<std::shared_ptr<const Diagram>> SnapshotDiagrams();

  ChatMessage AddMessage(const std::string& diagramID, const std::string& role, const std::string& content);
  std::vector<ChatMessage> GetMessages(const std::string& diagramID);

  // A chat's messages. A chat begun for a diagram stores its reply only while the diagram exists:
  // once it is deleted, the delete wins. One begun for an identifier without a diagram stores its
  // messages as any history.
  struct ChatTurn {
    std::string diagramID;
    bool forDiagram = false;
  };
  // Stores the user's message. With `retry`, a history that ends with this very text unanswered
  // (the user's message last, or followed only by an empty answer) takes it again instead: the
  // message is not stored twice, and the empty answer is dropped.
  // A retry that carries attachments matches only a message with the same ones; one without any
  // takes the message with those it has.
  ChatTurn BeginTurn(const std::string& diagramID, const std::string& text, bool retry,
                     const std::vector<AttachmentRef>& attachments = {});
  // Stores the reply; false, with nothing stored, when the turn's diagram was deleted meanwhile.
  bool EndTurn(const ChatTurn& turn, const std::string& reply);

  void SaveConfig(ModelConfig& c);
  // Replaces the name, provider, base URL, model, temperature and max tokens of the stored
  // configuration c.ID, and its in-memory key when c.APIKey is not empty; whether it is active and
  // when it was created stay. False, with nothing written, when no such configuration exists.
  bool UpdateConfig(const ModelConfig& c);
  std::vector<ModelConfig> GetConfigs();
  std::optional<ModelConfig> GetActiveConfig();
  void SetActiveConfig(const std::string& id);
  void DeleteConfig(const std::string& id);

  const std::string& root() const { return root_; }

 private:
  explicit Storage(std::string root) : root_(std::move(root)) {}
  void loadAll();
  void saveDiagram(const Diagram& d);
  void saveMessages(const std::string& diagramID);
  void saveConfigs();
  // Appends a message to a history and saves it; mu_ is held.
  ChatMessage appendMessage(const std::string& diagramID, const std::string& role, const std::string& content,
                            const std::vector<AttachmentRef>& attachments = {});
  std::string diagramPath(const std::string& id) const;
  std::string messagesPath(const std::string& id) const;
  std::string configsPath() const;
  std::string newID(const char* prefix, int64_t& last);
  // Replaces the stored record of d.ID (copy-on-write: readers may still hold the old one).
  const Diagram& store(Diagram d);

  std::string root_;
  std::unordered_map<std::string, std::shared_ptr<const Diagram>> diagrams_;
  std::unordered_map<std::string, std::vector<ChatMessage>> msgs_;
  std::unordered_map<std::string, ModelConfig> configs_;
  std::mutex mu_;
  int64_t lastDiagramID_ = 0, lastMessageID_ = 0, lastConfigID_ = 0;
};

// Writes `content` to `path` through a temporary file in the same directory and a rename, so a
// crash never leaves a torn or empty file. Mode 0644 (subject to the umask).
Status writeFileAtomic(const std::string& path, std::string_view content);
// Whether a file name is that of such a temporary file, left behind when a crash cut a write short.
bool isLeftoverTemp(std::string_view name);

// For tests: replaces the nanosecond clock that identifiers are read from (a frozen or backward
// clock shows that identifiers stay unique); nullptr restores the system clock.
void setIdentifierClockForTesting(int64_t (*clock)());

}  // namespace corvane
