/*
 * Tests the update check from version parsing up to the command a page calls. check_for_updates()
 * fetches a manifest over HTTP, picks the entry its build settings name, fills gaps from those
 * settings and compares the version with the running one. A loopback server on this machine plays
 * the update server, with its address put into the settings, so the real HTTP client is exercised
 * without a network. Table tests share one server and change its answer between requests. Expected
 * results are compared as the JSON text that the page receives.
 */
#include "app/update_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "command_harness.h"
#include "support/loopback_http_server.h"

namespace corvamote::app {
namespace {

using corvamote::testing::CommandHarness;
using corvamote::testing::http_response;
using corvamote::testing::LoopbackHttpServer;
using corvamote::testing::ReceivedRequest;
using corvamote::testing::Reply;
using corvamote::testing::silence;
using namespace std::chrono_literals;

// The addresses a result carries when the manifest entry gives none of its own. They are only
// compared as text, not fetched.
constexpr const char* kFallbackDownload = "https://corvamote.test/linux/#download";
constexpr const char* kFallbackPage = "https://corvamote.test/linux/";

// Settings of a build that runs 3.1.2 and asks the given server. The port is part of the server's
// address, so the settings are made after the server has started.
BuildSettings settings_for(const LoopbackHttpServer& server, std::string entry = "linux") {
  return BuildSettings{
      .version = "3.1.2",
      .update_manifest_url = server.url("/desktop-version.json"),
      .update_manifest_entry = std::move(entry),
      .update_download_url = kFallbackDownload,
      .update_page_url = kFallbackPage,
  };
}

// A successful answer with the JSON content type, whatever the body: some tables send bodies that
// are valid JSON but no manifest.
Reply json_reply(const std::string& body) {
  return Reply{http_response(200, "OK", {{"Content-Type", "application/json"}}, body)};
}

// One text, the three numbers it must be read as, and whether that is newer than 3.1.2.
struct VersionCase {
  const char* text;
  Version parsed;
  bool newer_than_running;
};

// Blanks around the text go first, the no-break and the ideographic space among them. Then leading
// lowercase v's are dropped, and after them an uppercase V; "Vv3.2" therefore keeps a "v3" whose
// number reads as 0. Each part gives its leading digits, so "2-beta" is 2 and "x1" is 0. Missing
// parts are 0 and a fourth is ignored.
TEST(UpdateCheck, ParsesVersionsAndComparesThemWithTheRunningOne) {
  const VersionCase cases[] = {
      {"3.1.10", {3, 1, 10}, true},
      {"3.1", {3, 1, 0}, false},
      {"3.1.2", {3, 1, 2}, false},
      {"3.1.2.1", {3, 1, 2}, false},
      {"3.1.2-beta", {3, 1, 2}, false},
      {"v3.1.3", {3, 1, 3}, true},
      {"  V3.1.3\t\n", {3, 1, 3}, true},
      {"\u00A0v3.1.3\u3000", {3, 1, 3}, true},
      {"4", {4, 0, 0}, true},
      {"vV3.2", {3, 2, 0}, true},
      {"Vv3.2", {0, 2, 0}, false},
      {"vvv3.2", {3, 2, 0}, true},
      {"3.x1.5", {3, 0, 5}, false},
      {"3..9", {3, 0, 9}, false},
      {"", {0, 0, 0}, false},
      {"99999999999999999999.0.0", {0, 0, 0}, false},
      {"18446744073709551615.0.0", {18446744073709551615u, 0, 0}, true},
      {"3.1.99999999999999999999", {3, 1, 0}, false},
  };
  // The same version that settings_for() reports as running, so this table and the manifest tables
  // agree on what is newer.
  const Version running = parse_version("3.1.2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_version(c.text);
    EXPECT_EQ(parsed.major, c.parsed.major);
    EXPECT_EQ(parsed.minor, c.parsed.minor);
    EXPECT_EQ(parsed.patch, c.parsed.patch);
    // Parts compare as numbers, not as text: 3.1.10 is newer than 3.1.2. A part too large for 64
    // bits becomes 0, so 99999999999999999999.0.0 offers no update, while 18446744073709551615,
    // the largest value that fits, is kept.
    EXPECT_EQ(parsed > running, c.newer_than_running);
  }
  EXPECT_EQ(parse_version_part("10"), 10u);
  EXPECT_EQ(parse_version_part("2-beta"), 2u);
  EXPECT_EQ(parse_version_part("x1"), 0u);
  EXPECT_EQ(parse_version_part(""), 0u);
}

TEST(UpdateCheck, ResultJsonHasTheMembersInOrder) {
  // The latest version keeps its blanks and its "v" in the output; only the comparison works on
  // the parsed form. Quotes and line ends in the notes come out escaped.
  UpdateCheckResult result{.current_version = "3.1.2",
                           .latest_version = " v3.2 ",
                           .has_update = true,
                           .download_url = "https://x/setup.exe",
                           .page_url = "https://x/",
                           .notes = "Faster \"sync\"\n"};
  EXPECT_EQ(update_check_result_to_json(result),
            R"({"current_version":"3.1.2","latest_version":" v3.2 ","has_update":true,)"
            R"("download_url":"https://x/setup.exe","page_url":"https://x/","notes":"Faster \"sync\"\n"})");
}

// One manifest and what the check must make of it.
struct ManifestCase {
  const char* name;
  const char* body;
  // The expected result as JSON, or the expected error text.
  std::string expected;
  // True unless a row says otherwise, so only the rows that expect an error text need to spell it
  // out.
  bool succeeds = true;
};

// The expected JSON for a build running 3.1.2. The defaults are the fallbacks, so a row names only
// what its manifest changes. It uses the program's own writer, whose exact output is checked
// separately above.
std::string result_json(const char* latest, bool has_update, const char* download = kFallbackDownload,
                        const char* page = kFallbackPage, const char* notes = "") {
  return update_check_result_to_json({"3.1.2", latest, has_update, download, page, notes});
}

TEST(UpdateCheck, ReadsThePlatformsEntryOfTheManifest) {
  const ManifestCase cases[] = {
      {"only version", R"({"linux":{"version":"3.2.0"}})", result_json("3.2.0", true)},
      {"full entry",
       R"({"mac":{"version":"9.9.9"},"linux":{"version":"3.1.10","downloadUrl":"https://d/c.deb",)"
       R"("pageUrl":"https://d/","notes":"New things","extra":1}})",
       result_json("3.1.10", true, "https://d/c.deb", "https://d/", "New things")},
      {"version a number", R"({"linux":{"version":3.2}})", result_json("3.1.2", false)},
      {"version absent", R"({"linux":{}})", result_json("3.1.2", false)},
      {"entry null", R"({"linux":null})", result_json("3.1.2", false)},
      {"entry a text", R"({"linux":"3.9.9"})", result_json("3.1.2", false)},
      {"empty download url kept", R"({"linux":{"version":"3.1.2","downloadUrl":"","pageUrl":7}})",
       result_json("3.1.2", false, "")},
      {"version kept as received", R"({"linux":{"version":" v3.1.3 "}})", result_json(" v3.1.3 ", true)},
      // No entry for this platform: no update is offered, and it is no error.
      {"no member of that name", R"({"Linux":{"version":"4.0.0"}})", result_json("3.1.2", false)},
      {"only other platforms", R"({"windows":{"version":"4.0.0","notes":"New"},"mac":{"version":"4.0.0"}})",
       result_json("3.1.2", false)},
      {"empty object", "{}", result_json("3.1.2", false)},
      // What is not a manifest at all is an error.
      {"top level an array", R"([{"linux":{"version":"4.0.0"}}])", "Update manifest is not a JSON object", false},
      {"top level a text", R"("linux")", "Update manifest is not a JSON object", false},
      {"top level null", "null", "Update manifest is not a JSON object", false},
  };
  // The server's handler holds this by reference, so each row sets it before its check and the one
  // server answers for all rows.
  std::string body;
  LoopbackHttpServer server([&](const ReceivedRequest&) { return json_reply(body); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    body = c.body;
    auto result = check_for_updates(settings_for(server));
    if (c.succeeds) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(update_check_result_to_json(*result), c.expected);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.expected);
    }
  }
}

// The entry read is a build setting: a Linux build never takes the Windows
// installer, and a build for Windows reads its own entry under the same rules.
TEST(UpdateCheck, ReadsOnlyTheEntryItsBuildNames) {
  // Like ManifestCase, with the entry the build asks for as a further column.
  struct EntryCase {
    const char* name;
    const char* entry;
    const char* body;
    std::string expected;
    bool succeeds = true;
  };
  const char* only_windows = R"({"windows":{"version":"4.0.0","downloadUrl":"https://w/setup.exe"}})";
  const char* only_linux = R"({"linux":{"version":"3.2.0","pageUrl":"https://l/"}})";
  // When both entries are present nothing is mixed: the Windows result keeps the fallback page and
  // does not take the pageUrl of the linux entry.
  const char* both = R"({"windows":{"version":"4.0.0","downloadUrl":"https://w/setup.exe"},)"
                     R"("linux":{"version":"3.2.0","pageUrl":"https://l/"}})";
  const EntryCase cases[] = {
      {"linux, only windows", "linux", only_windows, result_json("3.1.2", false)},
      {"linux, only linux", "linux", only_linux, result_json("3.2.0", true, kFallbackDownload, "https://l/")},
      {"linux, both", "linux", both, result_json("3.2.0", true, kFallbackDownload, "https://l/")},
      {"windows, only windows", "windows", only_windows, result_json("4.0.0", true, "https://w/setup.exe")},
      {"windows, only linux", "windows", only_linux, result_json("3.1.2", false)},
      {"windows, both", "windows", both, result_json("4.0.0", true, "https://w/setup.exe")},
  };
  std::string body;
  LoopbackHttpServer server([&](const ReceivedRequest&) { return json_reply(body); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    body = c.body;
    auto result = check_for_updates(settings_for(server, c.entry));
    if (c.succeeds) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(update_check_result_to_json(*result), c.expected);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.expected);
    }
  }
  // One request for each row: a missing entry leads to no second try and no other address.
  EXPECT_EQ(server.requests().size(), std::size(cases));
}

// The program as built reads "linux" and falls back to addresses under
// "/linux/" on the manifest's own host.
TEST(UpdateCheck, ThisBuildReadsTheLinuxEntryWithFallbacksUnderLinux) {
  const BuildSettings settings = build_settings();
  EXPECT_EQ(settings.update_manifest_entry, "linux");
  const std::string& manifest = settings.update_manifest_url;
  const auto path_start = manifest.find('/', manifest.find("://") + 3);
  ASSERT_NE(path_start, std::string::npos) << manifest;
  const std::string site = manifest.substr(0, path_start);
  for (const std::string& fallback : {settings.update_download_url, settings.update_page_url}) {
    // The slash after the site's name is part of the comparison, so a host that merely begins with
    // the same letters does not pass.
    EXPECT_TRUE(fallback.starts_with(site + "/linux/")) << fallback;
    EXPECT_EQ(fallback.find("windows"), std::string::npos) << fallback;
    EXPECT_EQ(fallback.find(".exe"), std::string::npos) << fallback;
  }
}

// The body is a good manifest that offers 9.0.0, so the status alone must turn the answer into an
// error. The error names the status from the client's own table and not from the server's
// "Whatever"; 599 has no name there and gets a placeholder. The 302 carries no Location, so there
// is nothing to follow.
TEST(UpdateCheck, AStatusOutsideTwoHundredsNamesTheStatus) {
  int status = 0;
  LoopbackHttpServer server([&](const ReceivedRequest&) {
    return Reply{http_response(status, "Whatever", {}, R"({"linux":{"version":"9.0.0"}})")};
  });
  const std::pair<int, const char*> cases[] = {
      {304, "Update server returned 304 Not Modified"},
      {599, "Update server returned 599 <unknown status code>"},
      {404, "Update server returned 404 Not Found"},
      {302, "Update server returned 302 Found"},
  };
  for (const auto& [code, text] : cases) {
    // Read by the handler through its reference, so it must be set before the check sends its
    // request.
    status = code;
    auto result = check_for_updates(settings_for(server));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), text);
  }
}

