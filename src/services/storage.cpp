#include "services/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "support/file.h"
#include "support/json.h"
#include "support/log.h"
#include "support/text.h"

namespace corvane {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConfigsFile = "configs.json";
constexpr std::string_view kMessagesSuffix = ".messages.json";
constexpr std::string_view kJsonSuffix = ".json";

int64_t clockNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string randomSuffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<uint64_t>(clockNanos())};
  std::string s(10, ' ');
  for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
  return s;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The whole configuration table as "configs.json" holds it: an object of configurations keyed by
// identifier, or null. A member that is null adds nothing.
Result<std::unordered_map<std::string, ModelConfig>> decodeConfigs(std::string_view text) {
  auto v = parseJson(text);
  if (!v) return std::unexpected(v.error());
  std::unordered_map<std::string, ModelConfig> table;
  if (v->is_null()) return table;
  if (!v->is_object()) return fail("configurations are not a JSON object");
  for (const auto& [key, member] : v->items()) {
    if (member.is_null()) continue;
    auto c = readModelConfig(member);
    if (!c) return std::unexpected(Error::wrap("configuration \"" + key + "\": ", c.error()));
    table[key] = std::move(*c);
  }
  return table;
}

// A history file: an array of messages, or null; null elements are dropped.
Result<std::vector<ChatMessage>> decodeMessages(std::string_view text) {
  auto v = parseJson(text);
  if (!v) return std::unexpected(v.error());
  std::vector<ChatMessage> list;
  if (v->is_null()) return list;
  if (!v->is_array()) return fail("history is not a JSON array");
  for (const auto& e : *v) {
    if (e.is_null()) continue;
    auto m = readChatMessage(e);
    if (!m) return std::unexpected(m.error());
    list.push_back(std::move(*m));
  }
  return list;
}

// A table or history file that cannot be read would be replaced by the next save of the same
// file, losing whatever it still holds; move it out of the way so a person can recover it.
void setAside(const std::string& path, const Error& why) {
  std::string aside = path + ".unreadable-" + std::to_string(clockNanos());
  if (::rename(path.c_str(), aside.c_str()) == 0) {
    logLine("storage: " + path + " could not be loaded (" + why.message + "); moved to " + aside);
  } else {
    logLine("storage: " + path + " could not be loaded (" + why.message +
            ") and could not be moved aside: " + std::strerror(errno));
  }
}

// Creates `path` and its missing parents with mode 0755 (less the umask); an existing directory
// is used as it is.
Status makeDirectories(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail("mkdir " + path + ": not a directory");
  }
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty() && parent != fs::path(path))
    if (auto up = makeDirectories(parent.string()); !up) return up;
  if (::mkdir(path.c_str(), 0755) != 0) {
    int err = errno;
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(errnoText("mkdir", path, err));
  }
  return {};
}

}  // namespace

