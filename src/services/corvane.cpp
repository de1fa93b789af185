#include "services/corvane.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "support/file.h"
#include "support/log.h"
#include "support/process.h"
#include "support/text.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

// Where users get the renderer tool when no copy ships next to the executable.
constexpr std::string_view kRendererRepository = "https://github.com/corvane-studio/corvane";

std::string installHint() {
  return "corvane skill not found. Run: git clone " + std::string(kRendererRepository) +
         " ~/.tovel/skills/corvane && cd ~/.tovel/skills/corvane && npm install";
}

// What a failed render's error keeps of the renderer's output: its beginning says what went
// wrong, while a runaway renderer can print tens of megabytes, all of which would go into the log.
constexpr size_t kOutputKept = 4096;

std::string outputHead(const std::string& output) {
  if (output.size() <= kOutputKept) return output;
  size_t cut = kOutputKept;
  // Never cut a character in two: back up to the start of the one at the cut.
  while (cut > 0 && (static_cast<unsigned char>(output[cut]) & 0xC0) == 0x80) --cut;
  return output.substr(0, cut) + "\n[" + std::to_string(output.size() - cut) + " more bytes of output left out]\n";
}

bool statSucceeds(const std::string& path, int* err = nullptr) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (err) *err = errno;
  return false;
}

// Removes the render's directory on every way out; a failed removal changes no result.
class TempDirGuard {
 public:
  explicit TempDirGuard(std::string path) : path_(std::move(path)) {}
  ~TempDirGuard() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDirGuard(const TempDirGuard&) = delete;
  TempDirGuard& operator=(const TempDirGuard&) = delete;

 private:
  std::string path_;
};

constexpr std::string_view kStoppingText = "render failed: the studio is stopping\n";

std::string systemTempDir() {
  const char* t = std::getenv("TMPDIR");
  if (t != nullptr && *t != '\0') return t;
  return "/tmp";
}


}  // namespace

std::string runningExecutablePath() {
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
  buf.resize(std::strlen(buf.c_str()));
  if (buf.empty()) return {};
  std::error_code ec;
  fs::path p = fs::absolute(buf, ec);
  return ec ? std::string() : p.string();
#elif defined(__linux__)
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<size_t>(n));
  // A binary replaced on disk while it runs is still where it was started from.
  constexpr std::string_view deleted = " (deleted)";
  if (buf.ends_with(deleted)) buf.resize(buf.size() - deleted.size());
  return buf;
#else
  return {};
#endif
}

RendererSearch RendererSearch::fromSystem() {
  RendererSearch s;
  s.executablePath = runningExecutablePath();
  if (const char* h = std::getenv("HOME")) s.home = h;
  s.nodePaths = {"/opt/homebrew/bin/node", "/usr/local/bin/node", "/usr/bin/node"};
  return s;
}

std::string chooseToolDirectory(const RendererSearch& search) {
  if (!search.executablePath.empty()) {
    // Lexical, like the path inside an application package: <bundle>/Contents/MacOS/<exe> gives
    // <bundle>/Contents/Resources/corvane even when the MacOS directory is a link.
    fs::path candidate =
        (fs::path(search.executablePath).parent_path() / ".." / "Resources" / "corvane")
            .lexically_normal();
    if (statSucceeds(candidate.string())) return candidate.string();
  }
  // Without a home directory there is no second place to look (rather than a path relative to
  // whatever the working directory happens to be).
  if (search.home.empty()) return {};
  return (fs::path(search.home) / ".tovel" / "skills" / "corvane").lexically_normal().string();
}

Result<std::string> findNode(const std::vector<std::string>& fixedPaths) {
  for (const auto& p : fixedPaths)
    if (statSucceeds(p)) return p;

  ProcessSpec spec;
  spec.argv = {"which", "node"};
  spec.capture = ProcessSpec::Capture::StdoutOnly;
  auto run = runProcess(spec);
  if (!run || !run->ok()) return fail("node not found in PATH");
  std::string path(trimSpace(run->output));
  if (path.empty()) return fail("node not found in PATH");  // a `which` that succeeds silently
  return path;
}

