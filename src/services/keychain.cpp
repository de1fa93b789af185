#include "services/keychain.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/log.h"
#include "support/process.h"
#include "support/text.h"

#if !defined(__APPLE__)
#include <libsecret/secret.h>
#endif

namespace corvane {
namespace {

constexpr std::string_view kSaveFailed = "keychain save failed: ";
constexpr std::string_view kLoadFailed = "keychain load failed: ";

// ---- shared parts of both backends ----

// One log line for a failed save, naming the account and why. The key is cut out of the reason in
// case a tool ever echoes its input, and line breaks are folded so the entry stays one line.
void logSaveFailure(std::string_view account, std::string_view value, std::string reason) {
  constexpr std::string_view kMask = "[redacted]";
  std::string key(trimSpace(value));
  if (!key.empty()) {
    for (size_t pos = reason.find(key); pos != std::string::npos; pos = reason.find(key, pos)) {
      reason.replace(pos, key.size(), kMask);
      pos += kMask.size();
    }
  }
  reason = std::string(trimSpace(reason));
  if (reason.empty()) reason = "no output";
  std::string line = "keychain save failed for account \"" + std::string(account) + "\": " + reason;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  logLine(line);
}

// The caller's error carries `text` (the tool's output, unchanged); the log line gets `reason`.
Error saveError(std::string_view account, std::string_view value, std::string text,
                std::string reason) {
  logSaveFailure(account, value, std::move(reason));
  return Error(std::string(kSaveFailed) + std::move(text));
}

// A failure found before or after the tool ran: the same words for the caller and the log.
Error saveError(std::string_view account, std::string_view value, std::string_view why) {
  return saveError(account, value, std::string(why), std::string(why));
}

// Runs a tool to its end and gives its output; `failure` tells why it did not succeed.
struct ToolRun {
  std::string output;
  std::optional<Error> failure;  // start failure or non-zero exit, as the process facility says
  bool started = false;
};

ToolRun runTool(std::vector<std::string> argv, std::optional<std::string> input,
                ProcessSpec::Capture capture) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.input = std::move(input);
  spec.capture = capture;
  ToolRun run;
  auto outcome = runProcess(spec);
  if (!outcome) {
    run.failure = outcome.error();
    return run;
  }
  run.started = true;
  run.output = std::move(outcome->output);
  if (!outcome->ok()) run.failure = Error(outcome->describe());
  return run;
}

Result<std::string> loadWith(std::vector<std::string> argv) {
  auto run = runTool(std::move(argv), std::nullopt, ProcessSpec::Capture::StdoutOnly);
  if (run.failure) return fail(Error::wrap(kLoadFailed, std::move(*run.failure)));
  return std::string(trimSpace(run.output));
}

// The error of a tool run that failed to start or ended badly.
Error saveRunError(std::string_view account, std::string_view value, const ToolRun& run) {
  // A tool that never started has no output; the log line still says why.
  if (!run.started) return saveError(account, value, "", run.failure->message);
  return saveError(account, value, run.output, run.output + " (" + run.failure->message + ")");
}

// ---- macOS: the `security` tool ----

// `security -i` reads whole command lines from standard input and splits them into arguments at
// blanks; double quotes group an argument and a backslash takes the next character as it is.
// Should a tool read a line otherwise, the read-back in Save turns that into a failed save, never
// a wrong key. Each line goes into a fixed buffer: a longer line would be cut and its rest run as
// a command of its own, so lines stay well below it.
constexpr size_t kMaxSecurityLine = 2048;

std::string quoteForSecurity(std::string_view s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q.push_back('\\');
    q.push_back(c);
  }
  q.push_back('"');
  return q;
}

