/*
 * Tests the engine that turns a diagram document into HTML by running a Node.js tool, and the
 * search that finds that tool and a node executable. RenderTest points TMPDIR at a private
 * temporary directory for each test, so after every Render call the test can check that nothing of
 * that call was left there. Render cases use small Node.js scripts, or shell scripts standing in
 * for node that record what they were given. Discovery cases build packaged and home layouts under
 * a temporary root and check which path NewCorvaneEngine picks, or which error it gives.
 */
#include "services/corvane.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "services/generation_instructions.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using corvane::testing::TempDir;

// Sets an environment variable for the life of the object and puts the old value back.
class ScopedEnv {
 public:
  // Saves the current value, if any, before overwriting it, so the destructor can tell a variable
  // that was unset (old_ empty) from one that was set to an empty string.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // An empty old_ means the variable did not exist before, so it is removed rather than set to
    // an empty value.
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Keeps the caller's pointer, so the name must outlive the object; every use in this file passes
  // a string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// Creates missing parent directories first, so a nested tool layout takes one call; binary mode
// writes the content byte for byte.
void writeFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

void writeScript(const fs::path& p, const std::string& body) {
  writeFile(p, "#!/bin/sh\n" + body);
  // Read, write and execute for the owner only, which is enough for the test process to run the
  // script as its own user.
  fs::permissions(p, fs::perms::owner_all);
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string nodeOrFail() {
  auto node = findNode();
  // ADD_FAILURE marks the test failed but lets it go on; returning plain "node" lets the remaining
  // checks run and fail on their own.
  if (!node) ADD_FAILURE() << "these tests need Node.js: " << node.error().message;
  return node ? *node : std::string("node");
}

// Every render gets a private system temporary directory, so "nothing of this call is left
// behind" is an exact check.
class RenderTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so systemTmp_ exists before tmpEnv_ points TMPDIR at
  // it, and TMPDIR is restored before that directory is removed.
  RenderTest() : tmpEnv_("TMPDIR", systemTmp_.path().string()) {}

  // An empty list after a render means the render's working directory and all its files were
  // removed.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(systemTmp_.path()))
      names.push_back(e.path().filename().string());
    return names;
  }

  // A tool directory whose entry script is the given Node.js program.
  fs::path nodeTool(const std::string& script) {
    // The counter gives each tool its own directory, so several tools in one test never overwrite
    // one another's script.
    fs::path dir = work_.path() / ("tool" + std::to_string(++tools_));
    writeFile(dir / "bin" / "corvane.mjs", script);
    return dir;
  }

  TempDir systemTmp_;
  TempDir work_;
  ScopedEnv tmpEnv_;
  int tools_ = 0;
};

// Node.js gets the script path, then the command, the diagram type, the input file and the output
// file, so argv[2] to argv[5] hold those four values.
const char* kNodePrelude =
    "import fs from 'node:fs';\n"
    "const [, , command, type, input, output] = process.argv;\n";

