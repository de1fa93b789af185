// The JSON forms of the records. Each record has one table of its members; the file writer, the
// readers and the reply writers all walk it, so a member is named, typed and placed in one line.
#include <algorithm>
#include <array>
#include <type_traits>
#include <variant>

#include "models/types.h"

namespace corvane {
namespace {

using J = nlohmann::ordered_json;

// The forms a member appears in.
enum Form : unsigned {
  kFile = 1,     // record files: members in table order, each read back by the readers
  kReply = 2,    // HTTP replies: members in byte order
  kSummary = 4,  // the reply form in a list of a large library
  kIfAny = 8,    // a list written only when it holds something, so records without one keep their form
};
constexpr unsigned kEverywhere = kFile | kReply | kSummary;

// A member's value: a field of the record, or, in replies only, something worked out from it.
template <class Rec>
using Computed = void (*)(JsonWriter&, const Rec&);
template <class Rec>
using Source = std::variant<std::string Rec::*, std::vector<std::string> Rec::*, Instant Rec::*,
                            double Rec::*, int64_t Rec::*, bool Rec::*,
                            std::vector<AttachmentRef> Rec::*, Computed<Rec>>;

template <class Rec>
struct Field {
  std::string_view name;
  Source<Rec> source;
  unsigned forms;
};

template <class Rec>
struct Table;

void writeIcon(JsonWriter& w, const Diagram& d) { w.string(Icon(d.Type)); }
void writeTypeName(JsonWriter& w, const Diagram& d) { w.string(DisplayName(d.Type)); }

// The file form follows the order of each table; stored files depend on it byte for byte.
template <>
struct Table<Diagram> {
  static constexpr Field<Diagram> fields[] = {
      {"id", &Diagram::ID, kEverywhere},
      {"name", &Diagram::Name, kEverywhere},
      {"type", &Diagram::Type, kEverywhere},
      {"folder", &Diagram::Folder, kEverywhere},
      {"json_content", &Diagram::JSONContent, kFile | kReply},
      {"html_content", &Diagram::HTMLContent, kFile | kReply},
      {"tags", &Diagram::Tags, kFile},
      {"created_at", &Diagram::CreatedAt, kEverywhere},
      {"updated_at", &Diagram::UpdatedAt, kEverywhere},
      {"icon", &writeIcon, kReply | kSummary},
      {"type_name", &writeTypeName, kReply | kSummary},
  };
};

template <>
struct Table<ChatMessage> {
  static constexpr Field<ChatMessage> fields[] = {
      {"id", &ChatMessage::ID, kFile},
      {"diagram_id", &ChatMessage::DiagramID, kFile},
      {"role", &ChatMessage::Role, kFile | kReply},
      {"content", &ChatMessage::Content, kFile | kReply},
      {"timestamp", &ChatMessage::Timestamp, kFile | kReply},
      {"attachments", &ChatMessage::Attachments, kFile | kReply | kIfAny},
  };
};

// APIKey is no member at all: the key lives in the keychain and in memory only.
template <>
struct Table<ModelConfig> {
  static constexpr Field<ModelConfig> fields[] = {
      {"id", &ModelConfig::ID, kFile | kReply},
      {"name", &ModelConfig::Name, kFile | kReply},
      {"provider", &ModelConfig::Provider, kFile | kReply},
      {"base_url", &ModelConfig::BaseURL, kFile | kReply},
      {"model_name", &ModelConfig::ModelName, kFile | kReply},
      {"temperature", &ModelConfig::Temperature, kFile | kReply},
      {"max_tokens", &ModelConfig::MaxTokens, kFile | kReply},
      {"is_active", &ModelConfig::IsActive, kFile | kReply},
      {"created_at", &ModelConfig::CreatedAt, kFile},
  };
};

template <class Rec>
constexpr bool isComputed(const Field<Rec>& f) {
  return std::holds_alternative<Computed<Rec>>(f.source);
}

// The positions of a table's members in byte order of their names, for the reply forms. Worked
// out when compiling, which also refuses a table naming one member twice, or a computed member
// in the file form (it would be written and never read back).
template <class Rec>
consteval auto byteOrder() {
  constexpr auto& fields = Table<Rec>::fields;
  constexpr size_t n = std::size(fields);
  std::array<size_t, n> order{};
  for (size_t i = 0; i < n; ++i) {
    order[i] = i;
    if (isComputed(fields[i]) && (fields[i].forms & kFile)) throw "a computed member in the file form";
  }
  // std::string_view compares as unsigned bytes.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return fields[a].name < fields[b].name; });
  for (size_t i = 1; i < n; ++i)
    if (fields[order[i - 1]].name == fields[order[i]].name) throw "two members of one name";
  return order;
}
template <class Rec>
constexpr auto kByteOrder = byteOrder<Rec>();

void writeValue(JsonWriter& w, const std::string& v) { w.string(v); }
void writeValue(JsonWriter& w, const std::vector<std::string>& v) { w.strings(v); }
void writeValue(JsonWriter& w, const Instant& v) { w.instant(v); }
void writeValue(JsonWriter& w, double v) { w.number(v); }
void writeValue(JsonWriter& w, int64_t v) { w.integer(v); }
void writeValue(JsonWriter& w, bool v) { w.boolean(v); }
void writeValue(JsonWriter& w, const std::vector<AttachmentRef>& list) {
  w.beginArray();
  for (const auto& a : list)
    w.beginObject().key("file").string(a.File).key("name").string(a.Name).key("size").integer(a.Size)
        .key("type").string(a.Type).endObject();
  w.endArray();
}

template <class T>
bool isEmptyList(const T& v) {
  if constexpr (requires { v.empty(); }) return v.empty();
  else return false;
}

template <class Rec>
void writeForm(JsonWriter& w, const Rec& r, Form form) {
  constexpr auto& fields = Table<Rec>::fields;
  auto member = [&](const Field<Rec>& f) {
    if (!(f.forms & form)) return;
    if (f.forms & kIfAny) {
      bool empty = std::visit([&](auto source) {
        if constexpr (std::is_member_object_pointer_v<decltype(source)>) return isEmptyList(r.*source);
        else return false;
      }, f.source);
      if (empty) return;
    }
    w.key(f.name);
    std::visit([&](auto source) {
      if constexpr (std::is_member_object_pointer_v<decltype(source)>) writeValue(w, r.*source);
      else source(w, r);
    }, f.source);
  };
  w.beginObject();
  if (form == kFile) {
    for (const auto& f : fields) member(f);
  } else {
    for (size_t i : kByteOrder<Rec>) member(fields[i]);
  }
  w.endObject();
}

// Each read leaves the field as it is for a missing member or null, and fails on a wrong kind.
class RecordReader {
 public:
  explicit RecordReader(const J& v) : v_(v) {}

