// The server end to end on 127.0.0.1: keep-alive, bodies, streaming, CORS, limits,
// timeouts and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include "http/http_error.h"
#include "http/server.h"
#include "test_client.h"

namespace orlune::http {
namespace {

using namespace std::chrono_literals;
using testing::call;
using testing::HeaderList;
using testing::TestClient;

// Shared between the fixture and the route handlers through a shared_ptr, so handlers and stream
// bodies running on server threads can report back; the fields are atomics because the test thread
// reads them while those threads write.
struct StreamProbe {
  // Counts calls to a stream's close callback; the tests expect exactly one per stream, whether it
  // ended, failed, was answered to HEAD or lost its client.
  std::atomic<int> closed{0};
  // Counts chunks produced by the /stream generator; the HEAD check uses it to show the generator
  // was not run.
  std::atomic<int> chunks{0};
  // Set when /slow starts, so the stop test can wait until a request is really in flight.
  std::atomic<bool> slow_entered{false};
};

Router test_routes(std::shared_ptr<StreamProbe> probe) {
  Router router;
  router.get("/api/health", [](Request&) { return Response::json({{"status", "ok"}}); });
  router.post("/echo", [](Request& request) { return Response::json(request.json()); });
  router.post("/form", [](Request& request) {
    const Form& form = request.form();
    Json files = Json::array();
    // Each file is reported as a two-element array of filename and byte count.
    for (const auto* file : form.files("files")) files.push_back({file->filename, file->data.size()});
    // A missing name becomes JSON null; the urlencoded test shows "name=" with an empty value also
    // ends up null.
    return Response::json({{"name", form.get("name") ? Json(*form.get("name")) : Json(nullptr)},
                           {"tags", form.get_all("tag")},
                           {"files", files}});
  });
  // Reports the session cookie, the peer address and the decoded q query value, each as an empty
  // string when absent.
  router.get("/whoami", [](Request& request) {
    return Response::json({{"session", request.cookie("orlune_session").value_or("")},
                           {"remote", request.remote_address},
                           {"q", request.query("q").value_or("")}});
  });
  // Only the cookie name and value are set here; the test shows the Path, HttpOnly and SameSite
  // attributes the response adds.
  router.post("/login", [](Request&) {
    Response response = Response::json({{"ok", true}});
    response.set_cookie("orlune_session", "token123");
    return response;
  });
  // The exception text must not reach the client; the table expects a generic 500 detail.
  router.get("/crash", [](Request&) -> Response { throw std::logic_error("internal detail"); });
  router.get("/slow", [probe](Request&) {
    probe->slow_entered = true;
    // 300 ms is long enough for stop() to be called while this handler is still running.
    std::this_thread::sleep_for(300ms);
    return Response::text("done");
  });
  // `n` chunks, then the end; `n=0` never ends (the client has to go away).
  router.get("/stream", [probe](Request& request) {
    // The chunk count comes from n and defaults to 3.
    int total = std::stoi(request.query("n").value_or("3"));
    // The lambda is not mutable, so the running count lives behind a shared_ptr that both the
    // const lambda and later calls see.
    auto sent = std::make_shared<int>(0);
    StreamBody body{[probe, total, sent]() -> std::optional<std::string> {
                      // With total 3, calls one to three return chunk1; chunk2; chunk3; and the
                      // fourth returns nullopt to end the body; with total 0 it never ends.
                      if (total > 0 && *sent == total) return std::nullopt;
                      // The 5 ms pause keeps the endless stream from producing chunks as fast as
                      // the socket takes them.
                      if (total == 0) std::this_thread::sleep_for(5ms);
                      ++*sent;
                      ++probe->chunks;
                      return "chunk" + std::to_string(*sent) + ";";
                    },
                    [probe] { ++probe->closed; }};
    return Response::stream(std::move(body), "text/plain");
  });
  router.get("/stream-fails", [probe](Request&) {
    auto sent = std::make_shared<bool>(false);
    StreamBody body{[sent]() -> std::optional<std::string> {
                      // The second call throws, so the body stops after one chunk and the error
                      // has to reach the close path.
                      if (*sent) throw std::runtime_error("backend gone");
                      *sent = true;
                      return std::string("first");
                    },
                    [probe] { ++probe->closed; }};
    return Response::stream(std::move(body), "text/plain");
  });
  return router;
}

// Every test gets a fresh server on its own port, with small limits and 1-second timeouts that the
// tests below push against.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    probe_ = std::make_shared<StreamProbe>();
    ServerOptions options;
    // Port 0 lets the system pick a free port; port() read after start gives the real one.
    options.port = 0;
    options.io_threads = 2;
    options.worker_threads = 4;
    // A 64 KiB body limit; the chunked oversize test sends 5 × 16 KiB = 80 KiB to pass it.
    options.max_body_bytes = 64 * 1024;
    // A 4 KiB header limit; the 431 test sends an 8 KiB header value.
    options.max_header_bytes = 4 * 1024;
    options.read_timeout_seconds = 1;
    options.idle_timeout_seconds = 1;
    // Only this listed origin is given CORS headers.
    options.cors_origins = {"https://app.example.org"};
    server_ = std::make_unique<Server>(options, test_routes(probe_));
    server_->start();
    port_ = server_->port();
  }
  // The stop test has already called stop() by the time TearDown runs, so a second stop() must be
  // harmless.
  void TearDown() override { server_->stop(); }

