#pragma once
// The bridge to the renderer tool: a Node.js program that turns a diagram document into HTML.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/render_worker.h"
#include "support/error.h"

namespace corvane {

class CorvaneEngine {
 public:
  CorvaneEngine(std::string skillPath, std::string nodePath,
                std::chrono::milliseconds deadline = std::chrono::seconds(30))
      : skillPath(std::move(skillPath)), nodePath(std::move(nodePath)), deadline(deadline) {}
  virtual ~CorvaneEngine() = default;

  // Gives the drawing's HTML: from a kept renderer process once keepWarm was called (and, when that
  // process dies, from a process of its own), otherwise from a process of its own that renders in
  // a fresh temporary directory.
  virtual Result<std::string> Render(std::string_view dtype, std::string_view jsonStr) const;

  // From now on renders go to kept renderer processes (see services/render_worker.h).
  void keepWarm(WorkerSettings settings = {});
  // The studio is stopping: every renderer process is killed, renders in progress fail at once and
  // no render starts a process again.
  void Shutdown();
  // The process ids of the kept renderer processes alive now.
  std::vector<int> workerPids() const;

  const std::string skillPath;
  const std::string nodePath;
  const std::chrono::milliseconds deadline;

 private:
  Result<std::string> renderOnce(std::string_view dtype, std::string_view jsonStr) const;
  std::shared_ptr<RenderWorkers> workers_;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
};

// Finds the tool directory (<exe>/../Resources/corvane, else ~/.tovel/skills/corvane) and Node.js.
Result<std::shared_ptr<CorvaneEngine>> NewCorvaneEngine();
Result<std::string> findNode();

// What the search above starts from, so it can be run against a made-up layout.
struct RendererSearch {
  std::string executablePath;          // the running executable; empty when the system cannot tell
  std::string home;                    // the user's home directory; empty when unknown
  std::vector<std::string> nodePaths;  // tried in order before asking `which node`
  static RendererSearch fromSystem();
};
Result<std::shared_ptr<CorvaneEngine>> NewCorvaneEngine(const RendererSearch& search);
Result<std::string> findNode(const std::vector<std::string>& fixedPaths);
// The tool directory the search settles on, before the final test that it exists.
std::string chooseToolDirectory(const RendererSearch& search);
// Absolute path of the running executable as the system reports it; empty when unavailable.
std::string runningExecutablePath();

}  // namespace corvane
