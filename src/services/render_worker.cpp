/*
 * Keeps a pool of long-running renderer processes and carries one request and its answer per
 * render over their pipes. render() gets a slot from take(), which blocks until fewer than
 * poolSize renders are busy and returns an idle worker or none; with none, render starts a process
 * itself. Afterwards giveBack() frees the slot and either keeps the worker idle or ends it. mu_
 * guards idle_, busy_, live_ and stopping_, and live_ holds every started pid so shutdown() can
 * kill busy workers as well as idle ones. Each message in either direction is a line "<header
 * length> <body length>", then a JSON header, then the body.
 */
#include "services/render_worker.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include <nlohmann/json.hpp>

#include "support/json.h"
#include "support/process.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

// The longest frame line the tool writes: two decimal numbers.
constexpr size_t kMaxFrameLine = 64;

// For example, a 15-byte header and a 120-byte document give the first line "15 120\n", with the
// header and document following it directly.
std::string requestFrame(std::string_view type, std::string_view document) {
  std::string header;
  JsonWriter(header).beginObject().key("type").string(type).endObject();
  std::string frame = std::to_string(header.size()) + " " + std::to_string(document.size()) + "\n";
  frame.reserve(frame.size() + header.size() + document.size());
  frame.append(header).append(document);
  return frame;
}

// "<header length> <body length>" into its two numbers.
std::optional<std::pair<size_t, size_t>> frameLengths(std::string_view line) {
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  size_t a = 0, b = 0;
  auto [pa, ea] = std::from_chars(line.data(), line.data() + space, a);
  auto [pb, eb] = std::from_chars(line.data() + space + 1, line.data() + line.size(), b);
  // Each number must fill its side exactly, so "12 34x", "12  34" and a number too large for
  // size_t all yield nullopt.
  if (ea != std::errc() || pa != line.data() + space || eb != std::errc() || pb != line.data() + line.size())
    return std::nullopt;
  return std::pair{a, b};
}

}  // namespace

// Owns one renderer process and ends it when destroyed; `renders` and `memory` are what giveBack
// weighs against the settings.
struct RenderWorkers::Worker {
  LiveProcess process;
  int renders = 0;
  size_t memory = 0;  // as last reported
  ~Worker() { endProcess(process); }

  enum class Io { Done, TimedOut, Lost };

  // One request and its answer, within the deadline.
  ServedRender exchange(std::string_view type, std::string_view document, Clock::time_point deadline) {
    const std::string request = requestFrame(type, document);
    std::string_view unsent = request;
    std::string in;
    std::optional<std::pair<size_t, size_t>> lengths;
    size_t bodyStart = 0;
    auto lost = [](std::string reason) {
      ServedRender r;
      r.reason = std::move(reason);
      return r;
    };
    // Writing and reading are interleaved through poll, so a tool that answers, or fills its
    // output pipe, before it has read the whole request cannot stall the exchange.
    for (;;) {
      if (lengths && in.size() >= bodyStart + lengths->first + lengths->second) break;
      auto now = Clock::now();
      if (now >= deadline) return ServedRender{ServedRender::Kind::TimedOut, {}, {}, {}};
      pollfd fds[2];
      nfds_t n = 0;
      fds[n++] = {process.output, POLLIN, 0};
      if (!unsent.empty()) fds[n++] = {process.input, POLLOUT, 0};
      // The wait is rounded up, so a deadline 0.3 ms away waits 1 ms rather than spinning at 0; it
      // is capped to fit poll's int timeout.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left, 1 << 30)));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return lost("poll failed");
      }
      if (n > 1 && fds[1].revents != 0) {
        long put = writeToProcess(process.input, unsent.data(), unsent.size());
        if (put > 0)
          unsent.remove_prefix(static_cast<size_t>(put));
        else if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
          return lost("it stopped reading its input");
      }
      if (fds[0].revents != 0) {
        char buf[65536];
        ssize_t got = ::read(process.output, buf, sizeof buf);
        if (got == 0) return lost("it ended");
        if (got < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
          return lost("its output failed");
        }
        in.append(buf, static_cast<size_t>(got));
        if (!lengths) {
          size_t eol = in.find('\n');
          if (eol == std::string::npos) {
            // Without a newline, more than 64 bytes cannot be a frame line.
            if (in.size() > kMaxFrameLine) return lost("it answered without a frame");
            continue;
          }
          lengths = frameLengths(std::string_view(in).substr(0, eol));
          if (!lengths) return lost("it answered without a frame");
          bodyStart = eol + 1;
        }
      }
    }
    // The loop stops once enough bytes arrived; extra bytes, or an answer that came before the
    // request was fully written, break the turn-taking.
    if (!unsent.empty() || in.size() != bodyStart + lengths->first + lengths->second)
      return lost("it answered out of turn");
    // With exceptions disabled, bad JSON yields a discarded value, which fails the is_object check
    // below.
    nlohmann::json header = nlohmann::json::parse(in.begin() + static_cast<long>(bodyStart),
                                                  in.begin() + static_cast<long>(bodyStart + lengths->first),
                                                  nullptr, false);
    if (!header.is_object() || !header.contains("ok") || !header["ok"].is_boolean())
      return lost("its answer could not be read");
    if (auto rss = header.find("rss"); rss != header.end() && rss->is_number_unsigned())
      memory = rss->get<size_t>();
    ServedRender r;
    if (auto log = header.find("log"); log != header.end() && log->is_string()) r.log = log->get<std::string>();
    if (header["ok"].get<bool>()) {
      r.kind = ServedRender::Kind::Drawn;
      r.html = in.substr(bodyStart + lengths->first);
    } else {
      r.kind = ServedRender::Kind::Refused;
    }
    return r;
  }
};

