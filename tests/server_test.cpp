// The HTTP frame: routing and path cleaning, the cross-origin wrapper, the page, JSON replies,
// and the refusal of foreign hosts and origins.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/memory_trim.h"
#include "server/router.h"
#include "server/server.h"
#include "support/log.h"
#include "support/server_harness.h"
#include "support/stand_ins.h"

using namespace corvane;
using namespace corvane::testing;

namespace corvane {
extern const unsigned char kIndexHtml[];
extern const std::size_t kIndexHtmlSize;
}

// The cases fix the cleaning rules: runs of slashes collapse to one, a "." segment is dropped, and
// ".." removes the segment before it but never climbs above the root, so "/../../x" gives "/x". A
// single trailing slash survives, even after "..": "/a/b/../" gives "/a/". Names that only begin
// with dots, such as ".hidden" and "...", are ordinary segments and are kept.
TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/", "/"},
      {"/api/diagrams", "/api/diagrams"},
      {"/api/diagrams/", "/api/diagrams/"},  // one trailing slash is not a flaw
      {"/api//diagrams", "/api/diagrams"},
      {"//", "/"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"/api/diagrams/../configs", "/api/configs"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a//", "/a/"},
      {"/.", "/"},
      {"/a/.hidden", "/a/.hidden"},
      {"/a/...", "/a/..."},
  };
  // The input is streamed into the failure message so that a failing row names its own path.
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

// The studio's route table: which row each request reaches and what it captures. Rows are named
// by their pattern and method, so a reordering that changes where a request goes shows here.
TEST(RouteTable, EachRequestReachesItsRow) {
  // rowMethod is the method of the row that was reached, with "*" for a row that takes any method.
  // HEAD and PATCH on "/api/diagrams" reach such a row, because only GET and POST have rows of
  // their own there.
  struct Case {
    const char* method;
    const char* path;
    const char* pattern;  // of the row reached
    const char* rowMethod;
    const char* id;       // captured, "" when none
  } cases[] = {
      {"GET", "/api/diagrams", "/api/diagrams", "GET", ""},
      {"HEAD", "/api/diagrams", "/api/diagrams", "*", ""},
      {"POST", "/api/diagrams", "/api/diagrams", "POST", ""},
      {"PATCH", "/api/diagrams", "/api/diagrams", "*", ""},
      {"GET", "/api/diagrams/", "/api/diagrams/{id}/{rest...}", "*", ""},
      {"GET", "/api/diagrams/d1", "/api/diagrams/{id}/{rest...}", "*", "d1"},
      {"POST", "/api/diagrams/d1", "/api/diagrams/{id}/{rest...}", "*", "d1"},
      {"PUT", "/api/diagrams/d1/x/y", "/api/diagrams/{id}/{rest...}", "PUT", "d1"},
      {"DELETE", "/api/diagrams/d1", "/api/diagrams/{id}/{rest...}", "DELETE", "d1"},
      {"DELETE", "/api/diagrams/d1/export", "/api/diagrams/{id}/export", "*", "d1"},
      {"GET", "/api/diagrams/d1/export/", "/api/diagrams/{id}/{rest...}", "*", "d1"},
      {"PUT", "/api/diagrams/d1/messages", "/api/diagrams/{id}/messages", "*", "d1"},
      {"GET", "/api/diagramsx", "/{path...}", "*", ""},
      {"GET", "/api/folders", "/api/folders", "*", ""},
      {"GET", "/api/folders/", "/{path...}", "*", ""},
      {"GET", "/api/chat", "/api/chat", "*", ""},
      {"POST", "/api/chat/", "/{path...}", "*", ""},
      {"PUT", "/api/configs", "/api/configs", "*", ""},
      {"POST", "/api/configs/c1/active", "/api/configs/{id}/active", "POST", "c1"},
      {"GET", "/api/configs/c1/active", "/api/configs/{id}/active", "*", "c1"},
      {"POST", "/api/configs/test/active", "/api/configs/{id}/active", "POST", "test"},
      {"DELETE", "/api/configs/test", "/api/configs/test", "*", ""},
      {"DELETE", "/api/configs/c1/more", "/api/configs/{id}/{rest...}", "DELETE", "c1"},
      {"GET", "/api/configs/c1", "/api/configs/{id}/{rest...}", "*", "c1"},
      {"GET", "/", "/{path...}", "*", ""},
      {"GET", "/api", "/{path...}", "*", ""},
      {"OPTIONS", "/api/configs", "/api/configs", "*", ""},
  };
  // A pattern can carry one row for a single method and a "*" row. A method without a row of its
  // own falls to the "*" row of the same pattern: GET "/api/configs/c1/active" reaches "*", while
  // POST reaches its own row.
  for (const auto& c : cases) {
    Params params;
    // findRoute fills params with what the chosen row captured. A fresh Params for each case keeps
    // one row's captures from leaking into the next case.
    const auto* row = findRoute(routeTable(), c.method, c.path, params);
    // Every case must reach some row, since "/{path...}" takes whatever no earlier row takes. A
    // null row here would mean that the catch-all itself stopped matching.
    ASSERT_NE(row, nullptr) << c.method << " " << c.path;
    EXPECT_EQ(row->pattern, c.pattern) << c.method << " " << c.path;
    EXPECT_EQ(row->method, c.rowMethod) << c.method << " " << c.path;
    // Reading "id" where the row captured nothing is expected to give "", as in every case whose
    // id column is empty.
    EXPECT_EQ(params["id"], c.id) << c.method << " " << c.path;
  }
}