  bool wait_until(const std::function<bool()>& condition) {
    // Polls up to 300 times at 10 ms, about 3 seconds, then checks once more so the result
    // reflects the last state.
    for (int i = 0; i < 300 && !condition(); ++i) std::this_thread::sleep_for(10ms);
    return condition();
  }

  std::shared_ptr<StreamProbe> probe_;
  std::unique_ptr<Server> server_;
  unsigned short port_ = 0;
};

TEST_F(ServerTest, AnswersRoutesAndErrorsAsJson) {
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string expected_body;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/health", "", 200, R"({"status":"ok"})"},
      {"GET", "/missing", "", 404, R"({"detail":"Not Found"})"},
      {"DELETE", "/api/health", "", 405, R"({"detail":"Method Not Allowed"})"},
      {"GET", "/crash", "", 500, R"({"detail":"Internal Server Error"})"},
      {"POST", "/echo", R"({"a":[1,"\u00e9"]})", 200, "{\"a\":[1,\"\xC3\xA9\"]}"},
      {"POST", "/echo", "{broken", 422, R"({"detail":[{"type":"json_invalid","loc":["body"],"msg":"JSON decode error"}]})"},
      {"GET", "/whoami?q=a+b%26c", "", 200, R"({"session":"","remote":"127.0.0.1","q":"a b&c"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // The JSON Content-Type header is sent with every case, including GET.
    auto reply = call(port_, c.method, c.target, {{"Content-Type", "application/json"}}, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.expected_body);
    // Even the 404, 405, 422 and 500 answers come back as JSON.
    EXPECT_EQ(reply.header("content-type"), "application/json");
  }
  // HEAD must report the GET body's length without sending it: {"status":"ok"} is 15 bytes.
  auto head = TestClient(port_).request("HEAD", "/api/health");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "15");
}

TEST_F(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  TestClient client(port_);
  for (int i = 0; i < 3; ++i) {
    auto reply = client.request("GET", "/api/health");
    EXPECT_EQ(reply.status, 200);
    // Keep-alive answers carry no Connection header at all.
    EXPECT_FALSE(reply.header("connection").has_value());
  }
  // Two pipelined requests, answered in order.
  client.send(testing::format_request("GET", "/whoami?q=1", {}, "") + testing::format_request("GET", "/whoami?q=2", {}, ""));
  EXPECT_EQ(client.read_reply().json()["q"], "1");
  EXPECT_EQ(client.read_reply().json()["q"], "2");
  // A client that asks to close gets its answer, then the server closes.
  auto last = client.request("GET", "/api/health", {{"Connection", "close"}});
  EXPECT_EQ(last.header("connection"), "close");
  // wait_for_close is true once the server ends the connection within 2 seconds.
  EXPECT_TRUE(client.wait_for_close(2000));
}

