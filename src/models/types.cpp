#include "models/types.h"

namespace corvane {

namespace {
struct TypeInfo {
  std::string_view value, displayName, icon;
};
constexpr TypeInfo kTypes[] = {
    {"architecture", "架构图", "\U0001F5FA"},
    {"workflow", "工作流", "\U0001F500"},
    {"sequence", "时序图", "\u2194"},
    {"dataflow", "数据流", "\u27A1"},
    {"lifecycle", "生命周期", "\U0001F504"},
};
const TypeInfo* findType(std::string_view t) {
  for (const auto& info : kTypes)
    if (info.value == t) return &info;
  return nullptr;
}
}  // namespace

std::string_view DisplayName(std::string_view type) {
  const auto* t = findType(type);
  return t ? t->displayName : "架构图";
}

std::string_view Icon(std::string_view type) {
  const auto* t = findType(type);
  return t ? t->icon : "\U0001F4C4";
}

void writeRecord(JsonWriter& w, const Diagram& d) {
  w.beginObject();
  w.key("id").string(d.ID);
  w.key("name").string(d.Name);
  w.key("type").string(d.Type);
  w.key("folder").string(d.Folder);
  w.key("json_content").string(d.JSONContent);
  w.key("html_content").string(d.HTMLContent);
  w.key("tags").strings(d.Tags);
  w.key("created_at").instant(d.CreatedAt);
  w.key("updated_at").instant(d.UpdatedAt);
  w.endObject();
}

void writeRecord(JsonWriter& w, const ChatMessage& m) {
  w.beginObject();
  w.key("id").string(m.ID);
  w.key("diagram_id").string(m.DiagramID);
  w.key("role").string(m.Role);
  w.key("content").string(m.Content);
  w.key("timestamp").instant(m.Timestamp);
  w.endObject();
}

void writeRecord(JsonWriter& w, const ModelConfig& c) {
  w.beginObject();
  w.key("id").string(c.ID);
  w.key("name").string(c.Name);
  w.key("provider").string(c.Provider);
  w.key("base_url").string(c.BaseURL);
  w.key("model_name").string(c.ModelName);
  w.key("temperature").number(c.Temperature);
  w.key("max_tokens").integer(c.MaxTokens);
  w.key("is_active").boolean(c.IsActive);
  w.key("created_at").instant(c.CreatedAt);
  w.endObject();
}

namespace {

using J = nlohmann::ordered_json;

// Each reader leaves the field as it is for a missing member or null, and fails on a wrong kind.
class RecordReader {
 public:
  explicit RecordReader(const J& v) : v_(v) {}
  bool isObject() const { return v_.is_object(); }