// The cases show that {a} takes exactly one segment, which may be empty ("/x/" matches) but may
// not be absent ("/x" fails) or span two ("/x/1/2" fails). {rest...} takes everything after, may
// be empty, and its leading slash may be absent: "/x/1" still matches "/x/{a}/{rest...}". A
// literal pattern matches only itself, with no trailing slash or extra characters.
TEST(RouteTable, PatternsCaptureSegmentsAndTheRest) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
    const char* a;
    const char* rest;
  } cases[] = {
      {"/x/{a}", "/x/1", true, "1", ""},
      {"/x/{a}", "/x/", true, "", ""},
      {"/x/{a}", "/x", false, "", ""},
      {"/x/{a}", "/x/1/2", false, "", ""},
      {"/x/{a}/{rest...}", "/x/1", true, "1", ""},
      {"/x/{a}/{rest...}", "/x/1/", true, "1", ""},
      {"/x/{a}/{rest...}", "/x/1/2/3", true, "1", "2/3"},
      {"/{rest...}", "/", true, "", ""},
      {"/{rest...}", "/a/b", true, "", "a/b"},
      {"/x", "/x/", false, "", ""},
      {"/x", "/xy", false, "", ""},
  };
  for (const auto& c : cases) {
    Params params;
    EXPECT_EQ(matchPattern(c.pattern, c.path, params), c.match) << c.pattern << " " << c.path;
    // Captures are checked only on a match, because a failed match promises nothing about what
    // params holds.
    if (!c.match) continue;
    EXPECT_EQ(params["a"], c.a) << c.pattern << " " << c.path;
    EXPECT_EQ(params["rest"], c.rest) << c.pattern << " " << c.path;
  }
}

TEST(JsonReply, SortedMembersAndEscapes) {
  httplib::Response res;
  jsonOK(res, {{"ok", true}, {"error", "<b&>\u2028"}});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "{\"error\":\"\\u003cb\\u0026\\u003e\\u2028\",\"ok\":true}\n");
  EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");

  // jsonERR also answers with status 200, so the error is told only by the "error" member in the
  // body.
  httplib::Response err;
  jsonERR(err, "not found");
  EXPECT_EQ(err.body, "{\"error\":\"not found\"}\n");
  EXPECT_EQ(err.status, 200);
}

// home is declared before srv, so the throwaway home exists before the server is built and is
// removed only after the server is destroyed.
class FrameTest : public ::testing::Test {
 protected:
  TempHome home;
  TestServer srv;
};

// A contentType of "" means no Content-Type header at all. cors says whether all three headers in
// kCorsHeaders are expected.
struct Expect {
  int status;
  std::string body;  // "*" to skip
  std::string contentType;
  bool cors;
};

