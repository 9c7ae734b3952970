// The URL-scheme handler entry and the user's default-handler line, checked
// through GIO's own lookup and launch (the `gio` tool), as the browser's
// "open link" reaches the program.

#include "platform/linux/scheme_handler_registrar.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "glib_test_support.h"

namespace corvamote::platform::linux_desktop {
namespace {

using corvamote::testing::read_file;
using corvamote::testing::run_loop_until;
using corvamote::testing::run_program;
using corvamote::testing::write_file;

class SchemeHandlerRegistrarTest : public ::testing::Test {
 protected:
  std::filesystem::path mimeapps() const { return xdg_.config() / "mimeapps.list"; }
  std::filesystem::path handler_entry() const { return xdg_.data() / "applications" / "corvamote-url-handler.desktop"; }

  corvamote::testing::PrivateXdgFolders xdg_;
  corvamote::testing::TempDir programs_;
};

TEST_F(SchemeHandlerRegistrarTest, MakesOurEntryTheDefaultHandlerOfTheScheme) {
  // GIO skips entries whose program does not exist.
  const auto program = programs_.path() / "corvamote";
  write_file(program, "#!/bin/sh\n", true);
  auto registrar = make_scheme_handler_registrar(DesktopIdentity{.executable = program});
  ASSERT_TRUE(registrar->register_schemes({"varidavezove"}).ok());

  const std::string entry = read_file(handler_entry());
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/varidavezove;\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Exec=\"" + program.string() + "\" %u\n"), std::string::npos) << entry;

  std::string output;
  ASSERT_EQ(run_program({"gio", "mime", "x-scheme-handler/varidavezove"}, &output), 0) << output;
  EXPECT_NE(output.find("Default application for “x-scheme-handler/varidavezove”: corvamote-url-handler.desktop"),
            std::string::npos)
      << output;
}

// The link reaches the program whole, as its only argument, fragment and all,
// whatever characters the program's path holds. (A "%" would be written as
// "%%", as entries require, but GIO's check that the program exists does not
// undo that, so the path here has none.)
TEST_F(SchemeHandlerRegistrarTest, OpeningALinkStartsTheProgramWithTheLink) {
  const auto marker = programs_.path() / "arguments";
  const auto program = programs_.path() / "Corvamote \"beta\"" / "run $HOME`id`\\x";
  write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + marker.string() + "'\n", true);
  auto registrar = make_scheme_handler_registrar(DesktopIdentity{.executable = program});
  ASSERT_TRUE(registrar->register_schemes({"varidavezove"}).ok());

  const std::string link = "varidavezove://apple-callback#state=x&id_token=a%20b";
  ASSERT_EQ(run_program({"gio", "open", link}), 0);
  ASSERT_TRUE(run_loop_until([&] { return read_file(marker).find('\n', 2) != std::string::npos; },
                             std::chrono::seconds(10)));
  EXPECT_EQ(read_file(marker), "1\n" + link + "\n");
}

TEST_F(SchemeHandlerRegistrarTest, KeepsTheUsersOtherAssociationsAndWritesOnce) {
  const std::string before =
      "# my associations\n"
      "[Default Applications]\n"
      "text/html=firefox.desktop;\n"
      "x-scheme-handler/varidavezove=old-client.desktop;\n"
      "\n"
      "[Added Associations]\n"
      "image/png=viewer.desktop;\n";
  write_file(mimeapps(), before);
  auto registrar = make_scheme_handler_registrar(DesktopIdentity{.executable = "/opt/corvamote/corvamote"});
  ASSERT_TRUE(registrar->register_schemes({"varidavezove"}).ok());

  const std::string after = read_file(mimeapps());
  EXPECT_NE(after.find("# my associations"), std::string::npos) << after;
  EXPECT_NE(after.find("text/html=firefox.desktop;"), std::string::npos) << after;
  EXPECT_NE(after.find("image/png=viewer.desktop;"), std::string::npos) << after;
  EXPECT_NE(after.find("x-scheme-handler/varidavezove=corvamote-url-handler.desktop;\n"), std::string::npos) << after;
  EXPECT_EQ(after.find("old-client"), std::string::npos) << after;

  const auto written = std::filesystem::last_write_time(mimeapps());
  const auto entry_written = std::filesystem::last_write_time(handler_entry());
  ASSERT_TRUE(registrar->register_schemes({"varidavezove"}).ok());
  EXPECT_EQ(read_file(mimeapps()), after);
  EXPECT_EQ(std::filesystem::last_write_time(mimeapps()), written) << "an unchanged file is not rewritten";
  EXPECT_EQ(std::filesystem::last_write_time(handler_entry()), entry_written);
}

// The MIME cache is built from the entries alone: the tool runs after the
// entry is written, not at a start that finds it as it was.
TEST_F(SchemeHandlerRegistrarTest, RefreshesTheDesktopDatabaseOnlyWhenTheEntryChanges) {
  const auto calls = programs_.path() / "calls";
  write_file(programs_.path() / "update-desktop-database",
             "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + calls.string() + "'\n", true);
  const char* path = std::getenv("PATH");
  setenv("PATH", (programs_.path().string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  const std::string refresh = "-q " + (xdg_.data() / "applications").string() + "\n";

  auto registrar = make_scheme_handler_registrar(DesktopIdentity{.executable = "/opt/corvamote/corvamote"});
  ASSERT_TRUE(registrar->register_schemes({"varidavezove"}).ok());
  EXPECT_EQ(read_file(calls), refresh);
  ASSERT_TRUE(registrar->register_schemes({"varidavezove"}).ok());
  EXPECT_EQ(read_file(calls), refresh) << "an unchanged entry needs no refresh";

  auto moved = make_scheme_handler_registrar(DesktopIdentity{.executable = "/opt/corvamote-next/corvamote"});
  ASSERT_TRUE(moved->register_schemes({"varidavezove"}).ok());
  EXPECT_EQ(read_file(calls), refresh + refresh);
}

TEST_F(SchemeHandlerRegistrarTest, AMimeappsListThatDoesNotReadIsLeftAlone) {
  const std::string broken = "[Default Applications\ntext/html=firefox.desktop;\n";
  write_file(mimeapps(), broken);
  auto registrar = make_scheme_handler_registrar(DesktopIdentity{.executable = "/opt/corvamote/corvamote"});
  auto status = registrar->register_schemes({"varidavezove"});
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("mimeapps.list"), std::string::npos) << status.error();
  EXPECT_EQ(read_file(mimeapps()), broken);
}

}  // namespace
}  // namespace corvamote::platform::linux_desktop