  void text(std::string_view name, std::string& out) {
    if (const J* m = present(name)) {
      if (m->is_string()) out = m->get<std::string>();
      else bad(name);
    }
  }
  void texts(std::string_view name, std::vector<std::string>& out) {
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
  void instant(std::string_view name, Instant& out) {
    const J* m = present(name);
    if (!m) return;
    std::optional<Instant> t;
    if (m->is_string()) t = Instant::parseRFC3339(m->get_ref<const std::string&>());
    if (t) out = *t;
    else bad(name);
  }
  void number(std::string_view name, double& out) {
    if (const J* m = present(name)) {
      if (m->is_number()) out = m->get<double>();
      else bad(name);
    }
  }
  void integer(std::string_view name, int64_t& out) {
    const J* m = present(name);
    if (!m) return;
    if (m->is_number_unsigned() && m->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
      out = static_cast<int64_t>(m->get<uint64_t>());
    else if (m->is_number_integer() && !m->is_number_unsigned())
      out = m->get<int64_t>();
    else
      bad(name);
  }
  void boolean(std::string_view name, bool& out) {
    if (const J* m = present(name)) {
      if (m->is_boolean()) out = m->get<bool>();
      else bad(name);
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

template <class Rec, class Fill>
Result<Rec> readRecord(const J& v, Fill fill) {
  Rec r;
  if (v.is_null()) return r;
  RecordReader rd(v);
  if (!rd.isObject()) return fail("record is not a JSON object");
  fill(rd, r);
  if (auto st = rd.status(); !st) return std::unexpected(st.error());
  return r;
}

}  // namespace

Result<Diagram> readDiagram(const J& v) {
  return readRecord<Diagram>(v, [](RecordReader& rd, Diagram& d) {
    rd.text("id", d.ID);
    rd.text("name", d.Name);
    rd.text("type", d.Type);
    rd.text("folder", d.Folder);
    rd.text("json_content", d.JSONContent);
    rd.text("html_content", d.HTMLContent);
    rd.texts("tags", d.Tags);
    rd.instant("created_at", d.CreatedAt);
    rd.instant("updated_at", d.UpdatedAt);
  });
}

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
}  // namespace

std::optional<Diagram> readPlainDiagram(std::string_view t) {
  Diagram d;
  size_t i = 0;
  if (!expect(t, i, '{')) return std::nullopt;
  skipSpace(t, i);
  if (i < t.size() && t[i] == '}') {
    ++i;
  } else {
    unsigned seen = 0;
    std::string name, text;
    for (;;) {
      skipSpace(t, i);
      if (!decodePlainString(t, i, name) || !expect(t, i, ':')) return std::nullopt;
      skipSpace(t, i);
      std::string* field = nullptr;
      Instant* when = nullptr;
      unsigned bit = 0;
      if (name == "id") field = &d.ID, bit = 1;
      else if (name == "name") field = &d.Name, bit = 2;
      else if (name == "type") field = &d.Type, bit = 4;
      else if (name == "folder") field = &d.Folder, bit = 8;
      else if (name == "json_content") field = &d.JSONContent, bit = 16;
      else if (name == "html_content") field = &d.HTMLContent, bit = 32;
      else if (name == "created_at") when = &d.CreatedAt, bit = 64;
      else if (name == "updated_at") when = &d.UpdatedAt, bit = 128;
      else if (name == "tags") bit = 256;
      if (bit == 0 || (seen & bit)) return std::nullopt;  // other or repeated members
      seen |= bit;
      if (field) {
        if (!decodePlainString(t, i, *field)) return std::nullopt;
      } else if (when) {
        if (!decodePlainString(t, i, text)) return std::nullopt;
        auto parsed = Instant::parseRFC3339(text);
        if (!parsed) return std::nullopt;
        *when = *parsed;
      } else {
        if (!expect(t, i, '[')) return std::nullopt;
        skipSpace(t, i);
        if (i < t.size() && t[i] == ']') {
          ++i;
        } else {
          for (;;) {
            skipSpace(t, i);
            if (!decodePlainString(t, i, text)) return std::nullopt;
            d.Tags.push_back(text);
            skipSpace(t, i);
            if (i < t.size() && t[i] == ']') { ++i; break; }
            if (!expect(t, i, ',')) return std::nullopt;
          }
        }
      }
      skipSpace(t, i);
      if (i < t.size() && t[i] == '}') { ++i; break; }
      if (!expect(t, i, ',')) return std::nullopt;
    }
  }
  skipSpace(t, i);
  if (i != t.size()) return std::nullopt;
  return d;
}

Result<ChatMessage> readChatMessage(const J& v) {
  return readRecord<ChatMessage>(v, [](RecordReader& rd, ChatMessage& m) {
    rd.text("id", m.ID);
    rd.text("diagram_id", m.DiagramID);
    rd.text("role", m.Role);
    rd.text("content", m.Content);
    rd.instant("timestamp", m.Timestamp);
  });
}

Result<ModelConfig> readModelConfig(const J& v) {
  return readRecord<ModelConfig>(v, [](RecordReader& rd, ModelConfig& c) {
    rd.text("id", c.ID);
    rd.text("name", c.Name);
    rd.text("provider", c.Provider);
    rd.text("base_url", c.BaseURL);
    rd.text("model_name", c.ModelName);
    rd.number("temperature", c.Temperature);
    rd.integer("max_tokens", c.MaxTokens);
    rd.boolean("is_active", c.IsActive);
    rd.instant("created_at", c.CreatedAt);
  });
}

}  // namespace corvane
