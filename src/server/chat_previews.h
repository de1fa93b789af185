#pragma once
// Drafts of the drawing while a reply is written: now and then the document so far (see
// app/partial_document.h) is drawn and handed on, for the page to show in place of an empty
// "generating" state. Nothing of them is stored.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace corvane {

class CorvaneEngine;

class ChatPreviews {
 public:
  // At most one draft is drawn at a time, and one begins at most every `every`.
  ChatPreviews(std::shared_ptr<CorvaneEngine> engine, std::string type, std::stop_token stop,
               std::function<void(const std::string& html)> send,
               std::chrono::milliseconds every = std::chrono::milliseconds(400));
  ~ChatPreviews();
  ChatPreviews(const ChatPreviews&) = delete;
  ChatPreviews& operator=(const ChatPreviews&) = delete;

  // A piece of the reply.
  void add(std::string_view piece);
  // No draft is handed on once this returns (a draft being drawn is dropped when done).
  void end();

 private:
  void run();

  const std::shared_ptr<CorvaneEngine> engine_;
  const std::string type_;
  const std::stop_token stop_;
  const std::function<void(const std::string&)> send_;
  const std::chrono::milliseconds every_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string reply_;
  bool grown_ = false;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace corvane