TEST_F(RenderTest, OutcomesOfTheToolAndNothingLeftBehind) {
  const std::string node = nodeOrFail();
  struct Case {
    const char* name;
    std::string script;
    std::chrono::milliseconds deadline;
    std::optional<std::string> html;  // the drawing, or nullopt for an error
    std::string error;                // whole error text, or its beginning when prefixOnly
    // Only the deadline case sets this, because after the kill the message goes on with whatever
    // the script had printed.
    bool prefixOnly = false;
  } cases[] = {
      {"drawing written",
       "fs.writeSync(1, 'noise on stdout\\n');\n"
       "fs.writeFileSync(output, '<html>' + command + ' ' + type + '</html>');\n",
       10s, "<html>render workflow</html>", ""},
      {"empty drawing", "fs.writeFileSync(output, '');\n", 10s, "", ""},
      {"exit 1 with a message",
       "fs.writeSync(1, 'checking document\\n');\n"
       "fs.writeSync(2, 'error: unknown component type\\n');\n"
       "fs.writeFileSync(output, 'half a drawing');\n"
       "process.exit(1);\n",
       10s, std::nullopt, "render failed: exit status 1\nchecking document\nerror: unknown component type\n"},
      {"exit 1 after leaving a tree of files",
       "fs.mkdirSync(input + '.d/deeper', {recursive: true});\n"
       "fs.writeFileSync(input + '.d/deeper/file', 'x');\n"
       "process.exit(1);\n",
       10s, std::nullopt, "render failed: exit status 1\n"},
      // A runaway renderer: its error (and so the log) keeps the beginning of the output, cut
      // before the two-byte character that straddles the limit.
      {"floods its output",
       "fs.writeSync(1, 'x'.repeat(4095) + '\\u00e9' + 'y'.repeat(1000000));\nprocess.exit(1);\n",
       10s, std::nullopt,
       "render failed: exit status 1\n" + std::string(4095, 'x') + "\n[1000002 more bytes of output left out]\n"},
      {"outlives the deadline",
       "fs.writeSync(1, 'started\\n');\nsetTimeout(() => {}, 60000);\n", 300ms, std::nullopt,
       "render failed: signal: killed\n", true},
  };
  // In the flood case the output is 4095 + 2 + 1000000 bytes; the limit at byte 4096 would split
  // the two-byte character, so 4095 bytes are kept and 2 + 1000000 = 1000002 are counted as left
  // out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh engine and tool directory per case, so each case runs with its own script and
    // deadline.
    CorvaneEngine engine(nodeTool(std::string(kNodePrelude) + c.script).string(), node, c.deadline);
    // The command "render" and the type "workflow" reach the script as argv, which the first case
    // writes into its drawing as "render workflow".
    auto r = engine.Render("workflow", R"({"schema_version":1})");
    // On success the result is the output file alone; text the tool printed on stdout, as in the
    // first case, is not part of it.
    if (c.html) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(*r, *c.html);
    } else {
      ASSERT_FALSE(r.has_value());
      if (c.prefixOnly)
        EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
      else
        EXPECT_EQ(r.error().message, c.error);
    }
    // Checked after every outcome, including the kill and the tree of files made beside the input,
    // so cleanup also follows a failure.
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

