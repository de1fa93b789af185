// Start-up: the studio (store, keychain, AI client, renderer), then the HTTP service until SIGINT
// or SIGTERM stops it in order.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/studio.h"
#include "server/server.h"
#include "support/log.h"

using namespace corvane;

int main() {
#if defined(__GLIBC__)
  // One pool for every thread. Each connection has a thread of its own, and glibc would give the
  // threads pools of their own; the free space at the end of such a pool is never given back by a
  // trim (after ten refused 8 MiB uploads the studio stayed at 52 MiB instead of 15). The main
  // pool's is, so the trim after large exchanges (server/memory_trim.h) brings memory back. Small
  // blocks still come from each thread's own cache, without a lock.
  mallopt(M_ARENA_MAX, 1);
#endif
  // The stop signals are taken by this thread alone, as a message: every thread started from here
  // on inherits the blocked mask, so none is interrupted by them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto studio = OpenStudio();
  if (!studio) {
    logLine(studio.error().message);
    return 1;
  }
  auto server = NewServer(*studio);
  std::atomic<bool> stopping{false};
  std::thread serving([server, &stopping] {
    auto result = server->Start(18888);
    if (stopping) return;
    // Serving ended without being asked to: a second copy must not sit silently without its port.
    logLine(result ? "HTTP: serving ended" : result.error().message);
    std::_Exit(1);
  });

  int sig = 0;
  sigwait(&stopSignals, &sig);
  logLine(std::string("stopping (") + (sig == SIGINT ? "SIGINT" : "SIGTERM") + ")");
  // The listener closes, chats in progress are stopped, other requests finish and their saves
  // with them, idle connections are closed.
  stopping = true;
  // The renderer processes first: a render in progress then fails at once instead of keeping a
  // chat, and so the stop, waiting; none is left running after the studio.
  if ((*studio)->engine) (*studio)->engine->Shutdown();
  server->Stop();
  serving.join();
  logLine("stopped");
  return 0;
}