// The wrapper is expected to send all three of these headers together or none of them, and the
// loop checks each one against the same flag.
constexpr const char* kCorsHeaders[] = {"Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
                                        "Access-Control-Allow-Headers"};

// The table shows that OPTIONS on an API path answers 200 with an empty body and cross-origin
// headers. A method with no row answers 405 with a body of "\n". An unknown path under /api
// answers 404 without the cross-origin headers, and any method on "/" gets the page.
TEST_F(FrameTest, RoutesWrapperAndPage) {
  // The page is built from the pointer and the length, so it is taken whole and not cut at a first
  // NUL byte.
  std::string page(reinterpret_cast<const char*>(kIndexHtml), kIndexHtmlSize);
  struct Case {
    const char* method;
    const char* path;
    Expect want;
  } cases[] = {
      {"OPTIONS", "/api/configs/cfg_1", {200, "", "", true}},
      {"OPTIONS", "/api/chat", {200, "", "", true}},
      {"OPTIONS", "/api/diagrams", {200, "", "", true}},
      {"PUT", "/api/diagrams", {405, "\n", "text/plain; charset=utf-8", true}},
      {"DELETE", "/api/configs", {405, "\n", "text/plain; charset=utf-8", true}},
      {"GET", "/api/folders", {200, "{\"folders\":[]}\n", "application/json", true}},
      {"GET", "/api", {404, "404 page not found\n", "text/plain; charset=utf-8", false}},
      {"GET", "/api/", {404, "404 page not found\n", "text/plain; charset=utf-8", false}},
      {"GET", "/api/chat/", {404, "404 page not found\n", "text/plain; charset=utf-8", false}},
      {"GET", "/api/folders/x", {404, "404 page not found\n", "text/plain; charset=utf-8", false}},
      {"GET", "/api/other", {404, "404 page not found\n", "text/plain; charset=utf-8", false}},
      {"GET", "/favicon.ico", {404, "404 page not found\n", "text/plain; charset=utf-8", false}},
      {"GET", "/", {200, page, "text/html; charset=utf-8", false}},
      {"POST", "/", {200, page, "text/html; charset=utf-8", false}},
  };
  // One client serves every case, so the replies also show that each one leaves the connection
  // usable for the next request.
  auto cli = srv.client();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    auto res = cli.send(req);
    // ASSERT stops the case at a transport failure, because every check after it dereferences res.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.want.status);
    if (c.want.body != "*") {
      EXPECT_EQ(res->body, c.want.body);
    }
    EXPECT_EQ(res->get_header_value("Content-Type"), c.want.contentType);
    // Every reply is expected to forbid caching, whether it is the page, JSON, an error or a
    // preflight.
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache, no-store, must-revalidate");
    for (const char* h : kCorsHeaders) EXPECT_EQ(res->has_header(h), c.want.cors) << h;
    if (c.want.cors) {
      // Allow-Origin carries the server's own origin, built from the port it listens on, and never
      // a wildcard.
      EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:" + std::to_string(srv.port()));
      EXPECT_EQ(res->get_header_value("Access-Control-Allow-Methods"), "GET,POST,PUT,DELETE,OPTIONS");
      EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"), "Content-Type");
    }
    // Every reply says what it is and may be read as nothing else; only the page refuses to be
    // framed by another site (a drawing or a JSON reply is no frame a click could be stolen in).
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    // The header is counted, so that one set both by a wrapper and by a handler would show up as
    // two values.
    EXPECT_EQ(res->get_header_value_count("X-Content-Type-Options"), 1u);
    // The page is recognised by its content type, since the page rows are the only ones that
    // answer text/html.
    bool page = c.want.contentType.starts_with("text/html");
    EXPECT_EQ(res->get_header_value("X-Frame-Options"), page ? "DENY" : "");
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), page ? "frame-ancestors 'none'" : "");
  }
}