  void read(std::string_view name, std::string& out) {
    if (const J* m = present(name)) {
      if (m->is_string()) out = m->get<std::string>();
      else bad(name);
    }
  }
  void read(std::string_view name, std::vector<std::string>& out) {
    const J* m = present(name);
    if (!m) return;
    if (!m->is_array()) return bad(name);
    out.clear();
    for (const auto& e : *m) {
      if (e.is_string()) out.push_back(e.get<std::string>());
      else if (e.is_null()) out.emplace_back();
      else return bad(name);
    }
  }
  void read(std::string_view name, Instant& out) {
    const J* m = present(name);
    if (!m) return;
    std::optional<Instant> t;
    if (m->is_string()) t = Instant::parseRFC3339(m->get_ref<const std::string&>());
    if (t) out = *t;
    else bad(name);
  }
  void read(std::string_view name, double& out) {
    if (const J* m = present(name)) {
      if (m->is_number()) out = m->get<double>();
      else bad(name);
    }
  }
  void read(std::string_view name, int64_t& out) {
    const J* m = present(name);
    if (!m) return;
    if (m->is_number_unsigned() && m->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
      out = static_cast<int64_t>(m->get<uint64_t>());
    else if (m->is_number_integer() && !m->is_number_unsigned())
      out = m->get<int64_t>();
    else
      bad(name);
  }
  void read(std::string_view name, bool& out) {
    if (const J* m = present(name)) {
      if (m->is_boolean()) out = m->get<bool>();
      else bad(name);
    }
  }
  void read(std::string_view name, std::vector<AttachmentRef>& out) {
    const J* m = present(name);
    if (!m) return;
    if (!m->is_array()) return bad(name);
    out.clear();
    for (const auto& e : *m) {
      if (e.is_null()) continue;
      if (!e.is_object()) return bad(name);
      AttachmentRef a;
      RecordReader inner(e);
      inner.read("name", a.Name);
      inner.read("type", a.Type);
      inner.read("file", a.File);
      inner.read("size", a.Size);
      if (!inner.status()) return bad(name);
      out.push_back(std::move(a));
    }
  }
  Status status() const {
    if (!error_.empty()) return fail(error_);
    return {};
  }

 private:
  const J* present(std::string_view name) {
    const J* m = findMember(v_, name);
    return m && !m->is_null() ? m : nullptr;
  }
  void bad(std::string_view name) {
    if (error_.empty()) error_ = "wrong kind of value for member \"" + std::string(name) + "\"";
  }
  const J& v_;
  std::string error_;
};

// Reads the members of the file form, in table order (the first wrong one is the one reported).
template <class Rec>
Result<Rec> readForm(const J& v) {
  Rec r;
  if (v.is_null()) return r;
  if (!v.is_object()) return fail("record is not a JSON object");
  RecordReader rd(v);
  for (const auto& f : Table<Rec>::fields) {
    if (!(f.forms & kFile)) continue;
    std::visit([&](auto source) {
      if constexpr (std::is_member_object_pointer_v<decltype(source)>) rd.read(f.name, r.*source);
    }, f.source);
  }
  if (auto st = rd.status(); !st) return std::unexpected(st.error());
  return r;
}

}  // namespace

void writeRecord(JsonWriter& w, const Diagram& d) { writeForm(w, d, kFile); }
void writeRecord(JsonWriter& w, const ChatMessage& m) { writeForm(w, m, kFile); }
void writeRecord(JsonWriter& w, const ModelConfig& c) { writeForm(w, c, kFile); }

void writeReply(JsonWriter& w, const Diagram& d, bool summary) { writeForm(w, d, summary ? kSummary : kReply); }
void writeReply(JsonWriter& w, const ChatMessage& m) { writeForm(w, m, kReply); }
void writeReply(JsonWriter& w, const ModelConfig& c) { writeForm(w, c, kReply); }

Result<Diagram> readDiagram(const J& v) { return readForm<Diagram>(v); }
Result<ChatMessage> readChatMessage(const J& v) { return readForm<ChatMessage>(v); }
Result<ModelConfig> readModelConfig(const J& v) { return readForm<ModelConfig>(v); }

namespace {
// Plain JSON white space.
void skipSpace(std::string_view t, size_t& i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\r' || t[i] == '\t')) ++i;
}
bool expect(std::string_view t, size_t& i, char c) {
  skipSpace(t, i);
  if (i >= t.size() || t[i] != c) return false;
  ++i;
  return true;
}

// One member value in the plain form the file writer makes; false for anything else.
bool readPlain(std::string_view t, size_t& i, std::string& out) { return decodePlainString(t, i, out); }
bool readPlain(std::string_view t, size_t& i, Instant& out) {
  std::string text;
  if (!decodePlainString(t, i, text)) return false;
  auto parsed = Instant::parseRFC3339(text);
  if (!parsed) return false;
  out = *parsed;
  return true;
}
bool readPlain(std::string_view t, size_t& i, std::vector<std::string>& out) {
  if (!expect(t, i, '[')) return false;
  skipSpace(t, i);
  if (i < t.size() && t[i] == ']') {
    ++i;
    return true;
  }
  std::string text;
  for (;;) {
    skipSpace(t, i);
    if (!decodePlainString(t, i, text)) return false;
    out.push_back(text);
    skipSpace(t, i);
    if (i < t.size() && t[i] == ']') {
      ++i;
      return true;
    }
    if (!expect(t, i, ',')) return false;
  }
}
}  // namespace

std::optional<Diagram> readPlainDiagram(std::string_view t) {
  constexpr auto& fields = Table<Diagram>::fields;
  static_assert(std::size(fields) <= 32, "one bit a member");
  Diagram d;
  size_t i = 0;
  if (!expect(t, i, '{')) return std::nullopt;
  skipSpace(t, i);
  if (i < t.size() && t[i] == '}') {
    ++i;
  } else {
    uint32_t seen = 0;
    std::string name;
    for (;;) {
      skipSpace(t, i);
      if (!decodePlainString(t, i, name) || !expect(t, i, ':')) return std::nullopt;
      skipSpace(t, i);
      // Only a member of the file form, under its own name and once; all else goes the general way.
      size_t k = 0;
      while (k < std::size(fields) && !(fields[k].name == name && (fields[k].forms & kFile))) ++k;
      if (k == std::size(fields) || (seen & (1u << k))) return std::nullopt;
      seen |= 1u << k;
      bool ok = std::visit([&](auto source) {
        if constexpr (requires { readPlain(t, i, d.*source); }) return readPlain(t, i, d.*source);
        else return false;
      }, fields[k].source);
      if (!ok) return std::nullopt;
      skipSpace(t, i);
      if (i < t.size() && t[i] == '}') { ++i; break; }
      if (!expect(t, i, ',')) return std::nullopt;
    }
  }
  skipSpace(t, i);
  if (i != t.size()) return std::nullopt;
  return d;
}

}  // namespace corvane