TEST_F(ServerTest, FormsArriveParsed) {
  // "name=" gives null and the empty tag between a and b is dropped, so only non-empty values
  // survive.
  auto urlencoded = call(port_, "POST", "/form", {{"Content-Type", "application/x-www-form-urlencoded"}},
                         "name=&tag=a&tag=&tag=b");
  EXPECT_EQ(urlencoded.json(), Json::parse(R"({"name":null,"tags":["a","b"],"files":[]})"));

  // The name part has no filename and so is a field; the part with an empty filename is left out
  // of files, leaving two files.
  std::string body = testing::multipart_body({{"name", "Ann", std::nullopt, ""},
                                              {"files", std::string(40000, 'x'), "one.jpg", "image/jpeg"},
                                              {"files", "", "", ""},
                                              {"files", "yy", "two.png", "image/png"}});
  auto multipart = call(port_, "POST", "/form", {{"Content-Type", testing::kMultipartType}}, body);
  EXPECT_EQ(multipart.json(), Json::parse(R"({"name":"Ann","tags":[],"files":[["one.jpg",40000],["two.png",2]]})"));

  // 1000 bytes stop inside the 40000-byte file, so the closing boundary never arrives and the
  // parse fails with 400.
  auto truncated = call(port_, "POST", "/form", {{"Content-Type", testing::kMultipartType}}, body.substr(0, 1000));
  EXPECT_EQ(truncated.status, 400);
  EXPECT_EQ(truncated.json()["detail"], "Malformed multipart body: body ends early");

  auto wrong_type = call(port_, "POST", "/form", {{"Content-Type", "application/json"}}, "{}");
  // A form route given a JSON body answers 415.
  EXPECT_EQ(wrong_type.status, 415);
}

TEST_F(ServerTest, ExpectContinueGetsAnInterimAnswerOrARefusal) {
  TestClient client(port_);
  client.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 7\r\n"
              "Expect: 100-continue\r\n\r\n");
  // The interim 100 has no body, so read_reply returns right after its header and the final reply
  // is read on the same connection.
  EXPECT_EQ(client.read_reply().status, 100);
  client.send("[1,2,3]");
  EXPECT_EQ(client.read_reply().body, "[1,2,3]");

  TestClient too_big(port_);
  // 999999 bytes is over the 64 KiB limit, so the server refuses at once instead of inviting the
  // body.
  too_big.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 999999\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(too_big.read_reply().status, 413);
}

TEST_F(ServerTest, CookiesGoBothWays) {
  auto login = call(port_, "POST", "/login");
  EXPECT_EQ(login.header("set-cookie"), "orlune_session=token123; Path=/; HttpOnly; SameSite=Lax");
  // Of the two cookies sent, only the session one is picked out by name.
  auto me = call(port_, "GET", "/whoami", {{"Cookie", "theme=dark; orlune_session=token123"}});
  EXPECT_EQ(me.json()["session"], "token123");
}

TEST_F(ServerTest, StreamsChunkedAndClosesTheGeneratorOnce) {
  auto reply = call(port_, "GET", "/stream?n=3");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.chunked);
  EXPECT_EQ(reply.body, "chunk1;chunk2;chunk3;");
  // The close callback runs once after the stream ends normally.
  EXPECT_TRUE(wait_until([&] { return probe_->closed == 1; }));

  // For HEAD the stream is still closed, bringing the count to 2, while chunks stays at 3.
  auto head = TestClient(port_).request("HEAD", "/stream?n=3");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(wait_until([&] { return probe_->closed == 2; }));
  EXPECT_EQ(probe_->chunks, 3);  // HEAD did not run the generator
}

