// The URL-scheme handler entry and the user's default-handler line, checked
// through GIO's own lookup and launch (the `gio` tool), as the browser's
// "open link" reaches the program.

#include "platform/linux/scheme_handler_registrar.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "glib_test_support.h"

namespace corvamote::platform::linux {
namespace {

using corvamote::testing::read_file;
using corvamote::testing::run_loop_until;
using corvamote::testing::run_program;
using corvamote::testing::write_file;

class SchemeHandlerRegistrarTest : public ::testing::Test {
 protected:
  SchemeHandlerRegistrarTest() {
    // The system's data folders as a package sees them, with one of our own
    // first for the entries an installation would put there.
    setenv("XDG_DATA_DIRS", (system_data_.path().string() + ":/usr/local/share:/usr/share").c_str(), 1);
  }

  std::filesystem::path mimeapps() const { return xdg_.config() / "mimeapps.list"; }
  std::filesystem::path handler_entry() const { return xdg_.data() / "applications" / "corvamote-url-handler.desktop"; }

  // A program that writes its argument count and arguments to a file.
  std::filesystem::path recording_program(const std::filesystem::path& program) const {
    write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + arguments_file().string() + "'\n", true);
    return program;
  }
  std::filesystem::path arguments_file() const { return programs_.path() / "arguments"; }

  // Opens the link as a browser hands it to the desktop; gives the arguments
  // that the program it started received.
  std::string open_link(const std::string& link) const {
    if (run_program({"gio", "open", link}) != 0) return "gio open failed";
    run_loop_until([&] { return read_file(arguments_file()).find('\n', 2) != std::string::npos; },
                   std::chrono::seconds(30));
    return read_file(arguments_file());
  }

  corvamote::testing::PrivateXdgFolders xdg_;
  corvamote::testing::TempDir programs_;
  corvamote::testing::TempDir system_data_;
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
  const auto program = recording_program(programs_.path() / "Corvamote \"beta\"" / "run $HOME`id`\\x");
  auto registrar = make_scheme_handler_registrar(DesktopIdentity{.executable = program});
  ASSERT_TRUE(registrar->register_schemes({"varidavezove"}).ok());

  const std::string link = "varidavezove://apple-callback#state=x&id_token=a%20b";
  EXPECT_EQ(open_link(link), "1\n" + link + "\n");
}

// Where an installation put the launcher and how its Exec line names the
// program: in the system's data folders or the user's (an installation with
// the prefix ~/.local), by path or by name on PATH.
struct InstalledLauncherCase {
  const char* name;
  bool in_user_data;
  bool exec_by_name;
};

void PrintTo(const InstalledLauncherCase& c, std::ostream* os) { *os << c.name; }

class InstalledLauncherTest : public SchemeHandlerRegistrarTest,
                              public ::testing::WithParamInterface<InstalledLauncherCase> {};

// The installed launcher is the handler, and the entry that an earlier run
// from a build folder left behind, pointing at that build, is gone: the
// desktop knows one handler, the installed program.
TEST_P(InstalledLauncherTest, AnInstalledLauncherOfThisProgramBecomesTheHandler) {
  const auto& param = GetParam();
  const auto bin = programs_.path() / "bin";
  const auto program = recording_program(bin / "corvamote");
  if (param.exec_by_name) {
    const char* path = std::getenv("PATH");
    setenv("PATH", (bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }
  const auto data = param.in_user_data ? xdg_.data() : system_data_.path();
  write_file(data / "applications" / "com.quennelvoxarchivist.windows.desktop",
             "[Desktop Entry]\nType=Application\nName=Corvamote\nExec=" +
                 (param.exec_by_name ? std::string("corvamote") : program.string()) +
                 " %u\nMimeType=x-scheme-handler/varidavezove;\n");
  write_file(handler_entry(),
             "[Desktop Entry]\nType=Application\nName=Corvamote\nExec=\"/home/dev/corvamote/build/src/corvamote\" "
             "%u\nMimeType=x-scheme-handler/varidavezove;\nNoDisplay=true\n");

  auto registrar = make_scheme_handler_registrar(
      DesktopIdentity{.installed_entry_id = "com.quennelvoxarchivist.windows", .executable = program});
  ASSERT_TRUE(registrar->register_schemes({"varidavezove"}).ok());

  EXPECT_FALSE(std::filesystem::exists(handler_entry()));
  EXPECT_NE(read_file(mimeapps()).find("x-scheme-handler/varidavezove=com.quennelvoxarchivist.windows.desktop;\n"),
            std::string::npos)
      << read_file(mimeapps());
  const std::string link = "varidavezove://apple-callback#state=x";
  EXPECT_EQ(open_link(link), "1\n" + link + "\n");
}

INSTANTIATE_TEST_SUITE_P(Places, InstalledLauncherTest,
                         ::testing::Values(InstalledLauncherCase{"SystemDataByPath", false, false},
                                           InstalledLauncherCase{"SystemDataByName", false, true},
                                           InstalledLauncherCase{"UserDataByPath", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A launcher that does not start this program, or does not take its links,
// leaves the program to write its own entry, as a run from a build folder
// beside an installed package does. The user's entry of the same name
// shadows the system's, as it does for the desktop.
TEST_F(SchemeHandlerRegistrarTest, ALauncherThatIsNotThisProgramsLeavesItToItsOwnEntry) {
  const auto program = recording_program(programs_.path() / "build" / "corvamote");
  const auto installed = programs_.path() / "usr" / "bin" / "corvamote";
  write_file(installed, "#!/bin/sh\n", true);
  const std::string scheme_line = "MimeType=x-scheme-handler/varidavezove;\n";
  const std::string entry_start = "[Desktop Entry]\nType=Application\nName=Corvamote\nExec=";
  struct Case {
    const char* name;
    std::string system_entry;
    std::string user_entry;
  };
  const Case cases[] = {
      {"another program", entry_start + installed.string() + " %u\n" + scheme_line, ""},
      {"no scheme", entry_start + program.string() + " %u\nMimeType=text/plain;\n", ""},
      {"a program that is not there", entry_start + "corvamote-not-installed %u\n" + scheme_line, ""},
      {"shadowed by the user's", entry_start + program.string() + " %u\n" + scheme_line,
       entry_start + installed.string() + " %u\n" + scheme_line},
  };
  const auto system_entry = system_data_.path() / "applications" / "com.quennelvoxarchivist.windows.desktop";
  const auto user_entry = xdg_.data() / "applications" / "com.quennelvoxarchivist.windows.desktop";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(handler_entry());
    std::filesystem::remove(user_entry);
    write_file(system_entry, c.system_entry);
    if (!c.user_entry.empty()) write_file(user_entry, c.user_entry);

    auto registrar = make_scheme_handler_registrar(
        DesktopIdentity{.installed_entry_id = "com.quennelvoxarchivist.windows", .executable = program});
    ASSERT_TRUE(registrar->register_schemes({"varidavezove"}).ok());
    EXPECT_NE(read_file(handler_entry()).find("Exec=\"" + program.string() + "\" %u\n"), std::string::npos);
    EXPECT_NE(read_file(mimeapps()).find("x-scheme-handler/varidavezove=corvamote-url-handler.desktop;\n"),
              std::string::npos)
        << read_file(mimeapps());
  }
  const std::string link = "varidavezove://open";
  EXPECT_EQ(open_link(link), "1\n" + link + "\n");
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
}  // namespace corvamote::platform::linux