Status writeFileAtomic(const std::string& path, std::string_view content) {
  if (path.find('\0') != std::string::npos) return fail("invalid path: it holds a NUL byte");
  fs::path target(path);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // A hidden name that does not end in ".json", so a temporary file left by a crash is never
  // taken for a record at the next start.
  std::string prefix = "." + target.filename().string() + ".tmp-";

  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = (dir / (prefix + randomSuffix())).string();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return fail(errnoText("open", tmp, errno));
  }
  if (fd < 0) return fail("open " + tmp + ": no free temporary name");

  auto abandon = [&](std::string message) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return fail(std::move(message));
  };

  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errnoText("write", tmp, errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(errnoText("sync", tmp, errno));
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return abandon(errnoText("close", tmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return abandon("rename " + tmp + " " + path + ": " + std::strerror(errno));
  // The directory is not synced: after a crash the name shows the old or the new content, each
  // whole, which is all a record file needs; a second sync per save would only slow every change.
  return {};
}

bool isLeftoverTemp(std::string_view name) {
  return name.starts_with(".") && name.find(".tmp-") != std::string_view::npos;
}

Result<std::unique_ptr<Storage>> Storage::NewStorage() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return fail("$HOME is not defined");
  std::string root = (fs::path(home) / "CorvaneStudio").lexically_normal().string();
  if (auto st = makeDirectories(root); !st) return std::unexpected(st.error());

  std::unique_ptr<Storage> s(new Storage(std::move(root)));
  s->loadAll();
  return s;
}

// ---- identifiers and paths ----

namespace {
std::atomic<int64_t (*)()> identifierClock{nullptr};
}  // namespace

void setIdentifierClockForTesting(int64_t (*clock)()) { identifierClock = clock; }

std::string Storage::newID(const char* prefix, int64_t& last) {
  auto clock = identifierClock.load();
  int64_t n = clock ? clock() : clockNanos();
  if (n <= last) n = last + 1;  // the clock has not moved on since the last one of this kind
  last = n;
  return prefix + std::to_string(n);
}

std::string Storage::diagramPath(const std::string& id) const { return root_ + "/" + id + ".json"; }

std::string Storage::messagesPath(const std::string& id) const {
  return root_ + "/" + id + std::string(kMessagesSuffix);
}

std::string Storage::configsPath() const { return root_ + "/" + std::string(kConfigsFile); }

// ---- loading ----

void Storage::loadAll() {
  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  if (ec) return;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code dirEc;
    if (it->is_directory(dirEc)) continue;
    std::string name = it->path().filename().string();
    // A save cut short by a crash leaves its temporary file; the record it was meant to replace
    // is whole, so the leftover is only clutter.
    if (isLeftoverTemp(name)) {
      fs::remove(it->path(), dirEc);
      continue;
    }
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());

  for (const auto& name : names) {
    std::string path = root_ + "/" + name;
    if (name == kConfigsFile) {
      auto text = readWholeFile(path);
      auto table = text ? decodeConfigs(*text) : std::unexpected(text.error());
      if (table) configs_ = std::move(*table);
      else setAside(path, table.error());
    } else if (endsWith(name, kMessagesSuffix)) {
      auto text = readWholeFile(path);
      auto list = text ? decodeMessages(*text) : std::unexpected(text.error());
      if (list) msgs_[name.substr(0, name.size() - kMessagesSuffix.size())] = std::move(*list);
      else setAside(path, list.error());
    } else if (endsWith(name, kJsonSuffix)) {
      // A diagram file that cannot be read is left where it is: its identifier is unknown, so no
      // save can ever write over it.
      auto text = readWholeFile(path);
      if (!text) continue;
      // Files in the store's own form are read directly, many times faster than through a
      // document tree; any other form (edited by hand, other escapes or members) goes the
      // general way, with the same result.
      std::optional<Diagram> d = readPlainDiagram(*text);
      if (!d) {
        auto v = parseJson(*text);
        if (!v) continue;
        auto r = readDiagram(*v);
        if (!r) continue;
        d = std::move(*r);
      }
      if (d->ID.empty()) continue;
      store(std::move(*d));
    }
  }
}

// ---- saving ----

namespace {
void saveFile(const std::string& path, std::string_view idOrName, const std::string& text) {
  Status st = isPlainName(idOrName) ? writeFileAtomic(path, text)
                                    : Status(fail("invalid identifier for a file name"));
  if (!st) logLine("storage: could not save " + path + ": " + st.error().message);
}
}  // namespace

void Storage::saveDiagram(const Diagram& d) {
  std::string text;
  JsonWriter w(text, /*indent=*/true);
  writeRecord(w, d);
  saveFile(diagramPath(d.ID), d.ID, text);
}

void Storage::saveMessages(const std::string& diagramID) {
  std::string text;
  JsonWriter w(text, /*indent=*/true);
  w.beginArray();
  if (auto it = msgs_.find(diagramID); it != msgs_.end())
    for (const auto& m : it->second) writeRecord(w, m);
  w.endArray();
  saveFile(messagesPath(diagramID), diagramID, text);
}

void Storage::saveConfigs() {
  std::vector<const std::pair<const std::string, ModelConfig>*> entries;
  entries.reserve(configs_.size());
  for (const auto& e : configs_) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string text;
  JsonWriter w(text, /*indent=*/true);
  w.beginObject();
  for (const auto* e : entries) {
    w.key(e->first);
    writeRecord(w, e->second);
  }
  w.endObject();
  saveFile(configsPath(), kConfigsFile, text);
}