TEST_F(RenderTest, ExitZeroWithoutDrawingReportsTheReadErrorAsCause) {
  CorvaneEngine engine(nodeTool("process.exit(0);\n").string(), nodeOrFail());
  // The tool exits with status 0 but never writes output.html, so the failure comes from reading
  // the missing file, and the cause keeps the system error text with the full path.
  auto r = engine.Render("architecture", "{}");
  ASSERT_FALSE(r.has_value());
  const Error& e = r.error();
  ASSERT_NE(e.cause, nullptr);
  EXPECT_EQ(e.message, "failed to read output: " + e.cause->message);
  // The per-render directory sits directly under TMPDIR and its name begins with corvane-render-.
  EXPECT_TRUE(e.cause->message.starts_with("open " + systemTmp_.path().string() + "/corvane-render-"))
      << e.cause->message;
  EXPECT_TRUE(e.cause->message.ends_with("/output.html: No such file or directory")) << e.cause->message;
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(RenderTest, RunThatCannotStartFailsAsARenderFailure) {
  fs::path plainFile = work_.path() / "not-a-directory";
  writeFile(plainFile, "");
  struct Case {
    std::string skillPath, nodePath, error;
  } cases[] = {
      // A plain file found as the tool directory cannot be the working directory.
      {plainFile.string(), nodeOrFail(), "render failed: chdir " + plainFile.string() + ": Not a directory\n"},
      {nodeTool("").string(), "/nonexistent/node",
       "render failed: start \"/nonexistent/node\": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    // Both runs fail before any tool script runs: the first cannot change into the tool directory,
    // the second cannot start the node executable.
    auto r = CorvaneEngine(c.skillPath, c.nodePath).Render("workflow", "{}");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

TEST_F(RenderTest, TypeThatCouldLeaveTheDirectoryIsRefusedBeforeAnythingExists) {
  fs::path marker = work_.path() / "tool-ran";
  // The tool would leave a marker file if it ran; the path is dumped as a JSON string so it forms
  // a quoted JavaScript literal.
  auto tool = nodeTool("fs.writeFileSync(" + nlohmann::json(marker.string()).dump() + ", 'x');\n");
  CorvaneEngine engine(tool.string(), nodeOrFail());
  // Each type holds a slash or a NUL; the last is built with an explicit length of 9 so the NUL
  // byte stays inside the string.
  for (std::string type : {std::string("../escape"), std::string("a/b"), std::string("/"),
                           std::string("work\0flow", 9)}) {
    auto r = engine.Render(type, "{}");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "invalid diagram type: it must not contain \"/\" or a NUL byte");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
  // The missing marker shows the tool was never started for any of the refused types.
  EXPECT_FALSE(fs::exists(marker));
}

// A stand-in for Node.js itself that records exactly what it was given.
TEST_F(RenderTest, ToolGetsTheExactArgumentsFilesAndDirectory) {
  fs::path record = work_.path() / "record";
  fs::create_directories(record);
  ScopedEnv recordEnv("CORVANE_TEST_RECORD", record.string());
  fs::path fakeNode = work_.path() / "fake-node";
  // The script runs where node would, so $1 is the entry script and $4 and $5 are the input and
  // output files; it records its directory, its arguments, a copy of the input, the modes and
  // listing of the input's directory, whether the output existed, and any line read from standard
  // input.
  writeScript(fakeNode,
              "rec=\"$CORVANE_TEST_RECORD\"\n"
              "pwd -P > \"$rec/cwd\"\n"
              "printf '%s' \"$#\" > \"$rec/argc\"\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$rec/args\"\n"
              "cp \"$4\" \"$rec/input\"\n"
              "ls -ld \"$4\" | cut -c1-10 > \"$rec/inputmode\"\n"
              "ls -ld \"$(dirname \"$4\")\" | cut -c1-10 > \"$rec/dirmode\"\n"
              "ls -A \"$(dirname \"$4\")\" > \"$rec/dirlist\"\n"
              "if [ -e \"$5\" ]; then echo yes; else echo no; fi > \"$rec/outputexisted\"\n"
              "read line && echo \"stdin: $line\" > \"$rec/stdin\"\n"
              "printf 'rendered' > \"$5\"\n");
  // An empty tool script is enough, since the fake node never runs it.
  fs::path tool = nodeTool("");
  // Non-ASCII text, CRLF, a NUL and bytes that are not UTF-8: all must arrive as they are.
  const char raw[] = "{\"label\":\"é→\\n\"}\r\n\x00\xff\xfe tail";
  // sizeof raw counts the implicit terminator, so subtracting one keeps every byte through "tail",
  // including the embedded NUL.
  const std::string document(raw, sizeof raw - 1);

  // The input file is named input.<type>.json, so an empty type gives two dots in a row and a type
  // with a space keeps the space.
  struct Case {
    std::string type, inputName;
  } cases[] = {{"workflow", "input.workflow.json"}, {"", "input..json"}, {"my type", "input.my type.json"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    CorvaneEngine engine(tool.string(), fakeNode.string());
    auto r = engine.Render(c.type, document);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, "rendered");

    std::vector<std::string> args;
    std::istringstream lines(readFile(record / "args"));
    // The script printed one argument per line; argc is read separately so a wrong number of
    // arguments shows even if a line split differently.
    for (std::string l; std::getline(lines, l);) args.push_back(l);
    ASSERT_EQ(readFile(record / "argc"), "5");
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[0], "bin/corvane.mjs");
    EXPECT_EQ(args[1], "render");
    EXPECT_EQ(args[2], c.type);
    fs::path input(args[3]), output(args[4]);
    // The input lies one level below the private TMPDIR.
    EXPECT_EQ(input.parent_path().parent_path(), systemTmp_.path());
    const std::string dirName = input.parent_path().filename().string();
    // 15 is the length of "corvane-render-", so the name must carry at least one more character
    // after it.
    EXPECT_TRUE(dirName.starts_with("corvane-render-") && dirName.size() > 15u) << dirName;
    EXPECT_EQ(input.filename().string(), c.inputName);
    EXPECT_EQ(output, input.parent_path() / "output.html");

    // pwd -P resolves symbolic links, so the tool directory is compared in canonical form.
    EXPECT_EQ(readFile(record / "cwd"), fs::canonical(tool).string() + "\n");
    EXPECT_TRUE(readFile(record / "input") == document) << "the document was not written byte for byte";
    // The input is readable by others while its directory is open to the owner only.
    EXPECT_EQ(readFile(record / "inputmode"), "-rw-r--r--\n");
    EXPECT_EQ(readFile(record / "dirmode"), "drwx------\n");
    EXPECT_EQ(readFile(record / "dirlist"), c.inputName + "\n");
    // The output file must not exist before the tool runs, so an old file cannot be taken for a
    // drawing.
    EXPECT_EQ(readFile(record / "outputexisted"), "no\n");
    // The script writes this file only if read got a complete line, so its absence means standard
    // input gave none.
    EXPECT_FALSE(fs::exists(record / "stdin")) << "standard input was not empty";
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

TEST_F(RenderTest, ConcurrentRendersKeepTheirOwnFiles) {
  fs::path fakeNode = work_.path() / "fake-node";
  // The fake node writes a prefix and then the input it was given, so each result shows which
  // document the render read.
  writeScript(fakeNode, "printf 'drawing of ' > \"$5\"; cat \"$4\" >> \"$5\"\n");
  CorvaneEngine engine(nodeTool("").string(), fakeNode.string());
  constexpr int kThreads = 6, kRenders = 5;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRenders; ++i) {
        // Documents differ by thread and round, for example thread 2, round 3 gives {"n":203}, so
        // files mixed up between concurrent renders show as a wrong result.
        std::string doc = "{\"n\":" + std::to_string(t * 100 + i) + "}";
        auto r = engine.Render("workflow", doc);
        // Each thread counts misses only in its own slot, so no counter is written by two threads.
        if (!r || *r != "drawing of " + doc) ++wrong[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// ---- discovery ----

constexpr const char* kInstallHint =
    "corvane skill not found. Run: git clone https://github.com/corvane-studio/corvane "
    "~/.tovel/skills/corvane && cd ~/.tovel/skills/corvane && npm install";

TEST(RendererDiscovery, ChoosesThePackagedToolFirstThenTheHomeCopy) {
  TempDir root;
  // The packaged tool is expected at Contents/Resources/corvane, beside the MacOS directory
  // holding the executable; the home copy at .tovel/skills/corvane under the home directory.
  const fs::path bundle = root.path() / "Corvane Studio.app" / "Contents";
  const fs::path exe = bundle / "MacOS" / "corvane-studio";
  const fs::path packaged = bundle / "Resources" / "corvane";
  const fs::path home = root.path() / "home";
  const fs::path homeCopy = home / ".tovel" / "skills" / "corvane";
  const fs::path node = root.path() / "node";  // a plain file is enough for the search
  writeFile(exe, "");
  writeFile(node, "");

  // Bit flags, so one case can combine layouts such as a packaged directory with a home directory.
  enum Layout {
    Nothing = 0,
    PackagedDir = 1,
    PackagedFile = 2,
    PackagedLoop = 4,  // a link to itself: the status query fails, but not with "does not exist"
    HomeDir = 8,
    HomeFile = 16,
    HomeLoop = 32,
    TovelIsFile = 64,
  };
  struct Case {
    const char* name;
    int layout;
    std::string exePath, homePath;
    std::optional<fs::path> expected;  // nullopt: the install hint
  } cases[] = {
      {"both exist: the packaged one wins", PackagedDir | HomeDir, exe.string(), home.string(), packaged},
      {"packaged path need not be normal", PackagedDir, (bundle / "MacOS" / "." / "corvane-studio").string(),
       home.string(), packaged},
      {"a plain file counts as the packaged tool", PackagedFile | HomeDir, exe.string(), home.string(), packaged},
      {"no packaged tool: the home copy", HomeDir, exe.string(), home.string(), homeCopy},
      {"no executable path: the home copy", PackagedDir | HomeDir, "", home.string(), homeCopy},
      {"a plain file counts as the home copy", HomeFile, exe.string(), home.string(), homeCopy},
      {"the packaged path must answer its status query", PackagedLoop | HomeDir, exe.string(), home.string(),
       homeCopy},
      {"a home copy that fails its status query otherwise than missing counts", HomeLoop, exe.string(),
       home.string(), homeCopy},
      {"neither exists", Nothing, exe.string(), home.string(), std::nullopt},
      {"no home directory", HomeDir, "", "", std::nullopt},
      {"a file where a directory of the path should be", TovelIsFile, exe.string(), home.string(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with neither packaged tool nor home, so no layout carries over from the
    // case before.
    fs::remove_all(bundle / "Resources");
    fs::remove_all(home);
    if (c.layout & PackagedDir) fs::create_directories(packaged);
    if (c.layout & PackagedFile) writeFile(packaged, "");
    if (c.layout & HomeDir) fs::create_directories(homeCopy);
    if (c.layout & HomeFile) writeFile(homeCopy, "");
    // A packaged loop loses to the home copy, while a home loop is still chosen: a failed status
    // query rules out the packaged path, but only "does not exist" rules out the home copy.
    if (c.layout & PackagedLoop) {
      fs::create_directories(packaged.parent_path());
      fs::create_symlink(packaged, packaged);
    }
    if (c.layout & HomeLoop) {
      fs::create_directories(homeCopy.parent_path());
      fs::create_symlink(homeCopy, homeCopy);
    }
    // A plain file at .tovel makes every lookup under it fail as not a directory, which the case
    // expects to end in the install hint.
    if (c.layout & TovelIsFile) writeFile(home / ".tovel", "");

    // The one fixed node path exists, so the node search succeeds and every failure here comes
    // from the tool search.
    auto engine = NewCorvaneEngine({.executablePath = c.exePath, .home = c.homePath, .nodePaths = {node.string()}});
    if (c.expected) {
      ASSERT_TRUE(engine.has_value()) << engine.error().message;
      EXPECT_EQ((*engine)->skillPath, c.expected->string());
      EXPECT_EQ((*engine)->nodePath, node.string());
      // An engine made by discovery gets a thirty-second deadline.
      EXPECT_EQ((*engine)->deadline, 30s);
    } else {
      ASSERT_FALSE(engine.has_value());
      EXPECT_EQ(engine.error().message, kInstallHint);
    }
  }
}

TEST(RendererDiscovery, DirectoryThatCannotBeLookedIntoStillCounts) {
  // Root ignores permission bits, so the setup would not block the status query.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  TempDir root;
  const fs::path skills = root.path() / "home" / ".tovel" / "skills";
  fs::create_directories(skills / "corvane");
  writeFile(root.path() / "node", "");
  // With no permissions on skills, the status query of skills/corvane fails, though not as "does
  // not exist".
  fs::permissions(skills, fs::perms::none);
  auto engine = NewCorvaneEngine(
      {.executablePath = "", .home = (root.path() / "home").string(), .nodePaths = {(root.path() / "node").string()}});
  // Permissions are restored before any assertion can return, so TempDir can still remove the
  // tree.
  fs::permissions(skills, fs::perms::owner_all);
  ASSERT_TRUE(engine.has_value()) << engine.error().message;
  EXPECT_EQ((*engine)->skillPath, (skills / "corvane").string());
}

class NodeSearch : public ::testing::Test {
 protected:
  // Creates a named directory under the root, used as a PATH entry or as the home of a fake node
  // or which.
  fs::path bin(const std::string& name) {
    fs::path dir = root_.path() / name;
    fs::create_directories(dir);
    return dir;
  }
  TempDir root_;
};

TEST_F(NodeSearch, FixedPathsInOrderThenWhich) {
  const fs::path first = bin("a") / "node", second = bin("b") / "node";
  writeFile(first, "");  // not even executable: existence is all that is asked
  writeFile(second, "");
  // The first path is missing, so the search goes on and takes the first existing path, not the
  // last.
  auto r = findNode({(root_.path() / "missing" / "node").string(), first.string(), second.string()});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, first.string());

  // None of the fixed paths exists: `which node` on the search path decides.
  const fs::path fakeWhich = bin("fake-which");
  // The fake which prints the path with leading spaces and trailing blank lines, which the search
  // must trim away.
  writeScript(fakeWhich / "which", "[ \"$1\" = node ] && printf '  /opt/tools/bin/node\\n\\n'\n");
  const fs::path failingWhich = bin("failing-which");
  writeScript(failingWhich / "which", "exit 1\n");
  const fs::path nodeDir = bin("node-dir");
  // An executable but empty node script, for the system which to find first on PATH.
  writeScript(nodeDir / "node", "");
  const fs::path empty = bin("empty");
  const std::string realWhich = "/usr/bin";  // the system's own `which`

  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> expected;
  } cases[] = {
      {"which output is trimmed", fakeWhich.string(), "/opt/tools/bin/node"},
      {"the real which finds node first on PATH", nodeDir.string() + ":" + realWhich, (nodeDir / "node").string()},
      {"which fails", failingWhich.string(), std::nullopt},
      {"which cannot be run", empty.string(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // PATH is replaced for one case and restored at the end of the loop body.
    ScopedEnv path("PATH", c.path);
    // The only fixed path does not exist, so every case falls through to which.
    auto found = findNode({(root_.path() / "missing" / "node").string()});
    if (c.expected) {
      ASSERT_TRUE(found.has_value()) << found.error().message;
      EXPECT_EQ(*found, *c.expected);
    } else {
      ASSERT_FALSE(found.has_value());
      // A failing which and a which that cannot be found give the same message.
      EXPECT_EQ(found.error().message, "node not found in PATH");
    }
  }
}

TEST_F(NodeSearch, MissingNodeStopsTheEngineWithTheInstallAdvice) {
  const fs::path home = root_.path() / "home";
  fs::create_directories(home / ".tovel" / "skills" / "corvane");
  ScopedEnv path("PATH", bin("empty").string());
  // The home copy exists, so the tool is found; with no fixed node paths and only an empty
  // directory on PATH, node is not found, and the error wraps the search's message as its cause
  // with install advice after it.
  auto engine = NewCorvaneEngine({.executablePath = "", .home = home.string(), .nodePaths = {}});
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error().message, "node.js not found: node not found in PATH\nInstall: brew install node");
  ASSERT_NE(engine.error().cause, nullptr);
  EXPECT_EQ(engine.error().cause->message, "node not found in PATH");
}

// The built executable sits in <build>/bin and the build links <build>/Resources/corvane to the
// renderer, so the real search finds it without anything in the user's home.
TEST(RendererDiscovery, TheBuildFindsItsOwnRendererFromTheRunningExecutable) {
  TempDir emptyHome;
  // An empty home rules out the home copy, so only the path from the running executable can
  // succeed.
  ScopedEnv home("HOME", emptyHome.path().string());
  // Canonical, because the executable's path is compared with it.
  const fs::path buildDir = fs::canonical(BINARY_DIR);
  EXPECT_EQ(fs::path(runningExecutablePath()).parent_path(), buildDir / "bin");
  // Called without options, so the search starts from the running executable and HOME.
  auto engine = NewCorvaneEngine();
  ASSERT_TRUE(engine.has_value()) << engine.error().message;
  EXPECT_EQ((*engine)->skillPath, (buildDir / "Resources" / "corvane").string());
  EXPECT_TRUE(fs::exists(fs::path((*engine)->skillPath) / "bin" / "corvane.mjs"));
  EXPECT_FALSE((*engine)->nodePath.empty());
}

// ---- the real renderer on the examples the models are shown ----

std::vector<std::string> examplesOfTheInstructions() {
  // Collects the body of each fenced json block; the search resumes after each closing fence, so a
  // closing fence is never taken as the next opening, and an unclosed block ends the search.
  std::vector<std::string> found;
  const std::string_view text = generationInstructions;
  const std::string_view open = "```json\n", close = "\n```";
  for (size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at)) {
    // For the text "```json\n{}\n```", begin points at "{" and end at the newline after "}", so
    // the example is "{}".
    size_t begin = at + open.size();
    size_t end = text.find(close, begin);
    if (end == std::string_view::npos) break;
    found.emplace_back(text.substr(begin, end - begin));
    at = end + close.size();
  }
  return found;
}

TEST_F(RenderTest, RealRendererDrawsEveryExampleOfTheInstructions) {
  const fs::path renderer = fs::path(SOURCE_DIR) / "renderer";
  ASSERT_TRUE(fs::exists(renderer / "bin" / "corvane.mjs")) << "the renderer tool is missing";
  CorvaneEngine engine(renderer.string(), nodeOrFail());

  const auto examples = examplesOfTheInstructions();
  // Five examples, one per diagram type checked at the end; any change in the number of examples
  // fails here.
  ASSERT_EQ(examples.size(), 5u);
  std::set<std::string> types;
  for (const auto& example : examples) {
    // Parses without exceptions; a discarded value marks invalid JSON, and the failure shows the
    // example.
    auto doc = nlohmann::json::parse(example, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << example;
    // The document's own diagram_type decides the type passed to Render; a missing one gives an
    // empty type.
    const std::string type = doc.value("diagram_type", "");
    SCOPED_TRACE(type);
    types.insert(type);
    auto html = engine.Render(type, example);
    ASSERT_TRUE(html.has_value()) << html.error().message;
    // Either letter case of the doctype is accepted.
    EXPECT_TRUE(html->starts_with("<!DOCTYPE html>") || html->starts_with("<!doctype html>"))
        << html->substr(0, 200);
    EXPECT_NE(html->find("</html>"), std::string::npos);
    // The drawing carries the document's own words, not a placeholder.
    const std::string title = doc["meta"].value("title", "");
    EXPECT_FALSE(title.empty());
    EXPECT_NE(html->find(title), std::string::npos) << title;
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
  EXPECT_EQ(types, (std::set<std::string>{"architecture", "workflow", "sequence", "dataflow", "lifecycle"}));
}

}  // namespace
}  // namespace corvane
