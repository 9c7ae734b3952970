// Launch at login through the XDG autostart folder of a private config home.

#include "platform/linux/xdg_autostart.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include "glib_test_support.h"

namespace corvamote::platform::linux {
namespace {

using corvamote::testing::read_file;
using corvamote::testing::write_file;

class XdgAutostartTest : public ::testing::Test {
 protected:
  std::filesystem::path entry() const { return xdg_.config() / "autostart" / "corvamote.desktop"; }

  corvamote::testing::PrivateXdgFolders xdg_;
  corvamote::testing::TempDir programs_;
  DesktopIdentity identity_{.executable = "/opt/Corvamote/corvamote"};
  // Members are initialised in declaration order, so the private folders and the identity exist
  // before this object is made, and they outlive it.
  std::unique_ptr<LaunchAtLogin> autostart_ = make_xdg_autostart(identity_);
};

bool enabled(LaunchAtLogin& autostart) {
  auto answer = autostart.is_enabled();
  // An error is recorded as a failure here and then returned as false, so a test expecting
  // "disabled" cannot pass on an error unnoticed.
  EXPECT_TRUE(answer.ok()) << answer.error();
  return answer.ok() && *answer;
}

TEST_F(XdgAutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
  EXPECT_FALSE(enabled(*autostart_));

  ASSERT_TRUE(autostart_->enable().ok());
  ASSERT_TRUE(std::filesystem::exists(entry()));
  const std::string text = read_file(entry());
  // The line break straight after the closing quote shows that no argument follows the path.
  EXPECT_NE(text.find("Exec=\"/opt/Corvamote/corvamote\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos) << text;
  EXPECT_TRUE(enabled(*autostart_));

  ASSERT_TRUE(autostart_->enable().ok()) << "enabling twice is harmless";
  EXPECT_TRUE(enabled(*autostart_));

  ASSERT_TRUE(autostart_->disable().ok());
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_FALSE(enabled(*autostart_));
  EXPECT_TRUE(autostart_->disable().ok()) << "disabling what is not there is no failure";
}

TEST_F(XdgAutostartTest, AnEntrySwitchedOffCountsAsDisabledUntilEnabledAgain) {
  const struct {
    const char* extra_line;
    bool enabled;
  } cases[] = {
      {"", true},
      {"Hidden=true\n", false},
      {"Hidden=false\n", true},
      {"X-GNOME-Autostart-enabled=false\n", false},
  };
  for (const auto& c : cases) {
    // The extra line comes last and so falls in the [Desktop Entry] group; the empty one is the
    // baseline that counts as enabled.
    write_file(entry(), std::string("[Desktop Entry]\nType=Application\nName=Corvamote\nExec=corvamote\n") +
                            c.extra_line);
    EXPECT_EQ(enabled(*autostart_), c.enabled) << c.extra_line;
    // Enabling has to override what the entry said: after "Hidden=true" the answer goes from false
    // to true.
    ASSERT_TRUE(autostart_->enable().ok());
    EXPECT_TRUE(enabled(*autostart_)) << c.extra_line;
  }
}

TEST_F(XdgAutostartTest, AnEntryThatDoesNotReadIsAnErrorNotAnAnswer) {
  // Text without a group header or key is not valid in the desktop entry format, so parsing fails
  // although the file exists.
  write_file(entry(), "this is not a desktop entry\n");
  auto answer = autostart_->is_enabled();
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().find(entry().string()), std::string::npos) << answer.error();
}

TEST_F(XdgAutostartTest, AFolderThatCannotBeWrittenIsReported) {
  // A file where the autostart folder should be.
  write_file(xdg_.config() / "autostart", "");
  // The entry's parent is a regular file, so no file can be created beneath it.
  auto status = autostart_->enable();
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("autostart"), std::string::npos) << status.error();
}

// The desktop starts what the entry says: a program whose path has spaces,
// quotes and a dollar sign is started as itself, with no argument.
TEST_F(XdgAutostartTest, TheEntryStartsTheProgramWithoutArguments) {
  const auto marker = programs_.path() / "started";
  // Spaces, double quotes, the dollar sign and backticks all have a meaning in an Exec line or a
  // shell, so each needs correct quoting to come through literally.
  const auto program = programs_.path() / "my \"odd\" $HOME dir" / "corvamote`x`";
  // The script records its argument count and its own path. A path split at a space would change
  // both, if anything started at all.
  write_file(program, "#!/bin/sh\necho \"$#:$0\" > '" + marker.string() + "'\n", true);
  auto autostart = make_xdg_autostart(DesktopIdentity{.executable = program});
  ASSERT_TRUE(autostart->enable().ok());

  // GIO parses the entry and undoes the Exec quoting itself, so the test does not depend on the
  // writer's own idea of quoting.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry().c_str());
  ASSERT_NE(info, nullptr);
  GError* error = nullptr;
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << error->message;
  g_object_unref(info);
  // Launching does not wait for the script, and the shell creates the marker before echo fills it,
  // so existence alone could mean an empty read.
  ASSERT_TRUE(corvamote::testing::run_loop_until(
      [&] { return std::filesystem::exists(marker) && !read_file(marker).empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(read_file(marker), "0:" + program.string() + "\n");
}

}  // namespace
}  // namespace corvamote::platform::linux
