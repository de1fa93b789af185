#pragma once
// The bridge to the renderer tool: a Node.js program that turns a diagram document into HTML.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace corvane {

class CorvaneEngine {
 public:
  CorvaneEngine(std::string skillPath, std::string nodePath,
                std::chrono::milliseconds deadline = std::chrono::seconds(30))
      : skillPath(std::move(skillPath)), nodePath(std::move(nodePath)), deadline(deadline) {}
  virtual ~CorvaneEngine() = default;

  // Runs one render in a fresh temporary directory and gives the drawing's HTML.
  virtual Result<std::string> Render(std::string_view dtype, std::string_view jsonStr) const;

  const std::string skillPath;
  const std::string nodePath;
  const std::chrono::milliseconds deadline;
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