// A preflight that carries a diagram body must not reach the create handler. The empty diagram
// list proves that OPTIONS was answered before any handler ran.
TEST_F(FrameTest, OptionsChangesNothing) {
  auto cli = srv.client();
  httplib::Request req;
  req.method = "OPTIONS";
  req.path = "/api/diagrams";
  req.body = "{\"name\":\"x\"}";
  ASSERT_TRUE(cli.send(req));
  EXPECT_TRUE(srv.storage().ListDiagrams().empty());
}

// Each unclean target answers 301 to its cleaned form, and the query string is kept ("?a=1").
// "/index.html" redirects to "./" rather than being served.
TEST_F(FrameTest, UncleanPathsRedirectBeforeAnyHandler) {
  auto cli = srv.client();
  struct Case {
    const char* method;
    const char* target;
    const char* location;
  } cases[] = {
      {"GET", "/api//diagrams", "/api/diagrams"},
      {"POST", "/api//diagrams", "/api/diagrams"},  // no diagram may be created on the way
      {"GET", "/api/./folders", "/api/folders"},
      {"DELETE", "/api/diagrams/x/../y", "/api/diagrams/y"},
      {"GET", "/x/../api/folders?a=1", "/api/folders?a=1"},
      {"GET", "/index.html", "./"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    httplib::Request req;
    req.method = c.method;
    req.path = c.target;
    // A body goes with every request, so a POST that slipped through to its handler would have
    // something to store. The empty list after the loop shows that none did.
    req.body = "{}";
    auto res = cli.send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 301);
    EXPECT_EQ(res->get_header_value("Location"), c.location);
  }
  EXPECT_TRUE(srv.storage().ListDiagrams().empty());
}

// HEAD on the page reports the full length in Content-Length with an empty body, and it sends no
// Last-Modified header.
TEST_F(FrameTest, PageHeadAndRange) {
  auto cli = srv.client();
  auto head = cli.Head("/");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(kIndexHtmlSize));
  EXPECT_EQ(head->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_FALSE(head->has_header("Last-Modified"));

  // "bytes=0-4" is inclusive at both ends, so the 206 reply holds 5 bytes, and Content-Range names
  // the whole size after the slash.
  auto part = cli.Get("/", {{"Range", "bytes=0-4"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, std::string(reinterpret_cast<const char*>(kIndexHtml), 5));
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 0-4/" + std::to_string(kIndexHtmlSize));
}

TEST_F(FrameTest, ForeignHostsAndOriginsAreRefused) {
  // own is the origin the server calls its own. The Origin rows compare against it and against the
  // same port under localhost.
  std::string own = "http://127.0.0.1:" + std::to_string(srv.port());
  std::string port = std::to_string(srv.port());
  struct Case {
    const char* method;
    const char* path;
    std::string host;    // empty: the client's own
    std::string origin;  // empty: none sent
    int status;
  } cases[] = {
      {"POST", "/api/diagrams", "evil.example:" + port, "", 403},
      {"GET", "/", "evil.example:" + port, "", 403},
      {"GET", "/api/folders", "127.0.0.1:1", "", 403},
      {"POST", "/api/diagrams", "", "http://evil.example", 403},
      {"OPTIONS", "/api/diagrams", "", "http://evil.example", 403},
      {"POST", "/api/diagrams", "", "null", 403},
      {"POST", "/api/diagrams", "", "http://127.0.0.1:1", 403},
      {"GET", "/api/folders", "localhost:" + port, "", 200},
      {"GET", "/api/folders", "", own, 200},
      {"GET", "/api/folders", "", "http://localhost:" + port, 200},
      {"GET", "/", "", "http://evil.example", 200},  // the page itself carries no data
  };
  auto cli = srv.client();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " host=" + c.host + " origin=" + c.origin);
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    // Only where a handler would read it: a GET's body is never read, and closing a connection
    // with unread bytes resets it, which can cut off a large reply (the page) on its way.
    if (std::string_view(c.method) != "GET") req.body = "{\"name\":\"should not exist\"}";
    // Without a case host, the client sends its own Host, which is the server's address.
    if (!c.host.empty()) req.set_header("Host", c.host);
    if (!c.origin.empty()) req.set_header("Origin", c.origin);
    auto res = cli.send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // A refused reply is plain text with some body, and it carries no cross-origin grant that a
    // foreign page could use.
    if (c.status == 403) {
      EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_FALSE(res->body.empty());
      EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
      // The body was left unread, so the connection cannot carry another request.
      EXPECT_EQ(res->get_header_value("Connection"), "close");
    }
  }
  // Several refused cases are POSTs with a diagram body. An empty list shows that the refusal came
  // before the create handler.
  EXPECT_TRUE(srv.storage().ListDiagrams().empty()) << "a refused request ran its handler";
}

