// The AI chat client: provider choice, one libcurl request per chat whose streamed
// body is read line by line on the caller's thread, and the connection test.
#include "services/ai.h"

#include <curl/curl.h>

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/error_texts.h"
#include "services/ai_internal.h"

namespace corvane {
namespace {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
template <class T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// State of one exchange, shared with curl's callbacks (which run inside curl_easy_perform on the
// calling thread).
struct Exchange {
  CURL* handle = nullptr;
  EventStreamReader* reader = nullptr;
  bool headDone = false;  // a final response head (status >= 200) has arrived
  long status = 0;
  std::string errorBody;  // the whole body of a non-200 reply
  bool stopped = false;   // the reader stopped: end marker or its own failure
  std::optional<Error> readFailure;
  std::exception_ptr callbackException;
  std::span<const std::stop_token> stops;  // any of them requested ends the transfer
  bool stopRequested() const {
    for (const auto& t : stops)
      if (t.stop_requested()) return true;
    return false;
  }
};

// Called by curl at least once a second, also while nothing arrives: a stop takes effect within a
// second even when the provider is silent.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->stopRequested() ? 1 : 0;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  // The blank line closes a head; an interim 1xx head is followed by the real one.
  if ((len == 2 && data[0] == '\r' && data[1] == '\n') || (len == 1 && data[0] == '\n')) {
    long code = 0;
    curl_easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {
      ex->headDone = true;
      ex->status = code;
    }
  }
  return len;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  if (!ex->headDone) {  // HTTP/2 and others may hand the body over without our blank line
    curl_easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &ex->status);
    ex->headDone = true;
  }
  if (ex->status != 200) {
    ex->errorBody.append(data, len);
    return len;
  }
  try {
    auto r = ex->reader->feed(std::string_view(data, len));
    if (!r) {
      ex->readFailure = std::move(r.error());
      ex->stopped = true;
      return 0;  // aborts the transfer
    }
    if (*r) {
      ex->stopped = true;
      return 0;
    }
  } catch (...) {  // an exception must not unwind through curl
    ex->callbackException = std::current_exception();
    ex->stopped = true;
    return 0;
  }
  return len;
}

// Header values must not carry line breaks or other controls (a key pasted with a newline would
// otherwise add headers of its own); the request is refused before anything is sent.
bool validHeaderValue(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

struct Header {
  std::string name;
  std::string value;
};

Status postStream(const std::string& url, const std::vector<Header>& headers,
                  const std::string& body, StreamProtocol protocol, const StreamFn& streamFn,
                  std::chrono::milliseconds requestLimit, std::span<const std::stop_token> stops,
                  const std::function<void()>& onThinking, size_t replyLimit) {
  initCurlOnce();

  // Building the request: a URL that does not parse is refused as it is. One without a usable
  // scheme (an empty base address gives "/v1/messages") parses as a reference but cannot be sent.
  {
    CurlPtr<CURLU> u(curl_url());
    if (!u) return fail("out of memory");
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
    if (rc == CURLUE_BAD_SCHEME || rc == CURLUE_UNSUPPORTED_SCHEME)
      return fail(Error::wrap(texts::kRequestFailed,
                              Error(std::string("unsupported protocol scheme (") +
                                    curl_url_strerror(rc) + ")")));
    if (rc != CURLUE_OK) return fail(std::string("invalid URL: ") + curl_url_strerror(rc));
    // Whatever the stored base address says, only a web request goes out: never a file read or
    // another protocol of libcurl's (the transfer is restricted as well, below).
    char* scheme = nullptr;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) scheme = nullptr;
    std::string name = scheme ? scheme : "";
    curl_free(scheme);
    if (name != "http" && name != "https")
      return fail(Error::wrap(texts::kRequestFailed,
                              Error("unsupported protocol scheme \"" + name + "\" (only http and https)")));
  }
  for (const auto& h : headers)
    if (!validHeaderValue(h.value))
      return fail(Error::wrap(texts::kRequestFailed,
                              Error("invalid header field value for " + h.name)));

  CurlPtr<CURL> handle(curl_easy_init());
  if (!handle) return fail(Error::wrap(texts::kRequestFailed, Error("cannot create a transfer")));
  curl_slist* list = nullptr;
  for (const auto& h : headers) {
    // "name;" sends an empty value; "name: " with nothing after it would drop the header.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    list = curl_slist_append(list, line.c_str());
  }
  // Take out what curl would add on its own, so only the stated headers go out.
  list = curl_slist_append(list, "Expect:");
  list = curl_slist_append(list, "Accept:");
  CurlPtr<curl_slist> headerList(list);

  EventStreamReader reader(protocol, streamFn, onThinking, replyLimit);
  Exchange ex;
  ex.handle = handle.get();
  ex.reader = &reader;
  ex.stops = stops;
  char errbuf[CURL_ERROR_SIZE] = {0};

  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");  // should redirects ever be followed
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(requestLimit.count()));
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  if (!stops.empty()) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode rc = curl_easy_perform(h);
  if (ex.callbackException) std::rethrow_exception(ex.callbackException);
  auto curlMessage = [&] { return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)); };
  if (rc == CURLE_ABORTED_BY_CALLBACK && ex.stopRequested()) return fail(std::string(texts::kStopped));

  if (!ex.headDone) {
    if (rc == CURLE_OK) {  // a reply without a body
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &ex.status);
      ex.headDone = ex.status >= 200;
    }
    if (!ex.headDone) {
      if (rc == CURLE_OK) return fail(Error::wrap(texts::kRequestFailed, Error("no response")));
      return fail(Error::wrap(texts::kRequestFailed, Error(curlMessage())));
    }
  }
  if (ex.status != 200) {
    // Whatever arrived of the body is the error's text, even when reading it broke off.
    return fail(std::string(texts::kAPIError) + std::to_string(ex.status) + ": " + ex.errorBody);
  }
  if (ex.stopped) {
    if (ex.readFailure) return fail(std::move(*ex.readFailure));
    return {};
  }
  if (rc != CURLE_OK) return fail(curlMessage());
  auto last = reader.finish();
  if (!last) return fail(std::move(last.error()));
  return {};
}

}  // namespace

