#include "server/memory_trim.h"

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvane {

MemoryTrim::MemoryTrim(std::chrono::milliseconds quiet, std::chrono::milliseconds longest)
    : quiet_(quiet), longest_(longest), thread_([this] { run(); }) {}

MemoryTrim::~MemoryTrim() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void MemoryTrim::ask() {
  {
    std::lock_guard lock(mu_);
    lastAsk_ = Clock::now();
    if (!pending_) firstAsk_ = lastAsk_;
    pending_ = true;
  }
  cv_.notify_all();
}

void MemoryTrim::whenQuiet(std::function<void()> release) {
  std::lock_guard lock(mu_);
  whenQuiet_.push_back(std::move(release));
}

int MemoryTrim::trims() {
  std::lock_guard lock(mu_);
  return trims_;
}

void MemoryTrim::run() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (!pending_) {
      cv_.wait(lock, [this] { return pending_ || stopping_; });
      continue;
    }
    auto due = std::min(lastAsk_ + quiet_, firstAsk_ + longest_);
    if (Clock::now() < due) {
      cv_.wait_until(lock, due);  // a later ask moves the time on; the loop reads it again
      continue;
    }
    // A trim forced by a long busy spell is followed by one once the spell ends, so what is
    // released only when quiet is released then.
    auto now = Clock::now();
    bool quiet = now >= lastAsk_ + quiet_;
    pending_ = !quiet;
    firstAsk_ = now;
    lock.unlock();
    if (quiet)
      for (auto& release : whenQuiet_) release();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    lock.lock();
    ++trims_;
  }
}

}  // namespace corvane
