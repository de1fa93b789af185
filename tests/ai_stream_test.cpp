// Provider URLs and the event-stream readers, on raw bytes handed over whole or in small chunks,
// as a network would.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/ai_internal.h"

namespace corvane {
namespace {

// ---------------------------------------------------------------------------------------------
// URLs

TEST(ProviderURL, ClaudeAppendsMessagesPathAfterDroppingTrailingSlashes) {
  // Each case pairs a configured base with its full endpoint: trailing slashes, however many, are
  // dropped before /v1/messages is added, and an empty base yields the bare path.
  struct Case {
    std::string base, url;
  } cases[] = {
      {"https://api.anthropic.com", "https://api.anthropic.com/v1/messages"},
      {"https://api.anthropic.com/", "https://api.anthropic.com/v1/messages"},
      {"https://proxy.example/claude///", "https://proxy.example/claude/v1/messages"},
      {"", "/v1/messages"},
  };
  // Streaming the base into the failure message names the case that broke.
  for (const auto& c : cases) EXPECT_EQ(claudeURL(c.base), c.url) << c.base;
}

// A base whose last path segment is "v" followed by digits already names a version, so only
// /chat/completions is appended; any other ending, including a bare host, gets /v1 first.
TEST(ProviderURL, OpenAIAddsV1OnlyWhenThePathHasNoVersionSegment) {
  struct Case {
    std::string base, url;
  } cases[] = {
      {"https://api.openai.com", "https://api.openai.com/v1/chat/completions"},
      {"https://api.openai.com/", "https://api.openai.com/v1/chat/completions"},
      {"https://api.openai.com/v1", "https://api.openai.com/v1/chat/completions"},
      {"https://api.openai.com/v1/", "https://api.openai.com/v1/chat/completions"},
      {"https://api.openai.com/v1//", "https://api.openai.com/v1/chat/completions"},
      {"https://open.bigmodel.cn/api/paas/v4", "https://open.bigmodel.cn/api/paas/v4/chat/completions"},
      {"https://ark.cn-beijing.volces.com/api/v3", "https://ark.cn-beijing.volces.com/api/v3/chat/completions"},
      {"https://ark.cn-beijing.volces.com/api/v3/", "https://ark.cn-beijing.volces.com/api/v3/chat/completions"},
      {"https://api.groq.com/openai", "https://api.groq.com/openai/v1/chat/completions"},
      {"https://api.groq.com/openai/", "https://api.groq.com/openai/v1/chat/completions"},
      {"http://localhost:11434", "http://localhost:11434/v1/chat/completions"},
      // Only a whole path segment "v" + digits counts; a host named v1 is no path.
      {"http://v1", "http://v1/v1/chat/completions"},
      {"https://h.example/dev2", "https://h.example/dev2/v1/chat/completions"},
      {"https://h.example/v", "https://h.example/v/v1/chat/completions"},
      {"https://h.example/v1beta", "https://h.example/v1beta/v1/chat/completions"},
      {"https://h.example/v10", "https://h.example/v10/chat/completions"},
      {"", "/v1/chat/completions"},
  };
  for (const auto& c : cases) EXPECT_EQ(openAIURL(c.base), c.url) << c.base;
}

// ---------------------------------------------------------------------------------------------
// Stream readers on bytes

struct Outcome {
  // Text pieces in the order the callback received them, empty pieces included.
  std::vector<std::string> pieces;
  // Message of the failure, or nullopt when reading ended without error.
  std::optional<std::string> error;
};

// Reads the body with one call to the protocol's parser, the reference that chunked reading must
// match; any protocol other than Claude goes to parseOpenAISS.
Outcome readWhole(StreamProtocol p, std::string_view body) {
  Outcome o;
  // The callback copies each piece into a string, so the test keeps its own text after the call
  // returns.
  StreamFn fn = [&](std::string_view s) { o.pieces.emplace_back(s); };
  Status st = p == StreamProtocol::Claude ? parseClaudeSSE(body, fn) : parseOpenAISS(body, fn);
  if (!st) o.error = st.error().message;
  return o;
}

// Hands the body over in pieces of `chunk` bytes, as a network would.
Outcome readInChunks(StreamProtocol p, std::string_view body, size_t chunk) {
  Outcome o;
  StreamFn fn = [&](std::string_view s) { o.pieces.emplace_back(s); };
  EventStreamReader reader(p, fn);
  // r starts as a successful false; the loop stops at the first error or the first true, which is
  // how a reader that has met the stream's end refuses the bytes after it.
  Result<bool> r = false;
  for (size_t i = 0; i < body.size() && r && !*r; i += chunk) r = reader.feed(body.substr(i, chunk));
  // finish runs only when every byte went in with no error and no end, so a last line without a
  // line feed can still be read, as the cases below expect.
  if (r && !*r) r = reader.finish();
  if (!r) o.error = r.error().message;
  return o;
}

std::string claudeDelta(std::string_view text) {
  return R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
         std::string(text) + "\"}}\n";
}
// One OpenAI delta data line with no blank line after it, so two calls in a row put both lines in
// one event.
std::string openAIDelta(std::string_view text) {
  return R"(data: {"choices":[{"index":0,"delta":{"content":")" + std::string(text) + "\"}}]}\n";
}

// One body with the pieces and the error expected from it, read whole or chunked alike.
struct StreamCase {
  const char* name;
  StreamProtocol protocol;
  std::string body;
  std::vector<std::string> pieces;
  std::optional<std::string> error;
};

std::vector<StreamCase> streamCases() {
  const auto C = StreamProtocol::Claude;
  const auto O = StreamProtocol::OpenAI;
  // Claude's end of stream: a message_stop event followed by its blank line.
  const std::string stop = "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  // Each case pins one rule: lines are never joined across line feeds, unknown or malformed JSON
  // shapes are skipped instead of failing, only "data: [DONE]" or "data:[DONE]" exactly ends an
  // OpenAI stream, and a Claude error event ends the stream with its message after the pieces
  // already read.
  return {
      {"claude events, text after message_stop unread", C,
       "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{}}\n\n"
       "event: content_block_delta\n" + claudeDelta("Hel") + "\n" + claudeDelta("lo \\u003c\\n") + "\n" +
           stop + claudeDelta("after stop"),
       {"Hel", "lo <\n"}, std::nullopt},
      {"claude CRLF", C,
       "event: content_block_delta\r\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"a\"}}\r\n\r\n"
       "data: {\"type\":\"message_stop\"}\r\n",
       {"a"}, std::nullopt},
      {"claude without end marker", C, claudeDelta("a") + claudeDelta("b"), {"a", "b"}, std::nullopt},
      {"claude data without blank", C,
       "data:{\"type\":\"content_block_delta\",\"delta\":{\"text\":\"tight\"}}\ndata:{\"type\":\"message_stop\"}\n" +
           claudeDelta("unread"),
       {"tight"}, std::nullopt},
      {"claude last line without line feed", C,
       claudeDelta("a") + "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"end\"}}", {"a", "end"},
       std::nullopt},
      {"claude last line with CR only", C,
       "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"end\"}}\r", {"end"}, std::nullopt},
      {"claude lines are not joined", C,
       "data: {\"type\":\"content_block_delta\",\ndata: \"delta\":{\"text\":\"x\"}}\n" + claudeDelta("ok"),
       {"ok"}, std::nullopt},
      {"claude ignored shapes", C,
       ": comment\nevent: ping\nid: 3\nData: {\"type\":\"message_stop\"}\ndata\ndata: [DONE]\n"
       "data: not json\ndata: []\ndata: \"text\"\ndata: {}\ndata: {\"type\":5}\n"
       "data: {\"delta\":{\"text\":\"no type\"}}\n"
       "data: {\"type\":\"content_block_delta\",\"delta\":\"flat\"}\n"
       "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":7}}\n"
       "data: {\"type\":\"content_block_delta\",\"delta\":{\"partial_json\":\"{\"}}\n"
       "data: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\"}}\n"
       "data: {\"type\":\"error\",\"error\":{\"message\":42}}\n"
       "data: {\"type\":\"error\",\"error\":\"flat\"}\n"
       "data: {\"type\":\"error\"}\n"
       "data: {\"type\":\"unknown\",\"text\":\"x\"}\n" +
           claudeDelta("survived"),
       {"survived"}, std::nullopt},
      {"claude empty text and any delta type", C,
       claudeDelta("") + "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"other\",\"text\":\"t\"}}\n",
       {"", "t"}, std::nullopt},
      {"claude error event after pieces", C,
       claudeDelta("part") +
           "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n" +
           claudeDelta("unread"),
       {"part"}, "Claude error: Overloaded"},
      {"openai pieces, text after [DONE] unread", O,
       openAIDelta("Hel") + "\n" + openAIDelta("lo") + "\ndata: [DONE]\n\n" + openAIDelta("unread"), {"Hel", "lo"},
       std::nullopt},
      {"openai CRLF", O, "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\ndata: [DONE]\r\n", {"a"},
       std::nullopt},
      {"openai without end marker", O, openAIDelta("a") + openAIDelta("b"), {"a", "b"}, std::nullopt},
      {"openai data without blank and [DONE] without blank", O,
       "data:{\"choices\":[{\"delta\":{\"content\":\"tight\"}}]}\ndata:[DONE]\n" + openAIDelta("unread"), {"tight"},
       std::nullopt},
      {"openai [DONE] with a trailing blank or two leading blanks is no end", O,
       "data: [DONE] \n" + openAIDelta("a") + "data:  [DONE]\n" + openAIDelta("b") + "data: [DONE]", {"a", "b"},
       std::nullopt},
      {"openai [DONE] in a claude stream is just invalid", C, "data: [DONE]\n" + claudeDelta("x"), {"x"},
       std::nullopt},
      {"openai ignored shapes", O,
       ": comment\nevent: x\ndata\ndata: not json\ndata: []\ndata: {}\ndata: {\"choices\":[]}\n"
       "data: {\"choices\":{}}\ndata: {\"choices\":[\"text\"]}\ndata: {\"choices\":[7]}\n"
       "data: {\"choices\":[{\"delta\":\"text\"}]}\ndata: {\"choices\":[{\"delta\":{\"content\":null}}]}\n"
       "data: {\"choices\":[{\"delta\":{}}]}\ndata: {\"choices\":[{\"delta\":{\"content\":7}}]}\n"
       "data: {\"choices\":[{\"text\":\"legacy\"}]}\n"
       "data: {\"choices\":[{\"delta\":{}},{\"delta\":{\"content\":\"second choice\"}}]}\n"
       "data: {\"error\":{\"message\":\"not read\"}}\n" +
           openAIDelta("survived"),
       {"survived"}, std::nullopt},
      {"openai empty content is a piece", O, openAIDelta("") + openAIDelta("x"), {"", "x"}, std::nullopt},
      {"empty body", O, "", {}, std::nullopt},
  };
}

