// Model configurations: list, create with a key, activate, connection test, delete.
#include <httplib.h>

#include "server/server.h"
#include "support/json.h"

namespace corvane {
namespace {

constexpr const char* kKeyPrefix = "apikey_";

// The reply form of a configuration, members in byte order. Never the key, never CreatedAt.
void writeConfigObject(JsonWriter& w, const ModelConfig& c) {
  w.beginObject();
  w.key("base_url").string(c.BaseURL);
  w.key("id").string(c.ID);
  w.key("is_active").boolean(c.IsActive);
  w.key("max_tokens").integer(c.MaxTokens);
  w.key("model_name").string(c.ModelName);
  w.key("name").string(c.Name);
  w.key("provider").string(c.Provider);
  w.key("temperature").number(c.Temperature);
  w.endObject();
}

// Status 200 with no body and no Content-Type: only the cross-origin headers.
void emptyReply(httplib::Response& res) { res.status = 200; }

}  // namespace

void Server::handleConfigs(const httplib::Request& req, httplib::Response& res) {
  if (req.method == "GET") {
    std::string body;
    JsonWriter w(body);
    w.beginObject().key("configs").beginArray();
    for (const auto& c : storage->GetConfigs()) writeConfigObject(w, c);
    w.endArray().endObject();
    return jsonRaw(res, std::move(body));
  }
  if (req.method == "POST") {
    auto in = readBody(req.body);
    ModelConfig c;
    c.Name = memberString(in, "name");
    c.Provider = memberString(in, "provider");
    c.BaseURL = memberString(in, "base_url");
    c.ModelName = memberString(in, "model_name");
    c.APIKey = memberString(in, "api_key");
    c.Temperature = memberNumber(in, "temperature").value_or(0);
    c.MaxTokens = memberInteger(in, "max_tokens").value_or(0);  // 12.7 or 1e3 count as missing
    if (c.Name.empty() || c.APIKey.empty()) return jsonERR(res, "名称和API Key必填");
    if (c.MaxTokens == 0) c.MaxTokens = 8192;
    storage->SaveConfig(c);
    // A failed save leaves the key in memory for this run; the keychain logs the failure.
    if (kc) (void)kc->Save(kKeyPrefix + c.ID, c.APIKey);
    return jsonOK(res, {{"id", c.ID}, {"ok", true}});
  }
  plainError(res, 405);
}

void Server::handleConfig(const httplib::Request& req, httplib::Response& res) {
  std::string_view rest = req.path;
  rest.remove_prefix(std::string_view("/api/configs/").size());
  size_t slash = rest.find('/');
  std::string id(rest.substr(0, slash));
  bool hasAction = slash != std::string_view::npos;

  if (hasAction && rest.substr(slash + 1) == "active") {
    if (req.method != "POST") return emptyReply(res);
    storage->SetActiveConfig(id);
    return jsonOK(res, {{"ok", true}});
  }
  if (rest == "test") {
    auto in = readBody(req.body);
    ModelConfig t;
    t.ID = "test";
    t.Provider = memberString(in, "provider");
    t.BaseURL = memberString(in, "base_url");
    t.ModelName = memberString(in, "model_name");
    t.MaxTokens = 10;
    Status st;
    {
      // Tests hand their key over through one keychain account; one at a time, so a test
      // never runs with another test's key.
      std::lock_guard lock(connectionTestMu_);
      if (kc) (void)kc->Save(std::string(kKeyPrefix) + "test", memberString(in, "api_key"));
      st = aiClient ? aiClient->TestConnection(t) : fail("the AI client is not available");
    }
    return jsonOK(res, {{"error", st ? std::string() : st.error().message}, {"ok", st.has_value()}});
  }
  if (req.method == "DELETE") {
    storage->DeleteConfig(id);
    if (kc) kc->Delete(kKeyPrefix + id);
    return jsonOK(res, {{"ok", true}});
  }
  emptyReply(res);
}

}  // namespace corvane