// A line break would end the command line early (and start another); a NUL would cut it short.
bool fitsOnCommandLine(std::string_view s) {
  return s.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

class SecurityToolKeychain final : public KeychainService {
 public:
  explicit SecurityToolKeychain(std::string service) : service_(std::move(service)) {}

  Status Save(std::string_view account, std::string_view value) override {
    // Surrounding white space never survives a Load, and a trailing line break cannot be written
    // on the tool's command line, so the key goes in without it.
    std::string key(trimSpace(value));
    if (!fitsOnCommandLine(service_) || !fitsOnCommandLine(account) || !fitsOnCommandLine(key)) {
      return fail(saveError(account, value, "line break or NUL character in the item"));
    }
    std::string line = "add-generic-password -s " + quoteForSecurity(service_) + " -a " +
                       quoteForSecurity(account) + " -U -w " + quoteForSecurity(key) + "\n";
    if (line.size() > kMaxSecurityLine) {
      return fail(saveError(account, value, "the item is too long for the security tool"));
    }
    Delete(account);
    auto run = runTool({"security", "-i"}, std::move(line), ProcessSpec::Capture::StdoutAndStderr);
    if (run.failure) return fail(saveRunError(account, value, run));
    // The tool can exit 0 having stored something else (a prompt that misreads a pipe stores an
    // empty password), so read the item back before calling the save done.
    auto stored = Load(account);
    if (!stored || *stored != key) {
      Delete(account);
      return fail(saveError(account, value, "the stored value does not read back as given"));
    }
    return {};
  }

  Result<std::string> Load(std::string_view account) override {
    return loadWith({"security", "find-generic-password", "-s", service_, "-a",
                     std::string(account), "-w"});
  }

  void Delete(std::string_view account) override {
    runTool({"security", "delete-generic-password", "-s", service_, "-a", std::string(account)},
            std::nullopt, ProcessSpec::Capture::None);
  }

 private:
  const std::string service_;
};

// ---- elsewhere: the Secret Service through `secret-tool` ----

class SecretToolKeychain final : public KeychainService {
 public:
  explicit SecretToolKeychain(std::string service) : service_(std::move(service)) {}

  // `secret-tool store` reads the whole of a non-terminal standard input as the secret, byte for
  // byte; an empty input stores an empty secret, which `lookup` then gives with exit status 0.
  Status Save(std::string_view account, std::string_view value) override {
    Delete(account);
    std::string acct(account);
    auto run = runTool({"secret-tool", "store", "--label=" + service_ + ": " + acct, "service",
                        service_, "account", acct},
                       std::string(value), ProcessSpec::Capture::StdoutAndStderr);
    if (run.failure) return fail(saveRunError(account, value, run));
    return {};
  }

  // A missing item makes `lookup` exit with status 1 and print nothing.
  Result<std::string> Load(std::string_view account) override {
    return loadWith({"secret-tool", "lookup", "service", service_, "account", std::string(account)});
  }

  void Delete(std::string_view account) override {
    runTool({"secret-tool", "clear", "service", service_, "account", std::string(account)},
            std::nullopt, ProcessSpec::Capture::None);
  }

 private:
  const std::string service_;
};

// ---- elsewhere: the Secret Service in-process through libsecret ----

#if !defined(__APPLE__)

// `secret-tool` stores its items without a schema: only the attributes given, no "xdg:schema".
// libsecret's password functions need a schema and store its name on the item as "xdg:schema";
// DONT_MATCH_NAME keeps that name out of every search, so a lookup or clear here matches by service
// and account alone and finds secret-tool's items too, while secret-tool (which matches only the
// attributes it is given) finds ours. The name is the Secret Service's generic item type.
const SecretSchema* keySchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.freedesktop.Secret.Generic";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// The end of the attribute list of libsecret's variadic calls.
constexpr const char* kNoMoreAttributes = nullptr;

// libsecret shares one bus connection and sets up process-wide state on first use (the service
// proxy, the transfer session and the crypto library under it), which has been seen to break when
// several threads get there at once. A call takes a few milliseconds, so calls go one at a time.
std::mutex& libsecretMutex() {
  static std::mutex mutex;
  return mutex;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Unref wipes the secret's memory before freeing it.
struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Attribute values travel as NUL-terminated UTF-8 (D-Bus strings). A NUL would cut a name short and
// so address another account's item; text that is not UTF-8 cannot be sent. Such names are refused.
bool usableAttribute(std::string_view s) {
  return s.empty() || g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

// A main context made the calling thread's default for one call and run dry when it goes, so
// nothing that the call attached to it is left pending.
class OwnMainContext {
 public:
  OwnMainContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~OwnMainContext() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  OwnMainContext(const OwnMainContext&) = delete;
  OwnMainContext& operator=(const OwnMainContext&) = delete;

  template <class Done>
  void runUntil(Done done) {
    while (!done()) g_main_context_iteration(context_, TRUE);
  }

 private:
  GMainContext* context_;
};

constexpr std::string_view kUnusableName =
    "the service or account name is not UTF-8 text without NUL characters";

class LibsecretKeychain final : public KeychainService {
 public:
  explicit LibsecretKeychain(std::string service) : service_(std::move(service)) {}

  // Clears first, then stores: the Secret Service replaces only an item that holds every attribute
  // of the store, and secret-tool's items lack our schema name, so a store alone would put a second
  // item beside one of them (and a lookup would pick either). Both steps run under the one lock, so
  // no thread of this process sees the account empty in between.
  Status Save(std::string_view account, std::string_view value) override {
    if (!usableAttribute(service_) || !usableAttribute(account))
      return fail(saveError(account, value, kUnusableName));
    const std::string acct(account);
    const std::string label = service_ + ": " + acct;
    // The binary form keeps every byte (a NUL too), as secret-tool does with its standard input,
    // and marks the value text/plain as secret-tool and the text form do.
    SecretValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    GError* raw = nullptr;
    gboolean stored;
    {
      std::lock_guard lock(libsecretMutex());
      clearLocked(acct);
      stored = secret_password_store_binary_sync(keySchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 secret.get(), nullptr, &raw, "service",
                                                 service_.c_str(), "account", acct.c_str(),
                                                 kNoMoreAttributes);
    }
    GErrorPtr error(raw);
    if (error) return fail(saveError(account, value, error->message));
    if (!stored) return fail(saveError(account, value, "the Secret Service stored nothing"));
    return {};
  }

  Result<std::string> Load(std::string_view account) override {
    if (!usableAttribute(service_) || !usableAttribute(account))
      return fail(Error::wrap(kLoadFailed, Error(std::string(kUnusableName))));
    const std::string acct(account);
    GError* raw = nullptr;
    SecretValuePtr secret;
    {
      std::lock_guard lock(libsecretMutex());
      secret = lookupLocked(acct, &raw);
    }
    GErrorPtr error(raw);
    if (error) return fail(Error::wrap(kLoadFailed, Error(error->message)));
    if (!secret) return fail(Error::wrap(kLoadFailed, Error("no such item")));
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret.get(), &length);
    return std::string(trimSpace(std::string_view(bytes, length)));
  }

  void Delete(std::string_view account) override {
    if (!usableAttribute(service_) || !usableAttribute(account)) return;
    std::lock_guard lock(libsecretMutex());
    clearLocked(std::string(account));
  }

 private:
  // Removes every item of the account, whichever backend wrote it. A failure has nobody to tell:
  // the following store or lookup meets the same trouble and reports it.
  void clearLocked(const std::string& account) {
    GError* raw = nullptr;
    secret_password_clear_sync(keySchema(), nullptr, &raw, "service", service_.c_str(), "account",
                               account.c_str(), kNoMoreAttributes);
    GErrorPtr error(raw);
  }

  // The secret of the account's item, found by a search that loads secrets.
  //
  // Not secret_password_lookup_sync: in this libsecret every lookup that finds an item loses about
  // 1.5 KB (a reply it never frees, and the temporary main context of each sync call, which the
  // item proxies it made keep alive with a pending source once they are dropped). A chat looks its
  // key up every time, so the studio grew with every chat. Here the call runs asynchronously on a
  // main context of its own, which is run dry before it goes, so every source the call left behind
  // runs and frees what it holds.
  SecretValuePtr lookupLocked(const std::string& account, GError** error) {
    OwnMainContext context;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error);
    if (!service) return nullptr;
    GHashTable* attributes = secret_attributes_build(keySchema(), "service", service_.c_str(), "account",
                                                     account.c_str(), kNoMoreAttributes);
    GAsyncResult* result = nullptr;
    secret_service_search(
        service, keySchema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        [](GObject*, GAsyncResult* r, gpointer out) { *static_cast<GAsyncResult**>(out) = G_ASYNC_RESULT(g_object_ref(r)); },
        &result);
    g_hash_table_unref(attributes);
    context.runUntil([&] { return result != nullptr; });
    GList* items = secret_service_search_finish(service, result, error);
    g_object_unref(result);
    SecretValuePtr secret;
    if (items) secret.reset(secret_item_get_secret(SECRET_ITEM(items->data)));
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return secret;
  }

  const std::string service_;
};

#endif  // !__APPLE__

}  // namespace

std::shared_ptr<KeychainService> NewSecurityToolKeychain(std::string service) {
  return std::make_shared<SecurityToolKeychain>(std::move(service));
}

std::shared_ptr<KeychainService> NewSecretToolKeychain(std::string service) {
  return std::make_shared<SecretToolKeychain>(std::move(service));
}

#if !defined(__APPLE__)
std::shared_ptr<KeychainService> NewLibsecretKeychain(std::string service) {
  return std::make_shared<LibsecretKeychain>(std::move(service));
}
#endif

std::shared_ptr<KeychainService> NewKeychainService(std::string service) {
#if defined(__APPLE__)
  return NewSecurityToolKeychain(std::move(service));
#else
  return NewLibsecretKeychain(std::move(service));
#endif
}

}  // namespace corvane
