// Starting programs from an argument vector, never through a shell.

#include "platform/linux/gspawn_process_launcher.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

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
  // The launched program runs on its own, so the test waits for its effect, the new file, and not
  // for an exit status.
  EXPECT_TRUE(corvamote::testing::run_loop_until([&] { return std::filesystem::exists(file); },
                                                 std::chrono::seconds(30)));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

// The program's threads block its end signals; a program it starts must
// still end on them.
TEST(GSpawnProcessLauncher, StartsTheProgramWithNoSignalBlocked) {
  corvamote::testing::TempDir dir;
  const auto status_copy = dir.path() / "status";
  sigset_t end_signals, before;
  sigemptyset(&end_signals);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&end_signals, signal);
  pthread_sigmask(SIG_BLOCK, &end_signals, &before);
  // /proc/self names whichever process opens it, here cp, so the copy shows the signal mask the
  // started program really has.
  auto status = make_gspawn_process_launcher()->launch({"cp", "/proc/self/status", status_copy.string()});
  // The mask is blocked only around the launch, since a child inherits it then. It is restored
  // before the assertion, so a failed launch does not leave this thread with the signals blocked.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(status.ok()) << status.error();

  std::string blocked;
  ASSERT_TRUE(corvamote::testing::run_loop_until(
      [&] {
        const std::string copied = corvamote::testing::read_file(status_copy);
        const auto at = copied.find("\nSigBlk:\t");
        // A copy caught half written lacks the newline after the mask, so it counts as not ready
        // and is read again.
        if (at == std::string::npos || copied.find('\n', at + 1) == std::string::npos) return false;
        // The searched text is 9 characters long: a newline, the 7 of "SigBlk:" and a tab. The
        // value starts at at + 9 and runs up to the next newline.
        blocked = copied.substr(at + 9, copied.find('\n', at + 1) - at - 9);
        return true;
      },
      std::chrono::seconds(10)));
  // The mask is printed in hexadecimal with one bit per signal, so all zeros means that none is
  // blocked.
  EXPECT_EQ(blocked, "0000000000000000");
}

TEST(GSpawnProcessLauncher, ReportsWhyAProgramCannotStart) {
  auto launcher = make_gspawn_process_launcher();
  auto missing = launcher->launch({"corvamote-no-such-program", "sound"});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("corvamote-no-such-program"), std::string::npos) << missing.error();

  // An empty argument vector has no program name to report, so it must give a message of its own
  // and not reach the spawn.
  auto empty = launcher->launch({});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "No program to start.");
}

}  // namespace
}  // namespace corvamote::platform::linux
