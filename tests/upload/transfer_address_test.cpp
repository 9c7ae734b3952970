// Where the audio may be sent: only to https, or to http when the maker's
// API itself is reached over http (as on loopback in the tests).
#include <gtest/gtest.h>

#include "upload/upload_request.h"

namespace corvamote::upload {
namespace {

TEST(TransferAddress, IsHttpsOrPlainHttpOnlyBehindAnHttpApi) {
  struct Case {
    const char* api_base;
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"https://api.corvamote.test", "https://store.test/b/k.wav?Signature=x", true},
      {"https://api.corvamote.test", "HTTPS://store.test/b/k.wav", true},
      {"https://api.corvamote.test", "http://store.test/b/k.wav", false},
      {"https://api.corvamote.test", "ftp://store.test/k.wav", false},
      {"https://api.corvamote.test", "file:///etc/passwd", false},
      {"https://api.corvamote.test", "/relative/k.wav", false},
      {"https://api.corvamote.test", "", false},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9001/b/k.wav", true},
      {"http://127.0.0.1:9000", "https://store.test/b/k.wav", true},
      {"http://127.0.0.1:9000", "ftp://127.0.0.1/k.wav", false},
      {"not a url", "http://store.test/k.wav", false},
  };
  for (const auto& c : cases) {
    auto request = transfer_request(c.api_base, c.address, http::StreamBody{});
    EXPECT_EQ(request.ok(), c.allowed) << c.api_base << " -> " << c.address;
    if (request) {
      EXPECT_EQ(request->method, "PUT");
      EXPECT_EQ(request->url, c.address);  // exactly as given
      ASSERT_EQ(request->headers.size(), 1u);
      EXPECT_EQ(request->headers[0].name, "Content-Type");
      EXPECT_EQ(request->headers[0].value, "audio/wav");
    } else {
      // The address carries a signature: the refusal never repeats it.
      EXPECT_EQ(request.error().find(c.address[0] ? c.address : "\x01"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace corvamote::upload