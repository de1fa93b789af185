// The event-stream readers of both protocols. Bytes arrive from the network in pieces of any size:
// however the body is cut, the reader must hand over the same text pieces and end the same way as
// when it reads the body whole. Every piece handed over is valid UTF-8.
//
// Input: byte 0 chooses how the body is cut (and whether a long line is made in front of it, to
// reach the line limit), byte 1 seeds the cut sizes; the rest is the body.
#include <algorithm>
#include <string>
#include <vector>

#include "check.h"
#include "common.h"
#include "services/ai_internal.h"
#include "targets.h"

namespace corvane::fuzz {
namespace {

struct Outcome {
  std::vector<std::string> pieces;
  bool ok = true;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

std::string describe(const Outcome& o) {
  std::string s = o.ok ? "ok" : "error \"" + o.error + "\"";
  s += ", " + std::to_string(o.pieces.size()) + " pieces:";
  for (const auto& p : o.pieces) s += " \"" + show(p, 60) + "\"";
  return s;
}

Outcome whole(StreamProtocol protocol, std::string_view body) {
  Outcome o;
  StreamFn fn = [&](std::string_view piece) { o.pieces.emplace_back(piece); };
  Status st = protocol == StreamProtocol::Claude ? parseClaudeSSE(body, fn) : parseOpenAISS(body, fn);
  if (!st) {
    o.ok = false;
    o.error = st.error().message;
  }
  return o;
}

Outcome cut(StreamProtocol protocol, std::string_view body, unsigned mode, unsigned seed) {
  Outcome o;
  StreamFn fn = [&](std::string_view piece) { o.pieces.emplace_back(piece); };
  EventStreamReader reader(protocol, fn);
  uint32_t state = seed * 2654435761u + 1;
  Result<bool> r = false;
  while (!body.empty()) {
    state = state * 1103515245u + 12345u;
    size_t n;
    switch (mode % 3) {
      case 0: n = 1; break;                                // byte by byte
      case 1: n = 1 + (state >> 16) % 17; break;           // small pieces
      default: n = 1 + (state >> 8) % (8 * 1024); break;   // network-sized pieces
    }
    n = std::min(n, body.size());
    r = reader.feed(body.substr(0, n));
    body.remove_prefix(n);
    if (!r || *r) break;
  }
  if (r && !*r) r = reader.finish();
  if (!r) {
    o.ok = false;
    o.error = r.error().message;
  }
  return o;
}

}  // namespace

void fuzzStreamReader(std::string_view data) {
  if (data.size() < 2) return;
  unsigned mode = static_cast<unsigned char>(data[0]);
  unsigned seed = static_cast<unsigned char>(data[1]);
  std::string body;
  if (mode & 0x80) {
    // A first line close to the limit: "data: " and filler, a few bytes either side of 64 KiB.
    body = "data: ";
    body.append(kMaxStreamLine - 8 - body.size() + (seed % 16), 'x');
  }
  body.append(data.substr(2));

  for (auto protocol : {StreamProtocol::Claude, StreamProtocol::OpenAI}) {
    Outcome a = whole(protocol, body);
    Outcome b = cut(protocol, body, mode, seed);
    std::string ctx = std::string(protocol == StreamProtocol::Claude ? "Claude" : "OpenAI") + " body \"" +
                      show(body) + "\"\n  whole: " + describe(a) + "\n  in pieces: " + describe(b);
    FUZZ_CHECK(a == b, ctx);
    for (const auto& p : a.pieces) FUZZ_CHECK(validUtf8(p), ctx);
    if (!a.ok && a.error == kLineTooLong) {
      // Only a line of at least the limit (with its line feed) is refused.
      bool longLine = false;
      size_t start = 0;
      for (;;) {
        size_t lf = body.find('\n', start);
        size_t len = (lf == std::string::npos ? body.size() : lf + 1) - start;
        if (len >= kMaxStreamLine) longLine = true;
        if (lf == std::string::npos) break;
        start = lf + 1;
      }
      FUZZ_CHECK(longLine, ctx);
    }
  }
}

}  // namespace corvane::fuzz