TEST(UpdateCheck, AnHtmlPageGivesTheDecodingErrorAlone) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    return Reply{http_response(200, "OK", {{"Content-Type", "text/html"}}, "<!doctype html><p>Moved</p>")};
  });
  auto result = check_for_updates(settings_for(server));
  ASSERT_FALSE(result.ok());
  // The text starts with the decoding error itself, without the "Update check failed: " that
  // connection errors and timeouts carry. Only the start is compared, since the rest is the JSON
  // parser's wording.
  EXPECT_TRUE(result.error().starts_with("error decoding response body: parse error at line 1, column 1"))
      << result.error();
}

// The check must tell the server nothing about the program or its user beyond the request itself.
TEST(UpdateCheck, SendsOnlyCacheControlOfItsOwn) {
  LoopbackHttpServer server([](const ReceivedRequest&) { return json_reply(R"({"linux":{}})"); });
  ASSERT_TRUE(check_for_updates(settings_for(server)).ok());
  ASSERT_EQ(server.requests().size(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/desktop-version.json");
  EXPECT_EQ(request.header("Cache-Control"), "no-cache");
  std::vector<std::string> names;
  // The full list of names is compared, so a header added later, such as a User-Agent, makes this
  // test fail.
  for (const auto& h : request.headers) names.push_back(h.name);
  // Host and Accept are the HTTP client's own.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Accept", "Cache-Control"}));
  EXPECT_TRUE(request.body.empty());
}

// Runs in real time, about ten seconds, because the limit is kept by the HTTP client and no fake
// clock reaches it.
TEST(UpdateCheck, AServerThatNeverAnswersFailsAfterTenSeconds) {
  LoopbackHttpServer server([](const ReceivedRequest&) { return silence(); });
  auto started = std::chrono::steady_clock::now();
  auto result = check_for_updates(settings_for(server));
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.ok());
  // The compared text stops after "10" because the client goes on with the exact number of
  // milliseconds, which varies.
  EXPECT_TRUE(result.error().starts_with("Update check failed: Timeout was reached: Operation timed out after 10"))
      << result.error();
  // A little under ten seconds, to allow for the difference between this clock and the client's
  // timer.
  EXPECT_GE(elapsed, 9900ms);
  EXPECT_LT(elapsed, 40s);  // a net against a hang, with room for a busy machine
}

TEST(UpdateCheck, NoServerGivesTheClientsConnectionError) {
  BuildSettings settings;
  {
    // A port that was just free and is closed again.
    LoopbackHttpServer gone([](const ReceivedRequest&) { return silence(); });
    // The settings are declared outside the block because they must survive the server: they keep
    // its address after the port is closed.
    settings = settings_for(gone);
  }
  auto result = check_for_updates(settings);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("Update check failed: Couldn't connect to server")) << result.error();
}

