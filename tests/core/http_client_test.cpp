#include "core/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "core/http_status.h"
#include "support/loopback_http_server.h"

namespace corvamote::http {
namespace {

using corvamote::testing::http_response;
using corvamote::testing::LoopbackHttpServer;
using corvamote::testing::ReceivedRequest;
using corvamote::testing::Reply;
using corvamote::testing::silence;
using namespace std::chrono_literals;

Reply ok_reply(const ReceivedRequest&) { return {http_response(200, "OK", {}, "done")}; }

HttpClient client(ClientOptions options = {}) {
  auto created = HttpClient::create(options);
  EXPECT_TRUE(created.ok());
  return std::move(created).value();
}

std::vector<std::string> names_of(const std::vector<Header>& headers) {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.name);
  return names;
}

TEST(HttpClient, SendsHeadersInTheOrderGiven) {
  LoopbackHttpServer server(ok_reply);
  const std::vector<Header> sent{{"Zeta", "1"},
                                 {"X-Corvamote-Client", "windows"},
                                 {"Accept-Language", "de"},
                                 {"Alpha", "two words"},
                                 {"Empty", ""}};
  auto reply = client().send({"GET", server.url("/order"), sent});
  ASSERT_TRUE(reply.ok()) << reply.error();

  ASSERT_EQ(server.requests().size(), 1u);
  const auto received = server.requests()[0].headers;
  std::vector<Header> ours;
  for (const auto& h : received) {
    for (const auto& s : sent)
      if (h.name == s.name) ours.push_back(h);
  }
  EXPECT_EQ(names_of(ours), names_of(sent));
  for (size_t i = 0; i < ours.size() && i < sent.size(); ++i) EXPECT_EQ(ours[i].value, sent[i].value);
  // Nothing of curl's own that would change what a body means.
  EXPECT_FALSE(server.requests()[0].header("Content-Type"));
  EXPECT_FALSE(server.requests()[0].header("Expect"));
}

TEST(HttpClient, PostsAJsonBodyWithItsContentType) {
  LoopbackHttpServer server(ok_reply);
  const std::string body = R"({"AuthFlow":"USER_AUTH","ClientId":"abc"})";
  auto reply =
      client().send({"POST", server.url("/"), {{"Content-Type", "application/json"}, {"X-Amz-Target", "T"}}, body});
  ASSERT_TRUE(reply.ok()) << reply.error();

  auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/");
  EXPECT_EQ(request.body, body);
  EXPECT_EQ(request.header("Content-Length"), std::to_string(body.size()));
  int content_types = 0;
  for (const auto& h : request.headers) content_types += h.name == "Content-Type";
  EXPECT_EQ(content_types, 1);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
}

TEST(HttpClient, GivesTheReplyStatusHeadersAndBody) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    return Reply{http_response(
        409, "Conflict", {{"x-amzn-errortype", "NotAuthorizedException:"}, {"Set-Thing", "a"}, {"Set-Thing", "b"}},
        "duplicate")};
  });
  auto reply = client().send({"GET", server.url("/x")});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, 409);
  EXPECT_EQ(reply->body, "duplicate");
  EXPECT_FALSE(reply->body_error);
  EXPECT_EQ(reply->header("X-AMZN-ERRORTYPE"), "NotAuthorizedException:");
  EXPECT_EQ(reply->header("set-thing"), "a");
  EXPECT_FALSE(reply->header("Missing"));
  auto names = names_of(reply->headers);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Set-Thing"), 2);
}

