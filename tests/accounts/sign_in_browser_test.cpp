// Google's and Apple's sign-in pages open through the desktop's real opener;
// here, in private XDG folders, nothing handles web addresses, as on a machine
// without a browser.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>

#include "accounts/apple_sign_in.h"
#include "accounts/google_sign_in.h"
#include "auth_test_support.h"
#include "platform/fake/fake_shell.h"
#include "platform/linux/gio_url_opener.h"

namespace corvamote::accounts {
namespace {

using testing::make_auth;
using testing::TempDir;

// A shell whose web addresses go to the desktop's opener.
class DesktopBrowserShell : public platform::fake::FakeShell {
 public:
  Status open_url(const std::string& url) override { return opener_->open(url); }

 private:
  std::unique_ptr<platform::UrlOpener> opener_ = platform::linux::make_gio_url_opener();
};

struct Provider {
  const char* name;
  std::function<Status(platform::Shell&, AuthState&)> sign_in;
};

void PrintTo(const Provider& provider, std::ostream* os) { *os << provider.name; }

class SignInWithoutABrowser : public ::testing::TestWithParam<Provider> {
 protected:
  void SetUp() override {
    // Before GIO reads them: no handler of the user's, nor of the machine's.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
      const auto folder = xdg.path() / name;
      std::filesystem::create_directories(folder);
      ::setenv(name, folder.c_str(), 1);
    }
  }

  TempDir xdg;
  TempDir data;
  DesktopBrowserShell shell;
};

TEST_P(SignInWithoutABrowser, SaysInWordsThatNoBrowserCouldBeOpened) {
  const std::string desktop_text = shell.open_url("https://corvamote.test/").error();
  ASSERT_FALSE(desktop_text.empty());

  auto auth = make_auth(build_settings(), data.path());
  auto started = GetParam().sign_in(shell, *auth);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "No web browser could be opened to sign in with " + std::string(GetParam().name) + " (" +
                                 desktop_text + ").");
  EXPECT_FALSE(get_session(*auth));
}

INSTANTIATE_TEST_SUITE_P(
    Providers, SignInWithoutABrowser,
    ::testing::Values(Provider{"Google",
                               [](platform::Shell& shell, AuthState& auth) -> Status {
                                 auto signed_in = google_sign_in(shell, auth);
                                 if (!signed_in) return fail(signed_in.error());
                                 return Status::success();
                               }},
                      Provider{"Apple",
                               [](platform::Shell& shell, AuthState& auth) { return start_apple_sign_in(shell, auth); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvamote::accounts