// The 8 MiB cap counts a body as the handlers would get it, after its content coding is undone:
// a gzip body of a few kilobytes that inflates past the cap is refused like a large one.
TEST_F(FrameTest, BodiesAreCappedAfterDecoding) {
  // 9 << 20 is 9 MiB of 'a', above the 8 MiB cap, yet as repeated bytes it gzips to a few
  // kilobytes on the wire.
  struct Case {
    const char* name;
    std::string body;
    int status;
  } cases[] = {
      {"inflates past the cap", "{\"name\":\"" + std::string(9 << 20, 'a') + "\"}", 413},
      {"inflates to a small body", "{\"name\":\"small\"}", 200},
  };
  auto cli = srv.client();
  // set_compress makes the httplib client gzip each request body, so the server has to inflate a
  // body before it can measure it.
  cli.set_compress(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = cli.Post("/api/diagrams", c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 413) {
      EXPECT_EQ(res->body, "request body too large\n");
      EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(res->get_header_value("Connection"), "close");
    }
  }
  // Only the small body was stored, which shows that the refused one never reached the handler,
  // not even in part.
  auto list = srv.storage().ListDiagrams();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Name, "small");
}

TEST(Start, LogsTheStartLineAndFailsWhenThePortIsTaken) {
  TempHome home;
  // holder listens on its port for the whole test, so the second server's Start is bound to fail
  // on that port.
  TestServer holder;  // holds a port
  std::vector<std::string> lines;
  // The sink captures lines by reference. It is cleared before the first ASSERT, so an early
  // return cannot leave it writing into a destroyed vector.
  setLogSink([&](std::string_view l) { lines.emplace_back(l); });
  auto st = Storage::NewStorage();
  ASSERT_TRUE(st);
  // The second server gets a fresh store and null for its other three arguments, which is enough
  // to reach the bind.
  auto second = NewServer(std::make_shared<Studio>(std::shared_ptr<Storage>(std::move(*st)), nullptr, nullptr, nullptr));
  auto result = second->Start(holder.port());
  setLogSink(nullptr);
  ASSERT_FALSE(result);
  // The error names the address it tried, host and port.
  EXPECT_NE(result.error().message.find("127.0.0.1:" + std::to_string(holder.port())), std::string::npos);
  // Exactly one line is logged even though Start fails, and it is the start line.
  ASSERT_EQ(lines.size(), 1u);
  // "YYYY/MM/DD HH:MM:SS HTTP: 127.0.0.1:<port>\n"
  std::string want = "HTTP: 127.0.0.1:" + std::to_string(holder.port()) + "\n";
  // 20 is the length of "YYYY/MM/DD HH:MM:SS " (10 + 1 + 8 + 1). The separators then sit at
  // offsets 4 and 7 ('/'), 10 (' ') and 13 (':').
  ASSERT_EQ(lines[0].size(), 20 + want.size());
  EXPECT_EQ(lines[0].substr(20), want);
  EXPECT_EQ(lines[0][4], '/');
  EXPECT_EQ(lines[0][7], '/');
  EXPECT_EQ(lines[0][10], ' ');
  EXPECT_EQ(lines[0][13], ':');
}

// ---- stopping ----

