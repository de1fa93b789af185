#pragma once
// The renderer tool kept running (`corvane.mjs serve`), so a drawing costs its layout alone rather
// than a Node start, the loading of the renderer and the layout engine and a cold first layout.
//
// Workers start on the first render that needs one and are kept. A render past its time limit
// kills its worker; one that dies or answers nonsense is reported as lost (the caller may draw with
// a process of its own); either way the next render starts a fresh worker. A worker is replaced
// after a number of renders, or once it reports more memory in use than the ceiling.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct WorkerSettings {
  // Renders that may run at once, each in its own worker; more wait their turn.
  int poolSize = 1;
  int rendersPerWorker = 500;
  size_t memoryCeiling = size_t{400} << 20;  // bytes of resident memory the worker reports
};

struct ServedRender {
  enum class Kind {
    Drawn,     // html holds the drawing
    Refused,   // the tool could not draw the document; log holds its lines, as the command prints them
    TimedOut,  // past the time limit: the worker was killed
    Lost,      // the worker could not be started, died or broke the exchange; reason says how
    Stopping,  // the studio is stopping: nothing more is drawn
  } kind = Kind::Lost;
  std::string html;
  std::string log;
  std::string reason;
};

class RenderWorkers {
 public:
  RenderWorkers(std::string nodePath, std::string toolDirectory, WorkerSettings settings = {});
  ~RenderWorkers();
  RenderWorkers(const RenderWorkers&) = delete;
  RenderWorkers& operator=(const RenderWorkers&) = delete;

  // `deadline` counts from the moment a worker is free for this render, start-up included.
  ServedRender render(std::string_view type, std::string_view document, std::chrono::milliseconds deadline);

  // Kills every worker now: renders in progress end as Stopping, and no worker starts again.
  void shutdown();

  // The process ids of the workers alive now (idle or busy).
  std::vector<int> pids() const;

 private:
  struct Worker;
  std::unique_ptr<Worker> take(bool& stopping);
  void giveBack(std::unique_ptr<Worker> worker);
  void end(std::unique_ptr<Worker> worker);

  const std::string nodePath_;
  const std::string toolDirectory_;
  const WorkerSettings settings_;

  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Worker>> idle_;
  int busy_ = 0;
  std::set<int> live_;  // every worker's pid until it is killed and about to be reaped
  bool stopping_ = false;
};

}  // namespace corvane
