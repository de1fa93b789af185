// The AI chat client: key resolution, provider choice, one libcurl request per chat whose streamed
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
};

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
                  std::chrono::milliseconds requestLimit) {
  initCurlOnce();

  // Building the request: a URL that does not parse is refused as it is. One without a usable
  // scheme (an empty base address gives "/v1/messages") parses as a reference but cannot be sent.
  {
    CurlPtr<CURLU> u(curl_url());
    if (!u) return fail("out of memory");
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
    if (rc == CURLUE_BAD_SCHEME || rc == CURLUE_UNSUPPORTED_SCHEME)
      return fail(Error::wrap("request failed: ",
                              Error(std::string("unsupported protocol scheme (") +
                                    curl_url_strerror(rc) + ")")));
    if (rc != CURLUE_OK) return fail(std::string("invalid URL: ") + curl_url_strerror(rc));
  }
  for (const auto& h : headers)
    if (!validHeaderValue(h.value))
      return fail(Error::wrap("request failed: ",
                              Error("invalid header field value for " + h.name)));

  CurlPtr<CURL> handle(curl_easy_init());
  if (!handle) return fail(Error::wrap("request failed: ", Error("cannot create a transfer")));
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

  EventStreamReader reader(protocol, streamFn);
  Exchange ex;
  ex.handle = handle.get();
  ex.reader = &reader;
  char errbuf[CURL_ERROR_SIZE] = {0};

  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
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

  CURLcode rc = curl_easy_perform(h);
  if (ex.callbackException) std::rethrow_exception(ex.callbackException);
  auto curlMessage = [&] { return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)); };

  if (!ex.headDone) {
    if (rc == CURLE_OK) {  // a reply without a body
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &ex.status);
      ex.headDone = ex.status >= 200;
    }
    if (!ex.headDone) {
      if (rc == CURLE_OK) return fail(Error::wrap("request failed: ", Error("no response")));
      return fail(Error::wrap("request failed: ", Error(curlMessage())));
    }
  }
  if (ex.status != 200) {
    // Whatever arrived of the body is the error's text, even when reading it broke off.
    return fail("API error " + std::to_string(ex.status) + ": " + ex.errorBody);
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
                  std::chrono::milliseconds requestLimit) {
  std::vector<Header> headers = {{"x-api-key", apiKey},
                                 {"anthropic-version", "2023-06-01"},
                                 {"content-type", "application/json"}};
  return postStream(claudeURL(config.BaseURL), headers, claudeBody(config, messages),
                    StreamProtocol::Claude, streamFn, requestLimit);
}

Status chatOpenAI(const std::string& apiKey, const ModelConfig& config,
                  const std::vector<AIMessage>& messages, const StreamFn& streamFn,
                  std::chrono::milliseconds requestLimit) {
  std::vector<Header> headers = {{"Authorization", "Bearer " + apiKey},
                                 {"Content-Type", "application/json"}};
  return postStream(openAIURL(config.BaseURL), headers, openAIBody(config, messages),
                    StreamProtocol::OpenAI, streamFn, requestLimit);
}

namespace {

// The whole of one chat. It uses nothing of the client object, so a connection test can leave it
// running after the client (and the test) have gone.
Status runChat(KeychainService& keychain, std::chrono::milliseconds requestLimit,
               const ModelConfig& config, const std::vector<AIMessage>& messages,
               const StreamFn& streamFn) {
  std::string key;
  if (auto stored = keychain.Load("apikey_" + config.ID); stored && !stored->empty())
    key = std::move(*stored);
  else
    key = config.APIKey;
  if (config.Provider == "claude")
    return chatClaude(key, config, messages, streamFn, requestLimit);
  if (config.Provider == "openai_compatible")
    return chatOpenAI(key, config, messages, streamFn, requestLimit);
  return fail("unknown provider: " + config.Provider);
}

}  // namespace

AIClient::AIClient(std::shared_ptr<KeychainService> kc, std::chrono::milliseconds requestLimit,
                   std::chrono::milliseconds testWait)
    : keychain_(std::move(kc)), requestLimit_(requestLimit), testWait_(testWait) {
  initCurlOnce();
}

Status AIClient::Chat(const ModelConfig& config, const std::vector<AIMessage>& messages,
                      const StreamFn& streamFn) {
  return runChat(*keychain_, requestLimit_, config, messages, streamFn);
}

Status AIClient::TestConnection(const ModelConfig& config) {
  auto stored = keychain_->Load("apikey_" + config.ID);
  if (!(stored && !stored->empty()) && config.APIKey.empty()) return fail("no API key");

  // One slot for the result: the chat can always leave its result and end, read or not.
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Status> result;
  };
  auto slot = std::make_shared<Slot>();
  std::thread([slot, keychain = keychain_, limit = requestLimit_, config] {
    const std::vector<AIMessage> conversation = {{"user", "reply with 'ok'"}};
    Status s;
    try {
      s = runChat(*keychain, limit, config, conversation, [](std::string_view) {});
    } catch (const std::exception& e) {
      s = fail(e.what());
    }
    {
      std::lock_guard lock(slot->mu);
      slot->result = std::move(s);
    }
    slot->cv.notify_one();
  }).detach();

  std::unique_lock lock(slot->mu);
  if (!slot->cv.wait_for(lock, testWait_, [&] { return slot->result.has_value(); }))
    return fail("connection timeout");
  return std::move(*slot->result);
}

std::shared_ptr<AIClient> NewAIClient(std::shared_ptr<KeychainService> kc) {
  return std::make_shared<AIClient>(std::move(kc));
}

}  // namespace corvane
