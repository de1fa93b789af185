#pragma once
// Gives the free memory of large exchanges back to the system once the studio is quiet.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane {

// glibc's allocator keeps the memory of freed large blocks in its pools for good (after a burst of
// 7 MiB uploads the studio stayed at 60 to 70 MiB instead of 13). Giving it back after every large
// exchange, or serving large blocks straight from the system, makes every request that follows
// fault its memory in again (about 17 µs a page): the API ran five times slower. So a large
// exchange only asks for a trim; the trim runs once no large exchange has come for `quiet`, and
// at the latest `longest` after the first ask, so a steady stream of large requests is trimmed too.
class MemoryTrim {
 public:
  explicit MemoryTrim(std::chrono::milliseconds quiet = std::chrono::milliseconds(200),
                      std::chrono::milliseconds longest = std::chrono::milliseconds(2000));
  ~MemoryTrim();
  MemoryTrim(const MemoryTrim&) = delete;
  MemoryTrim& operator=(const MemoryTrim&) = delete;

  // A large exchange has just freed its buffers.
  void ask();
  // Runs `release` before each trim that comes once the studio is quiet (none forced by a long busy
  // spell): what is kept to make a busy spell fast is let go of then. Call before any ask.
  void whenQuiet(std::function<void()> release);
  // How many trims have run: for the tests.
  int trims();

 private:
  void run();

  using Clock = std::chrono::steady_clock;
  const std::chrono::milliseconds quiet_, longest_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
  bool stopping_ = false;
  Clock::time_point firstAsk_, lastAsk_;
  int trims_ = 0;
  std::vector<std::function<void()>> whenQuiet_;
  std::thread thread_;
};

}  // namespace corvane
