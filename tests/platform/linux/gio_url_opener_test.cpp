// Opening web addresses with the desktop's default browser, here a stand-in
// browser registered in private XDG folders.

#include "platform/linux/gio_url_opener.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "glib_test_support.h"

namespace corvamote::platform::linux {
namespace {

using corvamote::testing::read_file;
using corvamote::testing::write_file;

// Gives each test private XDG folders, so the desktop's real browser and settings stay out of
// play. A test without install_browser has no default browser in them.
class GioUrlOpenerTest : public ::testing::Test {
 protected:
  // A browser that writes down the address it was given.
  void install_browser() {
    // Appends each argument on a line of its own, so a test can count the launches and look for
    // whole addresses.
    write_file(browser_, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened_.string() + "'\n", true);
    write_file(xdg_.data() / "applications" / "stand-in-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + browser_.string() +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    // The desktop entry alone makes the browser available for the two schemes; this list makes it
    // their default.
    write_file(xdg_.config() / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop;\n"
               "x-scheme-handler/https=stand-in-browser.desktop;\n");
  }

  corvamote::testing::PrivateXdgFolders xdg_;
  corvamote::testing::TempDir programs_;
  // Built from programs_, which therefore has to be declared above it.
  std::filesystem::path browser_ = programs_.path() / "browser";
  std::filesystem::path opened_ = programs_.path() / "opened";
  std::unique_ptr<UrlOpener> opener_ = make_gio_url_opener();
};

TEST_F(GioUrlOpenerTest, OpensWebAddressesWithTheDefaultBrowser) {
  install_browser();
  const std::vector<std::string> urls = {"https://corvamote.test/windows/?a=1&b=two#notes",
                                         "HTTP://corvamote.test/download"};
  for (const auto& url : urls) {
    auto status = opener_->open(url);
    ASSERT_TRUE(status.ok()) << url << ": " << status.error();
  }
  // The browser is a process of its own and may write after open has returned, so the test waits
  // for two complete lines.
  ASSERT_TRUE(corvamote::testing::run_loop_until(
      [&] {
        const std::string opened = read_file(opened_);
        return std::count(opened.begin(), opened.end(), '\n') == 2;
      },
      std::chrono::seconds(30)));
  const std::string opened = read_file(opened_);
  // The two browsers may finish in either order, so each address is looked up without regard to
  // its position.
  for (const auto& url : urls) EXPECT_NE(opened.find(url + "\n"), std::string::npos) << opened;
}

TEST_F(GioUrlOpenerTest, RefusesEverythingButHttpAndHttps) {
  // A browser is installed although none may start: without it, the missing file at the end would
  // prove nothing.
  install_browser();
  for (const char* url : {"file:///etc/passwd", "/etc/passwd", "javascript:alert(1)", "varidavezove://apple-callback",
                          "ftp://corvamote.test/", "ms-settings:privacy-microphone", "", "https"}) {
    auto status = opener_->open(url);
    ASSERT_FALSE(status.ok()) << url;
    EXPECT_EQ(status.error(), "Only http and https addresses can be opened.") << url;
  }
  // Leaves time for a browser launched in spite of the error to write its file, which the next
  // line would then find.
  corvamote::testing::run_loop_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(opened_));
}

TEST_F(GioUrlOpenerTest, ReportsTheSystemsTextWhenNoBrowserIsSet) {
  // Nor one the machine itself registers for every user.
  ::setenv("XDG_DATA_DIRS", (programs_.path() / "no-system-data").c_str(), 1);
  auto status = opener_->open("https://corvamote.test/");
  ASSERT_FALSE(status.ok());
  // The wording comes from the system and may vary with its language, so the test just asks for
  // some text.
  EXPECT_FALSE(status.error().empty());
}

}  // namespace
}  // namespace corvamote::platform::linux