// ---- diagrams ----

const Diagram& Storage::store(Diagram d) {
  auto stored = std::make_shared<const Diagram>(std::move(d));
  const Diagram& ref = *stored;
  diagrams_[ref.ID] = std::move(stored);
  return ref;
}

Diagram Storage::CreateDiagram(const std::string& name, const DiagramType& dtype,
                               const std::string& folder) {
  std::lock_guard lock(mu_);
  Diagram d;
  d.ID = newID("dia_", lastDiagramID_);
  d.Name = name;
  d.Type = dtype;
  d.Folder = folder;
  d.CreatedAt = Instant::now();
  d.UpdatedAt = Instant::now();
  saveDiagram(store(d));
  return d;
}

std::optional<Diagram> Storage::GetDiagram(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = diagrams_.find(id);
  if (it == diagrams_.end()) return std::nullopt;
  return *it->second;
}

std::shared_ptr<const Diagram> Storage::FindDiagram(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = diagrams_.find(id);
  return it == diagrams_.end() ? nullptr : it->second;
}

void Storage::UpdateDiagram(Diagram d) {
  std::lock_guard lock(mu_);
  d.UpdatedAt = Instant::now();
  saveDiagram(store(std::move(d)));
}

void Storage::DeleteDiagram(const std::string& id, const std::function<void()>& beforeFiles) {
  {
    std::lock_guard lock(mu_);
    auto it = diagrams_.find(id);
    if (it == diagrams_.end()) return;
    diagrams_.erase(it);
    msgs_.erase(id);
  }
  // Outside the lock: what it removes may itself ask whether the diagram exists.
  if (beforeFiles) beforeFiles();
  if (!isPlainName(id)) return;
  std::lock_guard lock(mu_);
  // A chat begun meanwhile names an identifier without a diagram; its history goes with the file.
  msgs_.erase(id);
  // The history goes with the diagram, or the next start would load it back; the diagram file
  // last, so that until then the diagram is there to be deleted again.
  for (const std::string& path : {messagesPath(id), diagramPath(id)})
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      // Otherwise the deleted diagram comes back at the next start without a word.
      logLine("could not remove " + path + ": " + std::strerror(errno));
}

std::vector<Diagram> Storage::ListDiagrams() {
  auto shared = SnapshotDiagrams();
  std::vector<Diagram> out;
  out.reserve(shared.size());
  for (const auto& d : shared) out.push_back(*d);
  return out;
}

std::vector<std::shared_ptr<const Diagram>> Storage::SnapshotDiagrams() {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<const Diagram>> out;
  out.reserve(diagrams_.size());
  for (const auto& [id, d] : diagrams_) out.push_back(d);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return b->UpdatedAt < a->UpdatedAt; });
  return out;
}

std::vector<std::string> Storage::ListFolders() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [id, d] : diagrams_)
    if (!d->Folder.empty()) out.push_back(d->Folder);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool Storage::ChangeDiagram(const std::string& id, const std::string& name,
                            const std::string& folder) {
  std::lock_guard lock(mu_);
  auto it = diagrams_.find(id);
  if (it == diagrams_.end()) return false;
  Diagram d = *it->second;
  if (!name.empty()) d.Name = name;
  if (!folder.empty()) d.Folder = folder;
  d.UpdatedAt = Instant::now();
  saveDiagram(store(std::move(d)));
  return true;
}

bool Storage::StoreDrawing(const std::string& id, const std::string& html, const std::string& json) {
  std::lock_guard lock(mu_);
  auto it = diagrams_.find(id);
  if (it == diagrams_.end()) return false;
  Diagram d = *it->second;
  d.HTMLContent = html;
  d.JSONContent = json;
  d.UpdatedAt = Instant::now();
  saveDiagram(store(std::move(d)));
  return true;
}

// ---- chat histories ----

