/*
 * Checks what the page server hands out for the embedded fixture pages: body, content type, status
 * and content security policy. Expected bodies and hashes are computed from the source files on
 * disk, so the embedding step is tested along with the serving. HTML pages carry a policy extended
 * by script hashes and, where a style needs one, a fresh nonce; the last test covers the function
 * that extends a directive by itself.
 */
#include "platform/gtk/page_server.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace corvamote::tests {
platform::EmbeddedFiles fixture_page_files();
}

namespace corvamote::platform::gtk {
namespace {

// script-src stands last on purpose for the tests below: a source added to it lands at the very
// end of the policy, so the expected text is this string plus a space and the hash.
const std::string base_policy =
    "default-src 'self'; media-src 'self' data: blob:; img-src 'self' data:; "
    "style-src 'self' 'unsafe-inline'; script-src 'self'";

// Binary mode keeps the bytes as they are, which the icon comparison needs. A file that cannot be
// opened reads as an empty string.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Builds a hash source as a policy spells it. The 32 digest bytes become 44 base64 characters,
// which with the 8 characters before them and the closing quote make the 53 that a test below
// expects. EVP_EncodeBlock also writes a terminating zero, so the buffer needs at least 45 bytes.
std::string sha256_source(const std::string& data) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char base64[64];
  int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), written) + "'";
}

class PageServerTest : public ::testing::Test {
 protected:
  // Declared before the server, because members are initialised in this order and the server is
  // built from it.
  EmbeddedFiles files = tests::fixture_page_files();
  PageServer server{files, base_policy};
};

TEST_F(PageServerTest, ServesEveryEmbeddedFileAsItWasWritten) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"index.html", "text/html; charset=utf-8"}, {"app.js", "text/javascript; charset=utf-8"},
      {"i18n.js", "text/javascript; charset=utf-8"}, {"icon.png", "image/png"},
      {"hud.js", "text/javascript; charset=utf-8"}, {"styles.css", "text/css; charset=utf-8"},
  };
  // The seventh file is hud.html, left out of the table because its body changes with each serving
  // and cannot equal the file on disk.
  EXPECT_EQ(files.files.size(), 7u);
  for (const auto& [name, type] : cases) {
    SCOPED_TRACE(name);
    auto response = server.serve("/" + name);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, type);
    EXPECT_EQ(response.body, read(std::string(FIXTURE_PAGES_DIR) + "/" + name));
  }
  // Stored compressed, the icon is still handed out byte for byte.
  EXPECT_NE(files.files.at("/icon.png").size(), read(std::string(FIXTURE_PAGES_DIR) + "/icon.png").size());
}

TEST_F(PageServerTest, AnythingElseIsNotFound) {
  // Paths are matched exactly: letter case counts, the leading slash is required, and ".." is not
  // resolved.
  for (const char* path : {"/nothing.html", "/Index.html", "index.html", "/../index.html", "/pages/index.html", ""}) {
    SCOPED_TRACE(path);
    auto response = server.serve(path);
    EXPECT_EQ(response.status, 404);
    EXPECT_TRUE(response.content_security_policy.empty());
  }
  EXPECT_EQ(server.serve("/").body, server.serve("/index.html").body);
}

TEST_F(PageServerTest, PagesCarryThePolicyWithTheInjectedScriptHash) {
  auto hash = sha256_source(read(PAGE_API_SCRIPT));
  ASSERT_EQ(files.injected_script_hashes, std::vector<std::string>{hash});
  EXPECT_EQ(hash.size(), 53u);
  auto response = server.serve("/index.html");
  EXPECT_EQ(response.content_security_policy, base_policy + " " + hash);
  EXPECT_TRUE(server.serve("/app.js").content_security_policy.empty());
  EXPECT_TRUE(files.page_script_hashes.at("/index.html").empty());
  EXPECT_TRUE(files.page_script_hashes.at("/hud.html").empty());
}

TEST_F(PageServerTest, EachServingOfTheHudHasItsOwnStyleNonce) {
  // Captures the nonce from the served body, so that it can be looked up in the policy of the same
  // response.
  std::regex nonce_attribute(R"re(<style nonce="([A-Za-z0-9+/=]{24})">)re");
  std::set<std::string> nonces;
  for (int i = 0; i < 3; ++i) {
    auto response = server.serve("/hud.html");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(response.body, match, nonce_attribute)) << response.body;
    EXPECT_EQ(response.body.find(style_nonce_placeholder), std::string::npos);
    // The browser applies the style when both nonces agree. The semicolon in the searched text
    // makes sure that the nonce closes the style-src directive and did not end up in another one.
    EXPECT_NE(response.content_security_policy.find("style-src 'self' 'unsafe-inline' 'nonce-" + match[1].str() + "';"),
              std::string::npos)
        << response.content_security_policy;
    nonces.insert(match[1]);
  }
  // A repeated nonce would collapse in the set and leave fewer than three.
  EXPECT_EQ(nonces.size(), 3u);
  EXPECT_EQ(server.serve("/index.html").content_security_policy.find("nonce-"), std::string::npos);
}

TEST(PolicyDirectiveTest, AddsSourcesToTheNamedDirective) {
  struct Case {
    std::string policy, directive;
    std::vector<std::string> sources;
    std::string expected;
  };
  // A directive that is absent starts from the sources of default-src, since naming it ends the
  // fallback to them: style-src becomes 'self' 'n', not just 'n'. Without a default-src it starts
  // empty. Stray spaces and empty parts are dropped, and names match whole, so script-src-elem
  // does not count as script-src.
  const std::vector<Case> cases{
      {"default-src 'self'; script-src 'self'", "script-src", {"'a'", "'b'"},
       "default-src 'self'; script-src 'self' 'a' 'b'"},
      {"default-src 'self'; img-src data:", "style-src", {"'n'"}, "default-src 'self'; img-src data:; style-src 'self' 'n'"},
      {"img-src data:", "style-src", {"'n'"}, "img-src data:; style-src 'n'"},
      {"script-src 'self'", "script-src", {}, "script-src 'self'"},
      {" script-src 'self' ;; ", "script-src", {"'a'"}, "script-src 'self' 'a'"},
      {"script-src-elem 'self'", "script-src", {"'a'"}, "script-src-elem 'self'; script-src 'a'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    EXPECT_EQ(extend_policy_directive(c.policy, c.directive, c.sources), c.expected);
  }
}

}  // namespace
}  // namespace corvamote::platform::gtk
