#include "core/file_read.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.h"

namespace corvamote {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(ReadWholeFile, GivesEveryByteOfTheFile) {
  testing::TempDir dir;
  std::string large;
  for (int n = 0; n < 200'000; ++n) large += static_cast<char>(n * 7 % 256);  // several reads' worth
  for (const std::string& bytes : {std::string(), std::string("a\0\xFF\n", 4), large}) {
    write(dir.path() / "f", bytes);
    auto read = read_whole_file(dir.path() / "f");
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, bytes);
  }
}

TEST(ReadWholeFile, AFileThatIsNotThereIsNoneAndNoError) {
  testing::TempDir dir;
  write(dir.path() / "plain", "x");
  for (const fs::path& path : {dir.path() / "missing", dir.path() / "plain" / "below"}) {
    auto read = read_whole_file(path);
    ASSERT_TRUE(read.ok()) << path << ": " << read.error();
    EXPECT_FALSE(read->has_value()) << path;
  }
}

TEST(ReadWholeFile, AFolderIsAnErrorThatSaysWhy) {
  testing::TempDir dir;
  fs::create_directory(dir.path() / "folder");
  auto folder = read_whole_file(dir.path() / "folder");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "cannot read " + (dir.path() / "folder").string() + ": Is a directory");
}

TEST(ReadWholeFile, AFileWithoutReadPermissionIsAnErrorThatSaysWhy) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  testing::TempDir dir;
  write(dir.path() / "locked", "x");
  fs::permissions(dir.path() / "locked", fs::perms::none);
  auto locked = read_whole_file(dir.path() / "locked");
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), "cannot open " + (dir.path() / "locked").string() + ": Permission denied");
}

}  // namespace
}  // namespace corvamote
