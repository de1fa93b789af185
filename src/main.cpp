// Start-up: the studio (store, keychain, AI client, renderer), then the HTTP service until SIGINT
// or SIGTERM stops it in order.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/studio.h"
#include "server/server.h"
#include "support/log.h"

using namespace corvane;

int main() {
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
  server->Stop();
  serving.join();
  logLine("stopped");
  return 0;
}