Result<std::string> findNode() { return findNode(RendererSearch::fromSystem().nodePaths); }

Result<std::shared_ptr<CorvaneEngine>> NewCorvaneEngine(const RendererSearch& search) {
  std::string skillPath = chooseToolDirectory(search);
  if (skillPath.empty()) return fail(installHint());
  int err = 0;
  // Only "nothing is there" stops the search; a directory we may not look into still counts.
  if (!statSucceeds(skillPath, &err) && (err == ENOENT || err == ENOTDIR)) return fail(installHint());

  auto node = findNode(search.nodePaths);
  if (!node) {
    Error e = Error::wrap("node.js not found: ", node.error());
    e.message += "\nInstall: brew install node";
    return fail(std::move(e));
  }
  auto engine = std::make_shared<CorvaneEngine>(std::move(skillPath), std::move(*node));
  engine->keepWarm();
  return engine;
}

Result<std::shared_ptr<CorvaneEngine>> NewCorvaneEngine() {
  return NewCorvaneEngine(RendererSearch::fromSystem());
}

void CorvaneEngine::keepWarm(WorkerSettings settings) {
  workers_ = std::make_shared<RenderWorkers>(nodePath, skillPath, settings);
}

void CorvaneEngine::Shutdown() {
  stopping_->store(true);
  if (workers_) workers_->shutdown();
}

std::vector<int> CorvaneEngine::workerPids() const { return workers_ ? workers_->pids() : std::vector<int>{}; }

Result<std::string> CorvaneEngine::Render(std::string_view dtype, std::string_view jsonStr) const {
  // The type becomes part of a file name; it must not reach outside the render's directory.
  if (!isPlainName(dtype))
    return fail("invalid diagram type: it must not contain \"/\" or a NUL byte");
  if (stopping_->load()) return fail(std::string(kStoppingText));
  if (!workers_) return renderOnce(dtype, jsonStr);

  // The failures read as those of a process of its own: the tool's refusal is its exit status 1
  // with the lines it printed, a render past its time limit is a killed process.
  ServedRender served = workers_->render(dtype, jsonStr, deadline);
  switch (served.kind) {
    case ServedRender::Kind::Drawn: return std::move(served.html);
    case ServedRender::Kind::Refused: return fail("render failed: exit status 1\n" + outputHead(served.log));
    case ServedRender::Kind::TimedOut: return fail("render failed: signal: killed\n");
    case ServedRender::Kind::Stopping: return fail(std::string(kStoppingText));
    case ServedRender::Kind::Lost: break;
  }
  // The kept process died or broke the exchange; this document may be what killed it, so it is
  // drawn once more by a process of its own, and the next render starts a fresh kept one.
  logLine("renderer: the kept renderer process was lost (" + served.reason + "); drawing with a process of its own");
  if (stopping_->load()) return fail(std::string(kStoppingText));
  return renderOnce(dtype, jsonStr);
}

Result<std::string> CorvaneEngine::renderOnce(std::string_view dtype, std::string_view jsonStr) const {
  std::string pattern = (fs::path(systemTempDir()) / "corvane-render-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)  // mode 0700
    return fail(errnoText("mkdir", pattern, errno));
  const std::string dir = pattern;
  TempDirGuard cleanup(dir);

  const std::string inputPath = dir + "/input." + std::string(dtype) + ".json";
  if (auto w = writeNewFile(inputPath, jsonStr, 0644); !w) return fail(w.error());
  const std::string outputPath = dir + "/output.html";

  ProcessSpec spec;
  spec.argv = {nodePath, "bin/corvane.mjs", "render", std::string(dtype), inputPath, outputPath};
  spec.workingDirectory = skillPath;
  spec.capture = ProcessSpec::Capture::StdoutAndStderr;
  spec.deadline = deadline;
  auto run = runProcess(spec);
  if (!run) return fail("render failed: " + run.error().message + "\n");
  if (!run->ok()) return fail("render failed: " + run->describe() + "\n" + outputHead(run->output));

  auto html = readWholeFile(outputPath);
  if (!html) return fail(Error::wrap("failed to read output: ", html.error()));
  return std::move(*html);
}

}  // namespace corvane