TEST_F(ServerTest, ClientLeavingMidStreamStillClosesTheGenerator) {
  {
    TestClient client(port_);
    client.send(testing::format_request("GET", "/stream?n=0", {}, ""));
    std::string received;
    while (received.find("chunk2;") == std::string::npos) received += client.read_some(2000);
  }  // disconnects while the stream is endless
  EXPECT_TRUE(wait_until([&] { return probe_->closed == 1; }));
  // The extra 100 ms after the first close checks that the callback is not run a second time.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(probe_->closed, 1);

  // A generator that fails midway: the body is cut off (no final chunk) and closed once.
  TestClient failing(port_);
  failing.send(testing::format_request("GET", "/stream-fails", {}, ""));
  // The server ends the connection after the failed chunk.
  EXPECT_TRUE(failing.wait_for_close(2000));
  EXPECT_TRUE(wait_until([&] { return probe_->closed == 2; }));
}

TEST_F(ServerTest, CrossOriginOnlyForListedOrigins) {
  const std::string allowed = "https://app.example.org";
  auto simple = call(port_, "GET", "/api/health", {{"Origin", allowed}});
  EXPECT_EQ(simple.header("access-control-allow-origin"), allowed);
  EXPECT_EQ(simple.header("access-control-allow-credentials"), "true");
  // Vary: Origin is set because the answer depends on the Origin header.
  EXPECT_EQ(simple.header("vary"), "Origin");

  auto foreign = call(port_, "GET", "/api/health", {{"Origin", "https://evil.example"}});
  // An unlisted origin is still served, only without CORS headers.
  EXPECT_EQ(foreign.status, 200);
  EXPECT_FALSE(foreign.header("access-control-allow-origin").has_value());

  auto error = call(port_, "GET", "/missing", {{"Origin", allowed}});
  // Error answers carry the same CORS headers as successful ones.
  EXPECT_EQ(error.header("access-control-allow-origin"), allowed);

  HeaderList preflight = {{"Origin", allowed},
                          {"Access-Control-Request-Method", "DELETE"},
                          {"Access-Control-Request-Headers", "x-admin-key, content-type"}};
  // The preflight is answered 200 even though no route matches this path.
  auto answer = call(port_, "OPTIONS", "/api/events/e1", preflight);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("access-control-allow-origin"), allowed);
  EXPECT_EQ(answer.header("access-control-allow-credentials"), "true");
  EXPECT_NE(answer.header("access-control-allow-methods").value_or("").find("DELETE"), std::string::npos);
  // The requested headers are echoed back exactly as sent.
  EXPECT_EQ(answer.header("access-control-allow-headers"), "x-admin-key, content-type");

  preflight[0].second = "https://evil.example";
  auto refused = call(port_, "OPTIONS", "/api/events/e1", preflight);
  // A preflight from an unlisted origin is refused with 400 and no CORS headers.
  EXPECT_EQ(refused.status, 400);
  EXPECT_FALSE(refused.header("access-control-allow-origin").has_value());
}