TEST(HttpClient, ReturnsARedirectWithoutFollowingIt) {
  LoopbackHttpServer server([](const ReceivedRequest& request) {
    if (request.target == "/start") return Reply{http_response(302, "Found", {{"Location", "/elsewhere"}}, "")};
    return Reply{http_response(200, "OK", {}, "followed")};
  });
  auto reply = client().send({"GET", server.url("/start")});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(reply->header("Location"), "/elsewhere");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, RefusesEveryProtocolButHttpAndHttps) {
  LoopbackHttpServer server(ok_reply);
  auto port = std::to_string(server.port());
  for (std::string url : {std::string("file:///etc/hostname"), "ftp://127.0.0.1:" + port + "/x",
                          "gopher://127.0.0.1:" + port + "/x", "dict://127.0.0.1:" + port + "/x"}) {
    SCOPED_TRACE(url);
    auto reply = client().send({"GET", url});
    ASSERT_FALSE(reply.ok());
    auto scheme = url.substr(0, url.find(':'));
    EXPECT_NE(reply.error().find("\"" + scheme + "\""), std::string::npos) << reply.error();
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST(HttpClient, OverallTimeOutEndsACallThatGetsNoAnswer) {
  LoopbackHttpServer server([](const ReceivedRequest&) { return silence(); });
  auto started = std::chrono::steady_clock::now();
  auto reply = client({.timeout = 1500ms}).send({"GET", server.url("/")});
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error().starts_with("Timeout was reached: Operation timed out after ")) << reply.error();
  EXPECT_GE(elapsed, 1400ms);
  EXPECT_LT(elapsed, 30s);  // a net against a hang, with room for a busy machine
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, ARequestTimeOutOverridesTheClients) {
  LoopbackHttpServer server([](const ReceivedRequest&) { return silence(); });
  auto started = std::chrono::steady_clock::now();
  auto reply = client({.timeout = 120s}).send({"GET", server.url("/"), {}, {}, 500ms});
  EXPECT_FALSE(reply.ok());
  // Far below the client's own time-out, with room for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(HttpClient, ABodyThatBreaksOffAfterTheHeadIsReportedWithTheReply) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"win", true};
  });
  auto reply = client({.timeout = 30s}).send({"GET", server.url("/")});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "{\"win");
  ASSERT_TRUE(reply->body_error);
  EXPECT_TRUE(reply->body_error->starts_with("error reading response body: Timeout was reached")) << *reply->body_error;

  auto decoded = decode_json(*reply);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), *reply->body_error);
}

TEST(HttpClient, DecodesJsonOrSaysWhyNot) {
  Response json_reply;
  json_reply.body = R"({"a":[1,2]})";
  auto decoded = decode_json(json_reply);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ((*decoded)["a"][1], 2);

  Response html;
  html.body = "<html><body>Maintenance</body></html>";
  auto failed = decode_json(html);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            "error decoding response body: parse error at line 1, column 1: syntax error while parsing value - "
            "invalid literal; last read: '<'");
}

TEST(HttpClient, AReplyBeyondOneMebibyteFailsTheCallOnceThatMuchHasArrived) {
  struct Case {
    std::string name;
    Reply reply;
    // None: the reply is taken whole; else the call's error text, or any
    // error when empty.
    std::optional<std::string> error;
  };
  const std::string too_large = "The server's reply was larger than 1 MiB.";
  const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  const std::string full(max_reply_bytes, 'a');
  const std::vector<Case> cases{
      {"a body of 1 MiB", {http_response(200, "OK", {}, full)}, std::nullopt},
      {"one byte more", {http_response(200, "OK", {}, full + "a")}, too_large},
      {"a 30 MB error page",
       {http_response(500, "Internal Server Error", {}, std::string(30'000'000, 'x'))},
       too_large},
      {"a body without end", {head + "\r\n", false, std::string(65536, 'x')}, too_large},
      {"a head without end", {head, false, "X-Filler: " + std::string(1000, 'y') + "\r\n"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server([&](const ReceivedRequest&) { return c.reply; });
    // The time-out only keeps a client that reads for ever from hanging the test.
    auto reply = client().send({"GET", server.url("/"), {}, {}, 60s});
    if (!c.error) {
      ASSERT_TRUE(reply.ok()) << reply.error();
      EXPECT_TRUE(reply->body == full) << reply->body.size();
      EXPECT_FALSE(reply->body_error);
      continue;
    }
    ASSERT_FALSE(reply.ok()) << reply->body.size() << " bytes of body";
    if (!c.error->empty()) {
      EXPECT_EQ(reply.error(), *c.error);
    }
  }
}

TEST(HttpClient, ADecodingErrorQuotesOnlyTheBeginningOfTheReply) {
  // The parser quotes the whole string it was reading when it met the bad byte.
  Response broken;
  broken.body = "\"" + std::string(500'000, 'a') + "\x01\"";
  auto failed = decode_json(broken);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().starts_with("error decoding response body: parse error at line 1, column 500002: "))
      << failed.error();
  EXPECT_TRUE(failed.error().ends_with("aaa\xE2\x80\xA6")) << failed.error();
  EXPECT_LT(failed.error().size(), 400u);
}

TEST(HttpClient, UploadsAFileBodyWithItsLength) {
  auto path = std::filesystem::temp_directory_path() / ("http_client_upload_" + std::to_string(::getpid()));
  std::string bytes;
  for (int i = 0; i < 300'000; ++i) bytes += static_cast<char>(i * 7);
  std::ofstream(path, std::ios::binary) << bytes;

  LoopbackHttpServer server([](const ReceivedRequest&) { return Reply{http_response(200, "OK", {}, "")}; });
  auto body = file_body(path);
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(body->length, bytes.size());
  auto http = client();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto reply =
        http.send({"PUT", server.url("/bucket/key?X-Amz-Signature=s"), {{"Content-Type", "audio/wav"}}, *body});
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->status, 200);
  }
  std::filesystem::remove(path);

  ASSERT_EQ(server.requests().size(), 2u);
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.target, "/bucket/key?X-Amz-Signature=s");
    EXPECT_EQ(request.header("Content-Length"), std::to_string(bytes.size()));
    EXPECT_EQ(request.header("Content-Type"), "audio/wav");
    EXPECT_FALSE(request.header("Transfer-Encoding"));
    EXPECT_TRUE(request.body == bytes);
  }

  auto missing = file_body(path);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to open " + path.string() + ": No such file or directory");
}

