// /api/configs: model configurations from and to HTTP.
#include <httplib.h>

#include "app/error_texts.h"
#include "server/server.h"
#include "support/json.h"
#include "support/text.h"

namespace corvane {
namespace {

// The reply form of a configuration (see writeReply): never the key, never CreatedAt.
void writeConfigObject(JsonWriter& w, const ModelConfig& c) { writeReply(w, c); }

// The provider, address and model a body names, and its key.
ModelConfig typedConfig(const nlohmann::ordered_json& in) {
  ModelConfig c;
  c.Provider = memberString(in, "provider");
  c.BaseURL = memberString(in, "base_url");
  c.ModelName = memberString(in, "model_name");
  c.APIKey = memberString(in, "api_key");
  return c;
}

// Everything a body names for a configuration to be saved, as creating and editing read it.
ModelConfig fullConfig(const nlohmann::ordered_json& in) {
  ModelConfig c = typedConfig(in);
  c.Name = memberString(in, "name");
  c.Temperature = memberNumber(in, "temperature").value_or(0);
  c.MaxTokens = memberInteger(in, "max_tokens").value_or(0);  // 12.7 or 1e3 count as missing
  return c;
}

// An edit of a configuration is read strictly, where creation reads leniently: a member of
// another type than the settings form sends (null, as the form's empty number field gives, counts
// as missing) would otherwise be stored as empty or 0.
bool wrongType(const nlohmann::ordered_json& in) {
  for (const char* name : {"name", "provider", "base_url", "model_name", "api_key"}) {
    const auto* m = findMember(in, name);
    if (m && !m->is_string() && !m->is_null()) return true;
  }
  for (const char* name : {"temperature", "max_tokens"}) {
    const auto* m = findMember(in, name);
    if (m && !m->is_number() && !m->is_null()) return true;
  }
  return false;
}

// An edit names every text setting, as the form sends them: one left out would clear it.
bool lacksASetting(const nlohmann::ordered_json& in) {
  for (const char* name : {"provider", "base_url", "model_name"}) {
    const auto* m = findMember(in, name);
    if (!m || !m->is_string()) return true;
  }
  return false;
}

}  // namespace

void listConfigs(Studio& studio, const httplib::Request&, httplib::Response& res, const Params&) {
  std::string body;
  JsonWriter w(body);
  w.beginObject().key("configs").beginArray();
  for (const auto& c : studio.configs.List()) writeConfigObject(w, c);
  w.endArray().endObject();
  jsonRaw(res, std::move(body));
}

void createConfig(Studio& studio, const httplib::Request& req, httplib::Response& res, const Params&) {
  auto id = studio.configs.Create(fullConfig(readBody(req.body)));
  if (!id) return jsonERR(res, id.error().message);
  jsonOK(res, {{"id", *id}, {"ok", true}});
}

void updateConfig(Studio& studio, const httplib::Request& req, httplib::Response& res, const Params& p) {
  std::string id(p["id"]);
  auto in = readBody(req.body);
  if (wrongType(in)) return jsonERR(res, texts::kInvalid);
  ModelConfig typed = fullConfig(in);
  // Without a name the edit is refused for that, as it always was.
  if (!trimSpace(typed.Name).empty() && lacksASetting(in)) return jsonERR(res, texts::kInvalid);
  Status st = studio.configs.Update(id, std::move(typed));
  if (!st) return jsonERR(res, st.error().message);
  jsonOK(res, {{"id", id}, {"ok", true}});
}

void activateConfig(Studio& studio, const httplib::Request&, httplib::Response& res, const Params& p) {
  studio.configs.Activate(std::string(p["id"]));
  jsonOK(res, {{"ok", true}});
}

void testConnection(Studio& studio, const httplib::Request& req, httplib::Response& res, const Params&) {
  auto in = readBody(req.body);
  // "id": the saved configuration being edited, whose key serves when none is typed.
  Status st = studio.configs.Test(typedConfig(in), memberString(in, "id"));
  jsonOK(res, {{"error", st ? std::string() : st.error().message}, {"ok", st.has_value()}});
}

void deleteConfig(Studio& studio, const httplib::Request&, httplib::Response& res, const Params& p) {
  studio.configs.Delete(std::string(p["id"]));
  jsonOK(res, {{"ok", true}});
}

}  // namespace corvane
