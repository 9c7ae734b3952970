// Starting programs from an argument vector, never through a shell.

#include "platform/linux/gspawn_process_launcher.h"

#include <gtest/gtest.h>

#include "glib_test_support.h"

namespace corvamote::platform::linux {
namespace {

TEST(GSpawnProcessLauncher, StartsTheProgramWithItsArgumentsAsGiven) {
  corvamote::testing::TempDir dir;
  // Shell syntax in an argument stays text: the file gets this very name.
  const auto file = dir.path() / "a b; touch pwned $(id)";
  auto launcher = make_gspawn_process_launcher();
  auto status = launcher->launch({"touch", file.string()});
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(corvamote::testing::run_loop_until([&] { return std::filesystem::exists(file); },
                                                 std::chrono::seconds(10)));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

TEST(GSpawnProcessLauncher, ReportsWhyAProgramCannotStart) {
  auto launcher = make_gspawn_process_launcher();
  auto missing = launcher->launch({"corvamote-no-such-program", "sound"});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("corvamote-no-such-program"), std::string::npos) << missing.error();

  auto empty = launcher->launch({});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "No program to start.");
}

}  // namespace
}  // namespace corvamote::platform::linux