// A model that answers only when the test lets it, and says when a chat has reached it.
class HeldAI : public ScriptedAI {
 public:
  // Chat marks itself entered and wakes waitEntered, then blocks until release. The lock's scope
  // ends before the scripted reply is produced, so the reply is never made under heldMu.
  Status Chat(const ModelConfig& config, const std::string& key, const std::vector<AIMessage>& messages,
              const StreamFn& fn, const ChatHooks& hooks) override {
    {
      std::unique_lock lock(heldMu);
      entered = true;
      heldCv.notify_all();
      // The predicate covers both a spurious wakeup and a release that comes before the wait
      // starts.
      heldCv.wait(lock, [&] { return released; });
    }
    return ScriptedAI::Chat(config, key, messages, fn, hooks);
  }
  void release() {
    std::lock_guard lock(heldMu);
    released = true;
    heldCv.notify_all();
  }
  bool waitEntered() {
    std::unique_lock lock(heldMu);
    // It waits at most 10 seconds and returns false if no chat has arrived by then, so a broken
    // server fails the test instead of hanging it.
    return heldCv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; });
  }
  std::mutex heldMu;
  std::condition_variable heldCv;
  // One condition variable serves both flags, which is why both sides use notify_all. A single
  // notify could wake the wrong waiter.
  bool entered = false, released = false;
};

TEST(Stop, ClosesIdleConnectionsAndFinishesRequestsInProgress) {
  TempHome home;
  auto ai = std::make_shared<HeldAI>();
  ai->pieces = {"the whole reply"};
  TestServer srv(ai);
  // A chat needs an active model configuration, or it would not reach the held model at all.
  srv.activateModel();
  std::string id = srv.storage().CreateDiagram("d", "architecture", "").ID;

  // An idle kept-alive connection, as a browser leaves after loading the page.
  auto idle = srv.client();
  // Keep-alive leaves the connection open after the first request, as a browser does after loading
  // the page.
  idle.set_keep_alive(true);
  ASSERT_EQ(idle.Get("/api/folders")->status, 200);

  // A chat in progress when the stop comes.
  std::optional<httplib::Result> chat;
  std::thread chatter([&] {
    auto client = srv.client();
    chat.emplace(client.Post("/api/chat", R"({"diagram_id":")" + id + R"(","text":"hi"})", "application/json"));
  });
  // The stop is started only once the chat is inside the model, so Stop finds the request in
  // progress.
  ASSERT_TRUE(ai->waitEntered());

  std::atomic<bool> stopped{false};
  // Stop runs on its own thread, because it is expected to block until the chat finishes.
  std::thread stopper([&] {
    srv.server().Stop();
    stopped = true;
  });
  // After 300 ms the stopper must still be waiting. A set flag means Stop returned while the reply
  // was held.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(stopped) << "Stop returned while a request was still being served";
  ai->release();
  stopper.join();
  chatter.join();

  ASSERT_TRUE(chat && *chat) << "the chat in progress lost its reply: " << (chat ? static_cast<int>(chat->error()) : -1) << " (httplib::Error)";
  EXPECT_EQ((*chat)->status, 200);
  EXPECT_NE((*chat)->body.find("the whole reply"), std::string::npos) << (*chat)->body;
  auto history = srv.storage().GetMessages(id);
  // Both the user's message and the reply are saved by the time Stop has returned.
  ASSERT_EQ(history.size(), 2u) << "the chat's saves finished before Stop returned";
  EXPECT_EQ(history[1].Content, "the whole reply");
  // The idle connection was closed and nothing listens any more.
  EXPECT_FALSE(idle.Get("/api/folders"));
}

// What is kept for a busy spell is let go of only once the spell ends, never by the trims that a
// long spell forces; and it is let go of once it does end.
TEST(MemoryTrimTest, ReleasesWhenQuietNotDuringABusySpell) {
  using namespace std::chrono_literals;
  std::atomic<int> released{0};
  // With quiet at 500 ms and longest at 100 ms, the loop below asks every 10 ms for a second.
  // There is never a 500 ms gap, so no release may come, while the test expects at least two
  // trims.
  MemoryTrim trim(/*quiet=*/500ms, /*longest=*/100ms);
  trim.whenQuiet([&] { ++released; });
  auto spellEnds = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < spellEnds) {
    trim.ask();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(trim.trims(), 2) << "a steady stream of large exchanges was never trimmed";
  EXPECT_EQ(released.load(), 0);
  // Once the asks stop, the release is polled for up to 500 × 10 ms = 5 s, and it must have
  // happened exactly once.
  for (int i = 0; i < 500 && released.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(released.load(), 1);
}