ChatMessage Storage::appendMessage(const std::string& diagramID, const std::string& role,
                                   const std::string& content, const std::vector<AttachmentRef>& attachments) {
  ChatMessage m;
  m.ID = newID("msg_", lastMessageID_);
  m.DiagramID = diagramID;
  m.Role = role;
  m.Content = content;
  m.Timestamp = Instant::now();
  m.Attachments = attachments;
  msgs_[diagramID].push_back(m);
  saveMessages(diagramID);
  return m;
}

ChatMessage Storage::AddMessage(const std::string& diagramID, const std::string& role,
                                const std::string& content) {
  std::lock_guard lock(mu_);
  return appendMessage(diagramID, role, content);
}

std::vector<ChatMessage> Storage::GetMessages(const std::string& diagramID) {
  std::lock_guard lock(mu_);
  auto it = msgs_.find(diagramID);
  if (it == msgs_.end()) return {};
  return it->second;
}

Storage::ChatTurn Storage::BeginTurn(const std::string& diagramID, const std::string& text, bool retry,
                                     const std::vector<AttachmentRef>& attachments) {
  std::lock_guard lock(mu_);
  ChatTurn turn{diagramID, diagrams_.contains(diagramID)};
  if (retry) {
    if (auto it = msgs_.find(diagramID); it != msgs_.end()) {
      auto& list = it->second;
      size_t n = list.size();
      bool emptyAnswer = n >= 2 && list[n - 1].Role == "assistant" && trimSpace(list[n - 1].Content).empty();
      size_t asked = n - (emptyAnswer ? 2 : 1);
      if (n > 0 && list[asked].Role == "user" && list[asked].Content == text &&
          (attachments.empty() || list[asked].Attachments == attachments)) {
        if (emptyAnswer) {
          list.pop_back();
          saveMessages(diagramID);
        }
        return turn;
      }
    }
  }
  appendMessage(diagramID, "user", text, attachments);
  return turn;
}

bool Storage::EndTurn(const ChatTurn& turn, const std::string& reply) {
  std::lock_guard lock(mu_);
  if (turn.forDiagram && !diagrams_.contains(turn.diagramID)) return false;
  appendMessage(turn.diagramID, "assistant", reply);
  return true;
}

// ---- model configurations ----

void Storage::SaveConfig(ModelConfig& c) {
  std::lock_guard lock(mu_);
  if (c.ID.empty()) {
    c.ID = newID("cfg_", lastConfigID_);
    c.CreatedAt = Instant::now();
  }
  configs_[c.ID] = c;
  saveConfigs();
}

bool Storage::UpdateConfig(const ModelConfig& c) {
  std::lock_guard lock(mu_);
  auto it = configs_.find(c.ID);
  if (it == configs_.end()) return false;
  ModelConfig& stored = it->second;
  stored.Name = c.Name;
  stored.Provider = c.Provider;
  stored.BaseURL = c.BaseURL;
  stored.ModelName = c.ModelName;
  stored.Temperature = c.Temperature;
  stored.MaxTokens = c.MaxTokens;
  if (!c.APIKey.empty()) stored.APIKey = c.APIKey;
  saveConfigs();
  return true;
}

// Configurations carry the key they were created with during this run, if any; the key store
// (app/keys) decides which key a request sends.
std::vector<ModelConfig> Storage::GetConfigs() {
  std::vector<ModelConfig> out;
  {
    std::lock_guard lock(mu_);
    out.reserve(configs_.size());
    for (const auto& [id, c] : configs_) out.push_back(c);
  }
  std::sort(out.begin(), out.end(),
            [](const ModelConfig& a, const ModelConfig& b) { return a.CreatedAt < b.CreatedAt; });
  return out;
}

std::optional<ModelConfig> Storage::GetActiveConfig() {
  std::lock_guard lock(mu_);
  for (const auto& [id, c] : configs_) {
    if (c.IsActive) return c;
  }
  return std::nullopt;
}

void Storage::SetActiveConfig(const std::string& id) {
  std::lock_guard lock(mu_);
  for (auto& [key, c] : configs_) c.IsActive = c.ID == id;
  saveConfigs();
}

void Storage::DeleteConfig(const std::string& id) {
  std::lock_guard lock(mu_);
  configs_.erase(id);
  saveConfigs();
}

}  // namespace corvane
