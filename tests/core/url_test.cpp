#include "core/url.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace corvamote::url {
namespace {

// Inputs where browsers' URL parsing has its corners: schemes, hosts, ports,
// dot segments, percent-encoding, and the deep links of this application.
const std::vector<std::string> kInputs = {
    "http://a/^{}`|",
    "http://a/?^{}`|'",
    "x:/^{}`",
    "x://h/a^b",
    "http://u:p@a/",
    "http://a:b@c:d@e/",
    "http://@a/",
    "http://[::1]:80/",
    "http://[1:0:0:0:0:0:0:0]/",
    "http://[::ffff:1.2.3.4]/",
    "http://[1:2:3:4:5:6:7:8:9]/",
    "http://[::1/",
    "http://0x7f.1/",
    "http://1.2.3.4.5/",
    "http://256.0.0.1/",
    "http://a.b.c.%34%32/",
    "http://ex%41mple/",
    "http://a%b/",
    "http://a b/",
    "HTTP://EXAMPLE.com:0080/a/./b/../c",
    "https://example.com:443/x",
    "http://a:65535/",
    "http://a:65536/",
    "http://a:8x/",
    "http://127.0.0.1:99999",
    "http://",
    "http:\\\\a\\b",
    "http://a/%2e%2E/b",
    "http://a/b/c/../../../../d",
    "http://a?b#c d",
    "http://faß.de/",
    "http://xn--a.com/",
    "http://127.0.0.1/oauth2redirect?state=a%2Bb&code=1",
    "http://127.0.0.1:1234/x",
    "varidavezove://apple-callback#a=b",
    "VARIDAVEZOVE://apple-callback#state=x",
    "varidavezove://APPLE-CALLBACK#state=x",
    "varidavezove://apple-callbackextra/path?q#f",
    "varidavezove:apple-callback",
    "varidavezove:///apple-callback",
    "varidavezove://apple%2Dcallback",
    "  varidavezove://apple-\tcallback\n#x  ",
    "varidavezove://a b",
    "varidavezove://h:70000",
    "web+demo:/.//not-a-host/",
    "web+demo://h/.//x",
    "a://%41b/",
    "a://a%b/",
    "a://é/",
    "x:  a  ",
    "x: a #b",
    "mailto:someone@example.com",
    "non-spec:/.//p",
    "file:///C:/x",
    "file://localhost/x",
    "relative/path",
    "/absolute/path",
    "1http://a",
    "",
};

// What Node's WHATWG URL makes of each input: its href, or null.
std::vector<nlohmann::json> node_hrefs() {
  std::string script =
      "const inputs = JSON.parse(require('fs').readFileSync(0, 'utf8'));"
      "console.log(JSON.stringify(inputs.map(s => { try { return new URL(s).href } catch { return null } })));";
  std::string command = std::string(CORVAMOTE_NODE_EXECUTABLE) + " -e \"" + script + "\" <<'EOF'\n" +
                        nlohmann::json(kInputs).dump() + "\nEOF\n";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return nlohmann::json::parse(out).get<std::vector<nlohmann::json>>();
}

TEST(Url, ParsesAndWritesOutLikeABrowser) {
  auto expected = node_hrefs();
  ASSERT_EQ(expected.size(), kInputs.size());
  for (size_t i = 0; i < kInputs.size(); ++i) {
    auto parsed = parse(kInputs[i]);
    if (expected[i].is_null()) {
      EXPECT_FALSE(parsed.ok()) << kInputs[i] << " gave " << (parsed ? parsed->href() : "");
    } else {
      ASSERT_TRUE(parsed.ok()) << kInputs[i] << ": " << parsed.error();
      EXPECT_EQ(parsed->href(), expected[i].get<std::string>()) << kInputs[i];
    }
  }
}

TEST(Url, GivesTheQueryAndFragmentApart) {
  auto parsed = parse("varidavezove://apple-callback?q=1#state=a&id_token=b");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->query, "q=1");
  EXPECT_EQ(parsed->fragment, "state=a&id_token=b");
  auto bare = parse("http://127.0.0.1/oauth2redirect");
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->query.has_value());
  EXPECT_EQ(bare->path, "/oauth2redirect");
}

TEST(FormUrlencoded, EncodesLikeTheFormSerializer) {
  EXPECT_EQ(form_urlencode({{"redirect_uri", "http://127.0.0.1:5/oauth2redirect"}, {"scope", "openid email profile"}}),
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Foauth2redirect&scope=openid+email+profile");
  EXPECT_EQ(form_urlencode({{"a*-._~", "é+&="}}), "a*-._%7E=%C3%A9%2B%26%3D");
}

TEST(FormUrlencoded, AppendsAfterAnExistingQuery) {
  auto url = parse("https://example.test/auth").value();
  append_query_pairs(url, {{"a", "1"}});
  EXPECT_EQ(url.href(), "https://example.test/auth?a=1");
  auto with_query = parse("https://example.test/auth?x=y#frag").value();
  append_query_pairs(with_query, {{"a", "1"}, {"b", "2"}});
  EXPECT_EQ(with_query.href(), "https://example.test/auth?x=y&a=1&b=2#frag");
  auto empty_query = parse("https://example.test/auth?").value();
  append_query_pairs(empty_query, {{"a", "1"}});
  EXPECT_EQ(empty_query.href(), "https://example.test/auth?a=1");
}

TEST(FormUrlencoded, DecodesPairsWithTheLastValueWinning) {
  auto pairs = form_urldecode("a=1&&b&c=x+y%2Bz&a=2&%FF=%zz&=v");
  const FormPairs expected{{"a", "1"}, {"b", ""}, {"c", "x y+z"}, {"a", "2"}, {"\xEF\xBF\xBD", "%zz"}, {"", "v"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_EQ(last_values(pairs).at("a"), "2");
  EXPECT_TRUE(form_urldecode("").empty());
}

TEST(PathSegment, KeepsAnIdInsideItsSegment) {
  EXPECT_EQ(encode_path_segment("team-1_a.b~"), "team-1_a.b~");
  EXPECT_EQ(encode_path_segment("a/b?c#d e%"), "a%2Fb%3Fc%23d%20e%25");
  EXPECT_EQ(encode_path_segment(".."), "%2E%2E");
  EXPECT_EQ(encode_path_segment("é"), "%C3%A9");
}

}  // namespace
}  // namespace corvamote::url