TEST(HttpClient, AStreamThatEndsEarlyFailsTheCallInsteadOfHanging) {
  LoopbackHttpServer server(ok_reply);
  StreamBody short_body{.length = 1000,
                        .read_at = [](uint64_t offset, char* buffer, size_t capacity) -> Result<size_t> {
                          if (offset >= 10) return size_t{0};
                          size_t n = std::min<size_t>(capacity, 10 - offset);
                          std::fill_n(buffer, n, 'a');
                          return n;
                        }};
  auto started = std::chrono::steady_clock::now();
  auto reply = client().send({"PUT", server.url("/"), {}, short_body});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "error sending request body: the request body ended after 10 of 1000 bytes");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // a net against a hang
}

TEST(HttpClient, RefusesHeadersThatWouldBreakTheRequestWithoutEchoingThem) {
  LoopbackHttpServer server(ok_reply);
  auto bad_value =
      client().send({"GET", server.url("/"), {{"X-Corvamote-Account-Authorization", "Bearer secret\r\nX-Evil: 1"}}});
  ASSERT_FALSE(bad_value.ok());
  EXPECT_EQ(bad_value.error(), "invalid value for HTTP header X-Corvamote-Account-Authorization");
  auto bad_name = client().send({"GET", server.url("/"), {{"Bad Name", "x"}}});
  ASSERT_FALSE(bad_name.ok());
  EXPECT_EQ(bad_name.error(), "invalid HTTP header name");
  EXPECT_EQ(server.connections(), 0);
}

TEST(HttpClient, OneClientServesSeveralThreadsAtOnce) {
  LoopbackHttpServer server(
      [](const ReceivedRequest& request) { return Reply{http_response(200, "OK", {}, request.target)}; });
  auto http = client();
  std::vector<std::thread> threads;
  std::vector<std::string> bodies(8);
  for (size_t i = 0; i < bodies.size(); ++i) {
    threads.emplace_back([&, i] {
      auto reply = http.send({"GET", server.url("/n" + std::to_string(i))});
      if (reply.ok()) bodies[i] = reply->body;
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(bodies[i], "/n" + std::to_string(i));
}

TEST(HttpStatus, NumberBlankAndStandardPhrase) {
  struct Case {
    long status;
    const char* text;
  } cases[] = {{404, "404 Not Found"},
               {304, "304 Not Modified"},
               {400, "400 Bad Request"},
               {200, "200 OK"},
               {500, "500 Internal Server Error"},
               {503, "503 Service Unavailable"},
               {403, "403 Forbidden"},
               {409, "409 Conflict"},
               {599, "599 <unknown status code>"},
               {299, "299 <unknown status code>"}};
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.text);
}

}  // namespace
}  // namespace corvamote::http