// Chunk 0 reads whole; chunk 1 splits every line end, CR from LF included, and chunk 7 splits
// lines mid-token, so buffering must give the same pieces and error as one parse.
TEST(EventStream, ReadsEveryCaseAlikeWholeOrInSmallChunks) {
  for (const auto& c : streamCases()) {
    for (size_t chunk : {size_t(0), size_t(1), size_t(7)}) {
      Outcome o = chunk == 0 ? readWhole(c.protocol, c.body) : readInChunks(c.protocol, c.body, chunk);
      EXPECT_EQ(o.pieces, c.pieces) << c.name << " (chunk " << chunk << ")";
      EXPECT_EQ(o.error, c.error) << c.name << " (chunk " << chunk << ")";
    }
  }
}

// A data line of exactly `n` bytes (line end not counted) holding one piece of x's.
std::string dataLineOf(size_t n) {
  // Head, tail and n minus their lengths in x's give exactly n bytes, so n must be at least head
  // and tail together.
  const std::string head = R"(data: {"choices":[{"delta":{"content":")", tail = R"("}}]})";
  return head + std::string(n - head.size() - tail.size(), 'x') + tail;
}

TEST(EventStream, LineLimitCountsTheLineEnd) {
  // The error message expected for any over-long line.
  const std::string tooLong(kLineTooLong);
  // Sizes are built from kMaxStreamLine so the limit counts line-end bytes: kMaxStreamLine - 1
  // bytes plus LF fit, while one more byte of content, or CRLF in place of LF, fails; a last line
  // without a line feed is measured as if one followed, so kMaxStreamLine bytes fail there too,
  // and a comment line is held to the same limit.
  struct Case {
    const char* name;
    std::string body;
    // Whether the line is within the limit, so reading goes on past it.
    bool fits;
    bool last = false;  // the body ends with this line
  } cases[] = {
      {"64 KiB with LF", dataLineOf(kMaxStreamLine - 1) + "\n", true},
      {"one byte more", dataLineOf(kMaxStreamLine) + "\n", false},
      {"64 KiB with CRLF", dataLineOf(kMaxStreamLine - 2) + "\r\n", true},
      {"one byte more with CRLF", dataLineOf(kMaxStreamLine - 1) + "\r\n", false},
      {"last line without LF", dataLineOf(kMaxStreamLine - 1), true, true},
      {"last line without LF, one byte more", dataLineOf(kMaxStreamLine), false, true},
      {"a long comment line", ": " + std::string(70000, 'c') + "\n", false},
  };
  for (const auto& c : cases) {
    // The case's line sits between a "before" piece and, unless it ends the body, an "after"
    // piece, which shows both what was read ahead of it and whether reading continued.
    const std::string body = openAIDelta("before") + c.body + (c.last ? "" : openAIDelta("after"));
    // With 4096-byte chunks a long line spans many feeds, so the limit must hold across the
    // reader's buffered chunks, not within one.
    for (size_t chunk : {size_t(0), size_t(1), size_t(4096)}) {
      Outcome o = chunk == 0 ? readWhole(StreamProtocol::OpenAI, body)
                             : readInChunks(StreamProtocol::OpenAI, body, chunk);
      ASSERT_FALSE(o.pieces.empty()) << c.name;
      EXPECT_EQ(o.pieces.front(), "before") << c.name;
      if (c.fits) {
        EXPECT_EQ(o.error, std::nullopt) << c.name;
        // Only data lines add a piece; checking that piece 1 is all x's confirms the long piece
        // arrived whole.
        if (c.body.starts_with("data")) {
          ASSERT_EQ(o.pieces.size(), c.last ? 2u : 3u) << c.name;
          EXPECT_EQ(o.pieces[1].find_first_not_of('x'), std::string::npos) << c.name;
        }
      } else {
        // An over-long line is an error and not a skipped line: reading stops there, so only
        // "before" is kept.
        EXPECT_EQ(o.error, tooLong) << c.name << " (chunk " << chunk << ")";
        EXPECT_EQ(o.pieces.size(), 1u) << c.name << ": nothing is read after the long line";
      }
    }
  }
}

}  // namespace
}  // namespace corvane
