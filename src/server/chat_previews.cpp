/*
 * Turns a reply that arrives in pieces into drawn drafts on one worker thread. add appends each
 * piece to the shared reply and wakes the worker. run waits for growth and spaces drafts by every,
 * then copies the reply and renders its partial document outside the lock before handing the HTML
 * to send. end, which the destructor also runs, marks the end, wakes the worker and joins it.
 */
#include "server/chat_previews.h"

#include "app/partial_document.h"
#include "services/corvane.h"

namespace corvane {

ChatPreviews::ChatPreviews(std::shared_ptr<CorvaneEngine> engine, std::string type, std::stop_token stop,
                           std::function<void(const std::string&)> send, std::chrono::milliseconds every)
    : engine_(std::move(engine)), type_(std::move(type)), stop_(std::move(stop)), send_(std::move(send)), every_(every) {
  if (engine_) thread_ = std::thread([this] { run(); });
}

ChatPreviews::~ChatPreviews() { end(); }

void ChatPreviews::add(std::string_view piece) {
  if (!engine_) return;
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    reply_.append(piece);
    grown_ = true;
  }
  cv_.notify_one();
}

void ChatPreviews::end() {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void ChatPreviews::run() {
  std::string drawn;  // the document of the last draft
  // Starting one period back lets the first draft begin at once.
  auto lastStart = std::chrono::steady_clock::now() - every_;
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return ended_ || grown_; });
    // Not sooner than `every` after the last draft began; a stop ends the wait.
    cv_.wait_until(lock, lastStart + every_, [&] { return ended_; });
    if (ended_ || stop_.stop_requested()) return;
    grown_ = false;
    const std::string reply = reply_;
    lock.unlock();
    std::string doc = partialDocument(reply);
    // An unchanged or empty document is not rendered again.
    if (doc.empty() || doc == drawn) {
      lock.lock();
      continue;
    }
    lastStart = std::chrono::steady_clock::now();
    drawn = doc;
    auto html = engine_->Render(type_, doc);
    lock.lock();
    // This is checked under the lock after rendering, so once end has set ended_ no draft is sent.
    if (ended_ || stop_.stop_requested()) return;
    if (html) send_(*html);  // a document not yet drawable gives no draft
  }
}

}  // namespace corvane
