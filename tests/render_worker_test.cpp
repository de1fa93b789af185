// The kept renderer process, against a small stand-in tool that speaks the same frames as the real
// one (`serve`) and draws one-shot (`render`) too, so each failure can be made on purpose.
#include "services/render_worker.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "services/corvane.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ServedRender::Kind;

// Documents name what the stand-in does: "crash" ends the process mid-render, "hang" never
// answers, "garbage" answers without a frame, "refuse ..." is refused, "grow ..." keeps 2 MiB
// more memory in use; anything else is drawn as "served by <pid> (<rss>): <document>".
constexpr const char* kStandIn = R"JS(
import fs from 'node:fs';
const [, , command, type, input, output] = process.argv;
if (command === 'render') {
  const doc = fs.readFileSync(input, 'utf8');
  if (doc.startsWith('refuse')) { fs.writeSync(2, `corvane: refused ${doc}\n`); process.exit(1); }
  fs.writeFileSync(output, `one-shot: ${doc}`);
} else if (command === 'serve') {
  let pending = Buffer.alloc(0);
  const kept = [];
  const answer = (doc) => {
    if (doc === 'crash') process.exit(3);
    if (doc === 'hang') return;
    if (doc === 'garbage') return fs.writeSync(1, 'not a frame at all\n');
    if (doc.startsWith('grow')) kept.push(Buffer.alloc(2 << 20, 1));
    const ok = !doc.startsWith('refuse');
    const rss = process.memoryUsage.rss();
    const body = Buffer.from(ok ? `served by ${process.pid} (${rss}): ${doc}` : '');
    const head = Buffer.from(JSON.stringify({ ok, log: ok ? '' : `corvane: refused ${doc}\n`, rss }));
    fs.writeSync(1, Buffer.concat([Buffer.from(`${head.length} ${body.length}\n`), head, body]));
  };
  process.stdin.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    for (;;) {
      const eol = pending.indexOf(10);
      if (eol < 0) return;
      const [h, b] = pending.subarray(0, eol).toString().split(' ').map(Number);
      if (pending.length < eol + 1 + h + b) return;
      const doc = pending.subarray(eol + 1 + h, eol + 1 + h + b).toString();
      pending = pending.subarray(eol + 1 + h + b);
      answer(doc);
    }
  });
  process.stdin.on('end', () => process.exit(0));
}
)JS";

struct Served {
  int pid = 0;
  size_t rss = 0;
  std::string doc;
};

// "served by <pid> (<rss>): <document>" taken apart; pid 0 when the drawing is not of that form.
Served parse(const std::string& html) {
  Served s;
  if (std::sscanf(html.c_str(), "served by %d (%zu): ", &s.pid, &s.rss) != 2) return {};
  s.doc = html.substr(html.find("): ") + 3);
  return s;
}

bool running(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

class WorkerTest : public ::testing::Test {
 protected:
  WorkerTest() {
    fs::create_directories(tool_.path() / "bin");
    std::ofstream(tool_.path() / "bin" / "corvane.mjs") << kStandIn;
    auto node = findNode();
    if (!node) ADD_FAILURE() << "these tests need Node.js: " << node.error().message;
    node_ = node ? *node : "node";
  }
  CorvaneEngine engine(std::chrono::milliseconds deadline = 30s, bool warm = true) {
    CorvaneEngine e(tool_.string(), node_, deadline);
    if (warm) e.keepWarm();
    return e;
  }
  testing::TempDir tool_;
  std::string node_;
};

TEST_F(WorkerTest, OneWorkerDrawsEveryDocumentAndRefusalsReadAsTheCommandsOwn) {
  CorvaneEngine warm = engine();
  int pid = 0;
  for (const std::string& doc : {std::string("first"), std::string("第二 \"quoted\""), std::string(300000, 'x')}) {
    auto r = warm.Render("architecture", doc);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    Served s = parse(*r);
    EXPECT_EQ(s.doc, doc);
    if (pid == 0) pid = s.pid;
    EXPECT_EQ(s.pid, pid) << "a second worker was started";
  }
  auto refused = warm.Render("architecture", "refuse this");
  ASSERT_FALSE(refused.has_value());
  auto oneShot = engine(30s, false).Render("architecture", "refuse this");
  ASSERT_FALSE(oneShot.has_value());
  EXPECT_EQ(refused.error().message, "render failed: exit status 1\ncorvane: refused refuse this\n");
  EXPECT_EQ(refused.error().message, oneShot.error().message);
  EXPECT_EQ(warm.workerPids(), std::vector<int>{pid}) << "a refusal is no reason to end the worker";
}

TEST_F(WorkerTest, WorkerLostMidRenderIsReplacedAndTheDocumentDrawnOnceByItsOwnProcess) {
  struct Case {
    const char* name;
    std::string doc;
    bool killFromOutside;
  } cases[] = {
      {"the worker exits mid-render", "crash", false},
      {"the worker answers without a frame", "garbage", false},
      {"the worker is killed from outside mid-render", "hang", true},
  };
  CorvaneEngine warm = engine();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = warm.Render("architecture", "before");
    ASSERT_TRUE(before.has_value()) << before.error().message;
    const int old = parse(*before).pid;
    std::thread killer;
    if (c.killFromOutside) killer = std::thread([old] { ::kill(old, SIGKILL); });
    auto r = warm.Render("architecture", c.doc);
    if (killer.joinable()) killer.join();
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, "one-shot: " + c.doc);
    EXPECT_FALSE(running(old)) << "the lost worker is still there";
    auto after = warm.Render("architecture", "after");
    ASSERT_TRUE(after.has_value()) << after.error().message;
    EXPECT_NE(parse(*after).pid, 0);
    EXPECT_NE(parse(*after).pid, old);
  }
}