RenderWorkers::RenderWorkers(std::string nodePath, std::string toolDirectory, WorkerSettings settings)
    : nodePath_(std::move(nodePath)), toolDirectory_(std::move(toolDirectory)), settings_(settings) {}

RenderWorkers::~RenderWorkers() { shutdown(); }

// The slot is counted even when no idle worker is returned, so every caller must end with
// giveBack, including when starting a process fails. nullptr means either stopping or "start a new
// worker"; `stopping` tells which.
std::unique_ptr<RenderWorkers::Worker> RenderWorkers::take(bool& stopping) {
  std::unique_lock lock(mu_);
  freed_.wait(lock, [&] { return stopping_ || busy_ < std::max(1, settings_.poolSize); });
  stopping = stopping_;
  if (stopping_) return nullptr;
  ++busy_;
  if (idle_.empty()) return nullptr;
  auto w = std::move(idle_.back());
  idle_.pop_back();
  return w;
}

void RenderWorkers::giveBack(std::unique_ptr<Worker> worker) {
  {
    std::lock_guard lock(mu_);
    // A worker is kept only while under both limits: with rendersPerWorker 500, after its 500th
    // render `renders` is 500, not below it, so it is ended.
    --busy_;
    if (worker && !stopping_ && worker->renders < settings_.rendersPerWorker &&
        worker->memory <= settings_.memoryCeiling) {
      idle_.push_back(std::move(worker));
      worker = nullptr;
    }
  }
  freed_.notify_one();
  // Killing and reaping happen outside the lock.
  if (worker) end(std::move(worker));
}

void RenderWorkers::end(std::unique_ptr<Worker> worker) {
  if (!worker) return;
  {
    // Off the list before it is reaped, so shutdown never signals a process id already reused.
    std::lock_guard lock(mu_);
    live_.erase(worker->process.pid);
  }
  worker.reset();  // kills and reaps
}

ServedRender RenderWorkers::render(std::string_view type, std::string_view document,
                                   std::chrono::milliseconds deadline) {
  bool stopping = false;
  std::unique_ptr<Worker> worker = take(stopping);
  if (stopping) return ServedRender{ServedRender::Kind::Stopping, {}, {}, {}};
  const auto until = Clock::now() + deadline;
  if (!worker) {
    ProcessSpec spec;
    spec.argv = {nodePath_, "bin/corvane.mjs", "serve"};
    spec.workingDirectory = toolDirectory_;
    auto started = startProcess(spec);
    if (!started) {
      giveBack(nullptr);
      ServedRender r;
      r.reason = "it could not be started: " + started.error().message;
      return r;
    }
    worker = std::make_unique<Worker>();
    worker->process = *started;
    // Inserting and checking stopping_ under one lock closes the gap in which shutdown could have
    // missed this new pid.
    std::lock_guard lock(mu_);
    live_.insert(worker->process.pid);
    if (stopping_) ::kill(worker->process.pid, SIGKILL);  // shutdown came while it started
  }
  ServedRender r = worker->exchange(type, document, until);
  // Failed exchanges also count toward the worker's render limit.
  ++worker->renders;
  bool stoppedMeanwhile;
  {
    std::lock_guard lock(mu_);
    // If shutdown ran during the exchange, a worker it killed reports Lost or TimedOut, which is
    // turned into Stopping below.
    stoppedMeanwhile = stopping_;
  }
  if (r.kind == ServedRender::Kind::TimedOut || r.kind == ServedRender::Kind::Lost) {
    end(std::move(worker));
    giveBack(nullptr);
  } else {
    giveBack(std::move(worker));
  }
  // A finished drawing or refusal is still returned even if shutdown came meanwhile.
  if (stoppedMeanwhile && r.kind != ServedRender::Kind::Drawn && r.kind != ServedRender::Kind::Refused)
    r = ServedRender{ServedRender::Kind::Stopping, {}, {}, {}};
  return r;
}

void RenderWorkers::shutdown() {
  std::vector<std::unique_ptr<Worker>> idle;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Idle workers are taken out under the lock and ended after it is released; notify_all wakes
    // renders waiting in take so they return Stopping.
    idle.swap(idle_);
    // Busy workers are killed here and reaped by the render that holds them, which then returns.
    for (int pid : live_) ::kill(pid, SIGKILL);
  }
  freed_.notify_all();
  for (auto& w : idle) end(std::move(w));
}

std::vector<int> RenderWorkers::pids() const {
  std::lock_guard lock(mu_);
  return {live_.begin(), live_.end()};
}

}  // namespace corvane
