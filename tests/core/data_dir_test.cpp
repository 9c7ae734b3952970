#include "core/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

namespace corvamote {
namespace {

namespace fs = std::filesystem;

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("data-dir-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    saved_home_ = getenv_or_empty("HOME");
    saved_xdg_ = getenv_or_empty("XDG_DATA_HOME");
  }
  void TearDown() override {
    restore("HOME", saved_home_);
    restore("XDG_DATA_HOME", saved_xdg_);
    fs::remove_all(root_);
  }
  static std::optional<std::string> getenv_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  fs::path root_;
  std::optional<std::string> saved_home_, saved_xdg_;
};

TEST_F(DataDirTest, UsesXdgDataHomeAndCreatesAPrivateFolder) {
  ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
  auto dir = data_dir();
  EXPECT_EQ(dir, root_ / "xdg" / "Corvamote");
  ASSERT_TRUE(fs::is_directory(dir));
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DataDirTest, FallsBackToHomeLocalShare) {
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", root_.c_str(), 1);
  EXPECT_EQ(data_dir(), root_ / ".local" / "share" / "Corvamote");
}

TEST_F(DataDirTest, ARelativeXdgDataHomeIsIgnored) {
  ::setenv("XDG_DATA_HOME", "relative/path", 1);
  ::setenv("HOME", root_.c_str(), 1);
  EXPECT_EQ(data_dir(), root_ / ".local" / "share" / "Corvamote");
}

TEST_F(DataDirTest, IsBuiltAnewOnEveryCall) {
  ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
  auto dir = data_dir();
  fs::remove_all(dir);
  EXPECT_TRUE(fs::is_directory(data_dir()));
}

}  // namespace
}  // namespace corvamote