TEST_F(WorkerTest, HangingRenderIsKilledAtItsLimitAndTheNextRenderStartsAFreshWorker) {
  // The text a user's log sees is that of a one-shot render past its limit.
  CorvaneEngine quick = engine(300ms);
  auto r = quick.Render("architecture", "hang");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "render failed: signal: killed\n");
  EXPECT_EQ(quick.workerPids(), std::vector<int>{});

  RenderWorkers workers(node_, tool_.string());
  ServedRender first = workers.render("architecture", "first", 30s);
  ASSERT_EQ(first.kind, Kind::Drawn) << first.reason;
  const int old = parse(first.html).pid;
  EXPECT_EQ(workers.render("architecture", "hang", 500ms).kind, Kind::TimedOut);
  EXPECT_FALSE(running(old));
  EXPECT_EQ(workers.pids(), std::vector<int>{});
  ServedRender next = workers.render("architecture", "next", 30s);
  ASSERT_EQ(next.kind, Kind::Drawn) << next.reason;
  EXPECT_NE(parse(next.html).pid, old);
}

TEST_F(WorkerTest, WorkerIsReplacedAfterItsRendersAndAboveItsMemoryCeiling) {
  RenderWorkers counted(node_, tool_.string(), {.poolSize = 1, .rendersPerWorker = 4});
  std::vector<int> pids;
  for (int i = 0; i < 9; ++i) {
    ServedRender r = counted.render("architecture", "doc", 30s);
    ASSERT_EQ(r.kind, Kind::Drawn) << r.reason;
    pids.push_back(parse(r.html).pid);
  }
  EXPECT_EQ(std::set<int>(pids.begin(), pids.begin() + 4).size(), 1u);
  EXPECT_EQ(std::set<int>(pids.begin() + 4, pids.begin() + 8).size(), 1u);
  EXPECT_EQ(std::set<int>(pids.begin(), pids.end()).size(), 3u);

  // 200 renders each keeping 2 MiB more: no worker draws once it has reported more than the
  // ceiling, so what a worker reports stays within one render's growth of it.
  ServedRender probe = RenderWorkers(node_, tool_.string()).render("architecture", "probe", 30s);
  ASSERT_EQ(probe.kind, Kind::Drawn) << probe.reason;
  const size_t ceiling = parse(probe.html).rss + (size_t{80} << 20);
  RenderWorkers bounded(node_, tool_.string(), {.poolSize = 1, .rendersPerWorker = 100000, .memoryCeiling = ceiling});
  std::set<int> workers;
  size_t highest = 0;
  for (int i = 0; i < 200; ++i) {
    ServedRender r = bounded.render("architecture", "grow " + std::to_string(i), 30s);
    ASSERT_EQ(r.kind, Kind::Drawn) << i << ": " << r.reason;
    Served s = parse(r.html);
    workers.insert(s.pid);
    highest = std::max(highest, s.rss);
  }
  EXPECT_LE(highest, ceiling + (size_t{16} << 20));
  EXPECT_GE(workers.size(), 3u) << "the growing worker was never replaced";
  EXPECT_LE(bounded.pids().size(), 1u);
}

TEST_F(WorkerTest, StoppingWithARenderInFlightEndsItAndLeavesNoProcess) {
  CorvaneEngine warm = engine();
  Result<std::string> inFlight = std::string();
  std::thread render([&] { inFlight = warm.Render("architecture", "hang"); });
  std::vector<int> pids;
  for (int i = 0; i < 2000 && pids.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    pids = warm.workerPids();
  }
  ASSERT_EQ(pids.size(), 1u);
  warm.Shutdown();
  render.join();
  ASSERT_FALSE(inFlight.has_value());
  EXPECT_EQ(inFlight.error().message, "render failed: the studio is stopping\n");
  EXPECT_FALSE(running(pids[0]));
  // Nothing draws after the stop, not even a process of its own.
  auto later = warm.Render("architecture", "later");
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().message, "render failed: the studio is stopping\n");
  EXPECT_EQ(warm.workerPids(), std::vector<int>{});
}

TEST_F(WorkerTest, RendersAtOnceShareAPoolOfItsSize) {
  RenderWorkers pool(node_, tool_.string(), {.poolSize = 2});
  constexpr int kThreads = 4, kRenders = 5;
  std::mutex mu;
  std::set<int> seen;
  int wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRenders; ++i) {
        std::string doc = "doc " + std::to_string(t) + "/" + std::to_string(i);
        ServedRender r = pool.render("architecture", doc, 30s);
        std::lock_guard lock(mu);
        if (r.kind != Kind::Drawn || parse(r.html).doc != doc) ++wrong;
        else seen.insert(parse(r.html).pid);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GE(seen.size(), 1u);
  EXPECT_LE(seen.size(), 2u);
  EXPECT_LE(pool.pids().size(), 2u);
}

}  // namespace
}  // namespace corvane
