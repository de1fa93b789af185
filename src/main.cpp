// Start-up: the store, the keychain, the AI client, the renderer, then the HTTP service.
#include <chrono>
#include <cstdlib>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "server/server.h"
#include "services/ai.h"
#include "services/corvane.h"
#include "services/keychain.h"
#include "services/storage.h"
#include "support/log.h"

using namespace corvane;

int main() {
#if defined(__GLIBC__)
  // glibc's allocator raises these limits each time a large block is freed, and then keeps the
  // memory of large request bodies and replies in its pools for good (after a burst of 7 MiB
  // uploads the studio stayed at 60 to 70 MiB instead of 13). At their starting values, fixed,
  // large blocks come from the system and go back to it when freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
  auto st = Storage::NewStorage();
  if (!st) {
    logLine(st.error().message);
    return 1;
  }
  std::shared_ptr<Storage> storage = std::move(*st);
  auto kc = NewKeychainService("corvanestudio");
  storage->SetKeychain(kc);
  auto ai = NewAIClient(kc);

  std::shared_ptr<CorvaneEngine> engine;
  if (auto en = NewCorvaneEngine()) {
    engine = *en;
  } else {
    // The studio still works without drawings; say why, so the user can find out.
    logLine("renderer unavailable, diagrams will not be drawn: " + en.error().message);
  }

  auto server = NewServer(storage, ai, engine, kc);
  std::thread([server] {
    auto result = server->Start(18888);
    // Serving ended: a second copy must not sit silently without its port.
    logLine(result ? "HTTP: serving ended" : result.error().message);
    std::_Exit(1);
  }).detach();

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