Status chatClaude(const std::string& apiKey, const ModelConfig& config,
                  const std::vector<AIMessage>& messages, const StreamFn& streamFn,
                  std::chrono::milliseconds requestLimit, std::span<const std::stop_token> stops,
                  const std::function<void()>& onThinking, size_t replyLimit) {
  std::vector<Header> headers = {{"x-api-key", apiKey},
                                 {"anthropic-version", "2023-06-01"},
                                 {"content-type", "application/json"}};
  return postStream(claudeURL(config.BaseURL), headers, claudeBody(config, messages),
                    StreamProtocol::Claude, streamFn, requestLimit, stops, onThinking, replyLimit);
}

Status chatOpenAI(const std::string& apiKey, const ModelConfig& config,
                  const std::vector<AIMessage>& messages, const StreamFn& streamFn,
                  std::chrono::milliseconds requestLimit, std::span<const std::stop_token> stops,
                  const std::function<void()>& onThinking, size_t replyLimit) {
  std::vector<Header> headers = {{"Authorization", "Bearer " + apiKey},
                                 {"Content-Type", "application/json"}};
  return postStream(openAIURL(config.BaseURL), headers, openAIBody(config, messages),
                    StreamProtocol::OpenAI, streamFn, requestLimit, stops, onThinking, replyLimit);
}

namespace {

struct Limits {
  std::chrono::milliseconds request;
  size_t reply;
};

// The whole of one chat. It uses nothing of the client object, so a connection test can leave it
// running after the client (and the test) have gone.
Status runChat(Limits limits, const ModelConfig& config, const std::string& key,
               const std::vector<AIMessage>& messages, const StreamFn& streamFn,
               std::span<const std::stop_token> stops, const std::function<void()>& onThinking = {}) {
  for (const auto& t : stops)
    if (t.stop_requested()) return fail(std::string(texts::kStopped));
  if (config.Provider == "claude")
    return chatClaude(key, config, messages, streamFn, limits.request, stops, onThinking, limits.reply);
  if (config.Provider == "openai_compatible")
    return chatOpenAI(key, config, messages, streamFn, limits.request, stops, onThinking, limits.reply);
  return fail(std::string(texts::kUnknownProvider) + config.Provider);
}

}  // namespace

// How many chats of connection tests are running. Each holds a share of this, so the count
// outlives the client if need be.
struct AIClient::TestChats {
  std::mutex mu;
  std::condition_variable ended;
  int running = 0;
};

AIClient::AIClient(std::chrono::milliseconds requestLimit, std::chrono::milliseconds testWait, size_t replyLimit)
    : requestLimit_(requestLimit), testWait_(testWait), replyLimit_(replyLimit),
      testChats_(std::make_shared<TestChats>()) {
  initCurlOnce();
}

Status AIClient::Chat(const ModelConfig& config, const std::string& apiKey,
                      const std::vector<AIMessage>& messages, const StreamFn& streamFn, const ChatHooks& hooks) {
  const std::stop_token stops[] = {stopAll_.get_token(), hooks.stop};
  return runChat({requestLimit_, replyLimit_}, config, apiKey, messages, streamFn, stops, hooks.onThinking);
}

void AIClient::StopAll() {
  stopAll_.request_stop();
  // A stopped chat ends within a second; the bound only keeps a stop from hanging on a fault.
  std::unique_lock lock(testChats_->mu);
  testChats_->ended.wait_for(lock, std::chrono::seconds(10), [&] { return testChats_->running == 0; });
}

int AIClient::TestChatsRunning() const {
  std::lock_guard lock(testChats_->mu);
  return testChats_->running;
}

Status AIClient::TestConnection(const ModelConfig& config, const std::string& apiKey) {
  if (apiKey.empty()) return fail(std::string(texts::kNoAPIKey));

  // One slot for the result: the chat can always leave its result and end, read or not.
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Status> result;
  };
  auto slot = std::make_shared<Slot>();
  {
    std::lock_guard lock(testChats_->mu);
    ++testChats_->running;
  }
  // The chat holds copies and shares only: nothing of the client, which may be gone before it ends.
  std::thread([slot, chats = testChats_, limits = Limits{requestLimit_, replyLimit_}, config, apiKey,
               all = stopAll_.get_token()] {
    const std::vector<AIMessage> conversation = {{"user", "reply with 'ok'"}};
    const std::stop_token stops[] = {all};
    Status s;
    try {
      s = runChat(limits, config, apiKey, conversation, [](std::string_view) {}, stops);
    } catch (const std::exception& e) {
      s = fail(e.what());
    }
    {
      std::lock_guard lock(slot->mu);
      slot->result = std::move(s);
    }
    slot->cv.notify_one();
    std::lock_guard lock(chats->mu);
    --chats->running;
    chats->ended.notify_all();
  }).detach();

  std::unique_lock lock(slot->mu);
  if (!slot->cv.wait_for(lock, testWait_, [&] { return slot->result.has_value(); }))
    return fail(std::string(texts::kConnectionTimeout));
  return std::move(*slot->result);
}

std::shared_ptr<AIClient> NewAIClient() {
  return std::make_shared<AIClient>();
}

}  // namespace corvane
