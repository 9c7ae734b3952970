/*
 * Exercises the page commands that reach out to the desktop: opening web addresses, switching
 * autostart and starting a sound settings program. Each call goes through CommandHarness, which
 * waits for the dispatcher's reply and returns it. The fake shell records what it was asked to
 * open or launch, and its fields make a step fail on request. The sound settings tests also change
 * PATH and XDG_CURRENT_DESKTOP, which belong to the whole process, so they must not run alongside
 * other tests in it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "command_harness.h"
#include "support/temp_data_home.h"

namespace corvamote::app {
namespace {

namespace fs = std::filesystem;

class DesktopCommandsTest : public ::testing::Test {
 protected:
  testing::CommandHarness h;
  // Refers into h and so must be declared after it.
  platform::fake::FakeShell& shell = h.shell;
};

TEST_F(DesktopCommandsTest, OpensWebAddressesOnly) {
  // The scheme is matched in any letter case, and the address is passed on just as it was written.
  for (const char* url : {"https://corvamote.example/download", "http://127.0.0.1:8080/x", "HTTPS://Example.COM"}) {
    auto reply = h.call("open_external_url", std::string(R"({"url":")") + url + R"("})");
    EXPECT_TRUE(reply.ok) << url << ": " << reply.body;
    EXPECT_EQ(reply.body, "null");
  }
  EXPECT_EQ(shell.opened_urls, (std::vector<std::string>{"https://corvamote.example/download",
                                                         "http://127.0.0.1:8080/x", "HTTPS://Example.COM"}));

  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.c", "ftp://host/x",
                          "/usr/bin/xterm", "", "https:", "https://", "https:///path", "http:host", "x-https://a"}) {
    auto reply = h.call("open_external_url", std::string(R"({"url":")") + url + R"("})");
    EXPECT_FALSE(reply.ok) << url;
    EXPECT_EQ(reply.body, "Only http and https addresses can be opened.");
  }
  // Still the three from above: a refused address does not reach the shell.
  EXPECT_EQ(shell.opened_urls.size(), 3u);
}

TEST_F(DesktopCommandsTest, TheOpenersErrorIsTheReply) {
  shell.open_url_error = "No application is registered as handling this file";
  auto reply = h.call("open_external_url", R"({"url":"https://example.com"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "No application is registered as handling this file");
}

TEST_F(DesktopCommandsTest, AutostartQueryFallsBackToFalse) {
  shell.autostart_enabled = true;
  EXPECT_EQ(h.call("get_autostart_enabled").body, "true");
  // The entry is still on in the fake, so the false below is the fallback. The failure is not
  // passed on as an error.
  shell.autostart_query_fails = true;
  auto reply = h.call("get_autostart_enabled");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, "false");
}

TEST_F(DesktopCommandsTest, SettingAutostartAnswersWhatTheDesktopReports) {
  auto on = h.call("set_autostart_enabled", R"({"enabled":true})");
  EXPECT_TRUE(on.ok);
  EXPECT_EQ(on.body, "true");
  EXPECT_TRUE(shell.autostart_enabled);
  // The reply comes from asking the desktop again after the change, not from the argument; the
  // next two cases separate the two.
  EXPECT_EQ(h.call("set_autostart_enabled", R"({"enabled":false})").body, "false");
  EXPECT_FALSE(shell.autostart_enabled);

  // The change succeeds but the desktop still says it is off.
  shell.autostart_change_ignored = true;
  EXPECT_EQ(h.call("set_autostart_enabled", R"({"enabled":true})").body, "false");

  // The question after the change fails: the requested value.
  shell.autostart_change_ignored = false;
  shell.autostart_query_fails = true;
  EXPECT_EQ(h.call("set_autostart_enabled", R"({"enabled":true})").body, "true");

  // The query still fails here as well, but the failed change decides: its error is the reply, and
  // the requested value is not used as a fallback.
  shell.autostart_change_fails = true;
  auto failed = h.call("set_autostart_enabled", R"({"enabled":false})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.body, "autostart entry could not be removed");
}

// Saves the two variables the search depends on and puts them back after each test. The session
// counts as GNOME unless a test says otherwise.
class MicrophoneSettingsTest : public DesktopCommandsTest {
 protected:
  void SetUp() override {
    const char* path = ::getenv("PATH");
    saved_path_ = path ? path : "";
    const char* desktop = ::getenv("XDG_CURRENT_DESKTOP");
    // Kept as an optional, because TearDown has to tell an unset variable from an empty one.
    if (desktop) saved_desktop_ = desktop;
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    if (saved_desktop_) {
      ::setenv("XDG_CURRENT_DESKTOP", saved_desktop_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CURRENT_DESKTOP");
    }
  }

  // Makes a folder of dummy programs to put on PATH and returns its path. The files need the
  // execute permission to be found, but their content does not matter, since the fake shell only
  // records a launch.
  fs::path folder(const std::string& name, const std::vector<std::string>& programs) {
    auto dir = home.root() / name;
    fs::create_directories(dir);
    for (const auto& p : programs) {
      std::ofstream(dir / p) << "#!/bin/sh\n";
      fs::permissions(dir / p, fs::perms::owner_all);
    }
    return dir;
  }

  testing::TempDataHome home;
  std::string saved_path_;
  std::optional<std::string> saved_desktop_;
};

TEST_F(MicrophoneSettingsTest, StartsTheFirstSoundSettingsProgramFoundWithoutAShell) {
  // This folder comes first on PATH but holds only the mixer. The program in the second folder
  // still wins, so each candidate is looked for in the whole PATH before the next one is tried.
  auto a = folder("a", {"pavucontrol"});
  auto b = folder("b", {"gnome-control-center", "pavucontrol"});
  ::setenv("PATH", (":relative:" + a.string() + ":" + b.string()).c_str(), 1);
  // PATH starts with an empty and a relative entry, and neither stops the search.
  auto reply = h.call("open_microphone_settings");
  EXPECT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, "null");
  ASSERT_EQ(shell.launched.size(), 1u);
  // The program is given by its full path and the argument is an entry of its own, so there is no
  // command line to split or quote.
  EXPECT_EQ(shell.launched[0], (std::vector<std::string>{(b / "gnome-control-center").string(), "sound"}));

  ::setenv("PATH", a.string().c_str(), 1);
  h.call("open_microphone_settings");
  EXPECT_EQ(shell.launched.at(1), std::vector<std::string>{(a / "pavucontrol").string()});
}

TEST_F(MicrophoneSettingsTest, AFileThatIsNotExecutableDoesNotCount) {
  auto a = folder("a", {});
  std::ofstream(a / "pavucontrol") << "not a program";
  fs::permissions(a / "pavucontrol", fs::perms::owner_read | fs::perms::owner_write);
  // A directory normally carries execute permission too, so the permission alone is not enough to
  // count as a program.
  fs::create_directory(a / "gnome-control-center");
  ::setenv("PATH", a.string().c_str(), 1);
  auto reply = h.call("open_microphone_settings");
  EXPECT_FALSE(reply.ok);
  // The names stand in the order they are tried on GNOME: its own settings, the two mixers, then
  // the settings of other desktops.
  EXPECT_EQ(reply.body,
            "No sound settings program was found (tried gnome-control-center, pavucontrol, pavucontrol-qt, "
            "systemsettings, cinnamon-settings, mate-volume-control).");
  EXPECT_TRUE(shell.launched.empty());
}

// Which program opens for a session: its desktop's own settings where they are
// installed, then a mixer, then another desktop's settings.
struct SettingsCase {
  // Becomes part of the test's name, where GoogleTest allows only letters, digits and underscores.
  const char* name;
  std::optional<std::string> desktop;  // XDG_CURRENT_DESKTOP; none for unset
  std::vector<std::string> installed;
  std::vector<std::string> launched;  // the program's name first
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the bytes of
// the struct.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SoundSettingsCandidates : public MicrophoneSettingsTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SoundSettingsCandidates, TheSessionsDesktopComesFirst) {
  const auto& c = GetParam();
  // SetUp has already set GNOME, so a case without a desktop has to remove the variable.
  if (c.desktop) {
    ::setenv("XDG_CURRENT_DESKTOP", c.desktop->c_str(), 1);
  } else {
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }
  // The only folder on PATH, so programs installed on the machine running the test cannot be
  // picked.
  auto dir = folder("bin", c.installed);
  ::setenv("PATH", dir.c_str(), 1);
  auto reply = h.call("open_microphone_settings");
  ASSERT_TRUE(reply.ok) << reply.body;
  ASSERT_EQ(shell.launched.size(), 1u);
  // The table holds bare names because the temporary folder is known only at run time; the copy
  // gets the full path.
  auto expected = c.launched;
  expected[0] = (dir / expected[0]).string();
  EXPECT_EQ(shell.launched[0], expected);
}

const std::vector<std::string> every_program{"gnome-control-center", "systemsettings", "cinnamon-settings",
                                             "mate-volume-control", "pavucontrol", "pavucontrol-qt"};

// XDG_CURRENT_DESKTOP is read as a colon-separated list: ubuntu is not known, so ubuntu:GNOME goes
// on to GNOME, while KDE:GNOME stops at KDE. On KDE without systemsettings, pavucontrol-qt is
// chosen although gnome-control-center is installed, because a mixer goes before another desktop's
// settings. In the last case the order of the candidates decides, not that of the installed list.
INSTANTIATE_TEST_SUITE_P(
    Desktops, SoundSettingsCandidates,
    ::testing::Values(
        SettingsCase{"gnome", "GNOME", every_program, {"gnome-control-center", "sound"}},
        SettingsCase{"gnome_flavour", "ubuntu:GNOME", every_program, {"gnome-control-center", "sound"}},
        SettingsCase{"kde", "KDE", every_program, {"systemsettings", "kcm_pulseaudio"}},
        SettingsCase{"xfce", "XFCE", every_program, {"pavucontrol"}},
        SettingsCase{"lxqt", "LXQt", every_program, {"pavucontrol-qt"}},
        SettingsCase{"cinnamon", "X-Cinnamon", every_program, {"cinnamon-settings", "sound", "--tab=input"}},
        SettingsCase{"mate", "MATE", every_program, {"mate-volume-control", "--page=input"}},
        SettingsCase{"any_letter_case", "mate", every_program, {"mate-volume-control", "--page=input"}},
        SettingsCase{"first_named_desktop_wins", "KDE:GNOME", every_program, {"systemsettings", "kcm_pulseaudio"}},
        SettingsCase{"own_settings_missing_takes_a_mixer", "KDE",
                     {"gnome-control-center", "pavucontrol-qt"}, {"pavucontrol-qt"}},
        SettingsCase{"xfce_without_its_mixer_takes_the_qt_one", "XFCE",
                     {"gnome-control-center", "pavucontrol-qt"}, {"pavucontrol-qt"}},
        SettingsCase{"unknown_desktop_takes_a_mixer", "openbox", every_program, {"pavucontrol"}},
        SettingsCase{"unset_desktop_takes_a_mixer", std::nullopt, every_program, {"pavucontrol"}},
        SettingsCase{"without_a_mixer_another_desktops_settings", "openbox",
                     {"mate-volume-control", "cinnamon-settings"}, {"cinnamon-settings", "sound", "--tab=input"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MicrophoneSettingsTest, TheLaunchErrorIsTheReply) {
  ::setenv("PATH", folder("a", {"pavucontrol"}).c_str(), 1);
  // The program is found this time and only starting it fails; the search does not go on to
  // another candidate, and the shell's text is passed on unchanged.
  shell.launch_error = "Failed to execute child process (Permission denied)";
  auto reply = h.call("open_microphone_settings");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "Failed to execute child process (Permission denied)");
}

}  // namespace
}  // namespace corvamote::app