TEST_F(ServerTest, OversizedRequestsAreRefusedWithoutReadingThem) {
  {  // Only the header is sent: the answer must not wait for the 10 MB body.
    TestClient client(port_);
    client.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10485760\r\n\r\n");
    // The 2-second timeout makes the test fail if the server waits for the announced body.
    auto reply = client.read_reply(false, 2000);
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, R"({"detail":"Request body too large"})");
    EXPECT_TRUE(client.wait_for_close(3000));
  }
  {  // A chunked body that grows past the limit.
    TestClient client(port_);
    client.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::string chunk(16 * 1024, 'a');
    // 0x4000 is 16384, so each framed chunk holds exactly 16 KiB; no terminating zero chunk is
    // sent, so the 413 must come while the body is still arriving.
    std::string framed = "4000\r\n" + chunk + "\r\n";
    for (int i = 0; i < 5; ++i) client.send(framed);
    EXPECT_EQ(client.read_reply(false, 2000).status, 413);
  }
  {
    TestClient client(port_);
    // An 8 KiB header value is twice the 4 KiB header limit, giving 431.
    client.send("GET /api/health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(8 * 1024, 'h') + "\r\n\r\n");
    EXPECT_EQ(client.read_reply(false, 2000).status, 431);
  }
  auto garbage = TestClient(port_);
  // A line that is not a valid request line gives 400.
  garbage.send("NOT HTTP AT ALL\r\n\r\n");
  EXPECT_EQ(garbage.read_reply().status, 400);
  // The server is still fine.
  EXPECT_EQ(call(port_, "GET", "/api/health").status, 200);
}

TEST_F(ServerTest, SlowAndIdleClientsAreDisconnected) {
  TestClient slow(port_);
  slow.send("GET /api/health HTTP/1.1\r\nHost: x\r\n");  // the header never ends
  TestClient idle(port_);
  // The idle client gets its answer, then sends nothing, to hit the idle timeout.
  EXPECT_EQ(idle.request("GET", "/api/health").status, 200);  // then stays silent
  TestClient body_stalls(port_);
  // The body claims 100 bytes but only four arrive, to hit the read timeout mid-body.
  body_stalls.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"a\"");
  // The timeouts are 1 s; the default ones would take a minute.
  EXPECT_TRUE(slow.wait_for_close(5000));
  EXPECT_TRUE(idle.wait_for_close(5000));
  EXPECT_TRUE(body_stalls.wait_for_close(5000));
}

// A stop during a request lets /slow finish and say Connection: close, ends idle keep-alive
// connections, and then no new connection can be made.
TEST_F(ServerTest, StopFinishesInFlightRequestsThenRefusesConnections) {
  TestClient idle(port_);
  EXPECT_EQ(idle.request("GET", "/api/health").status, 200);
  TestClient busy(port_);
  busy.send(testing::format_request("GET", "/slow", {}, ""));
  // ASSERT so that stop is never called before /slow has started.
  ASSERT_TRUE(wait_until([&] { return probe_->slow_entered.load(); }));
  // stop() runs on another thread so that the test thread can read the /slow reply while the stop
  // is under way.
  auto stopped = std::async(std::launch::async, [&] { server_->stop(); });
  auto reply = busy.read_reply();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "done");
  EXPECT_EQ(reply.header("connection"), "close");
  EXPECT_TRUE(idle.wait_for_close(2000));
  stopped.get();
  // The TestClient constructor throws runtime_error when connect fails.
  EXPECT_THROW(TestClient{port_}, std::runtime_error);
}

TEST(ServerSignals, SigtermEndsWait) {
  Router router;
  router.get("/", [](Request&) { return Response::text("hi"); });
  ServerOptions options;
  options.port = 0;
  Server server(options, std::move(router));
  // The handlers are installed before start, and the raise below reaches this server's handler.
  server.install_signal_handlers();
  server.start();
  EXPECT_EQ(call(server.port(), "GET", "/").body, "hi");
  auto waiting = std::async(std::launch::async, [&] { server.wait(); });
  // The 50 ms pause gives wait() time to be running before SIGTERM is raised.
  std::this_thread::sleep_for(50ms);
  std::raise(SIGTERM);
  EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
}

TEST(ServerStart, FailsLoudlyWhenThePortIsTaken) {
  ServerOptions options;
  options.port = 0;
  Server first(options, Router{});
  first.start();
  // The second server asks for the port the first one really got, so its start must throw.
  options.port = first.port();
  Server second(options, Router{});
  EXPECT_THROW(second.start(), std::exception);
}

}  // namespace
}  // namespace orlune::http