// The check runs in a background task, so invoke_handler() is called directly with a reply
// callback that fills a promise. That lets the second check start without waiting for the first
// answer.
TEST(UpdateCheck, TheCommandRepliesFromATaskWithTheResult) {
  LoopbackHttpServer server(
      [](const ReceivedRequest&) { return json_reply(R"({"linux":{"version":"3.3.0","notes":"Notes"}})"); });
  CommandHarness h;
  // The harness comes with its own settings; they are replaced before the first call so that the
  // command asks the loopback server.
  h.services.settings = settings_for(server);

  // Two checks side by side both answer.
  std::promise<platform::CommandReply> first, second;
  // The callback keeps a reference to the promise, so both promises must live until both replies
  // have arrived; the loop below waits for each.
  auto call = [&](std::promise<platform::CommandReply>& promise) {
    invoke_handler(h.shell, h.state, h.services,
                   platform::CommandCall{"check_for_updates", "{}", false,
                                         [&promise](platform::CommandReply r) { promise.set_value(std::move(r)); }});
  };
  call(first);
  call(second);
  const std::string expected =
      R"({"current_version":"3.1.2","latest_version":"3.3.0","has_update":true,"download_url":")" +
      std::string(kFallbackDownload) + R"(","page_url":")" + kFallbackPage + R"(","notes":"Notes"})";
  for (auto* promise : {&first, &second}) {
    auto reply = promise->get_future().get();
    EXPECT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, expected);
  }
  // Each call made its own request: the second neither joined the first nor reused its answer.
  EXPECT_EQ(server.requests().size(), 2u);
  // The result goes to the caller alone and is not broadcast to the windows.
  EXPECT_TRUE(h.shell.events().empty());
}

TEST(UpdateCheck, TheCommandRepliesWithTheErrorText) {
  LoopbackHttpServer server([](const ReceivedRequest&) { return Reply{http_response(503, "Busy", {}, "")}; });
  CommandHarness h;
  h.services.settings = settings_for(server);
  auto reply = h.call("check_for_updates");
  EXPECT_FALSE(reply.ok);
  // A failed check gives the plain error text as the body of a refused reply, the same text that
  // check_for_updates() returns.
  EXPECT_EQ(reply.body, "Update server returned 503 Service Unavailable");
}

}  // namespace
}  // namespace corvamote::app
