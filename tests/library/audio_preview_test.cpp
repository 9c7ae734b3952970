/*
 * Checks which paths give back an audio file as a base64 data URL and which are refused, and with
 * what text. The fixture makes a temporary data home for each test, and SetUp creates its
 * recordings folder before the test writes into it. Most tests call the reading function directly;
 * the last goes through the command harness, where the same URL arrives as a JSON string.
 */
#include "library/audio_preview.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/command_harness.h"
#include "core/base64.h"
#include "core/recordings_dir.h"
#include "support/temp_data_home.h"
#include "support/wav_fixtures.h"

namespace corvamote::library {
namespace {

namespace fs = std::filesystem;

constexpr const char* not_found = "Local audio file not found.";
constexpr const char* too_large = "Audio preview is limited to files under 25 MB.";

class AudioPreviewTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir); }
  static void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  testing::TempDataHome home;
  // Initialised from home, so it must stay declared after it: members are built in declaration
  // order.
  fs::path dir = home.recordings();
};

TEST_F(AudioPreviewTest, GivesTheWholeFileAsAStandardBase64DataUrl) {
  write(dir / "abc.wav", "abc");
  EXPECT_EQ(read_audio_preview_data_url((dir / "abc.wav").string()).value(), "data:audio/wav;base64,YWJj");
  write(dir / "empty.wav", "");
  EXPECT_EQ(read_audio_preview_data_url((dir / "empty.wav").string()).value(), "data:audio/wav;base64,");
  // The explicit length keeps the final zero byte, which a plain C string would lose. FB FF BF
  // splits into the values 62 63 62 63, written +/+/ in the standard alphabet, and the lone 00
  // becomes AA== with padding.
  write(dir / "bytes.wav", std::string("\xFB\xFF\xBF\x00", 4));
  EXPECT_EQ(read_audio_preview_data_url((dir / "bytes.wav").string()).value(), "data:audio/wav;base64,+/+/AA==");
}

TEST_F(AudioPreviewTest, TheLimitIsExactly25MiB) {
  testing::write_plain(dir / "limit.wav", 26'214'400, 'a');
  auto url = read_audio_preview_data_url((dir / "limit.wav").string());
  ASSERT_TRUE(url.ok()) << url.error();
  // 26,214,400 is 3 * 8,738,133 + 1, so the integer division counts the full groups of four
  // characters and the last 4 is the padded group for the one byte left over.
  EXPECT_EQ(url->size(), std::string("data:audio/wav;base64,").size() + 26'214'400 / 3 * 4 + 4);

  testing::write_plain(dir / "over.wav", 26'214'401, 'a');
  auto over = read_audio_preview_data_url((dir / "over.wav").string());
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), too_large);
}

TEST_F(AudioPreviewTest, OnlyRegularFilesDirectlyInTheRecordingsFolder) {
  write(dir / "inside.wav", "x");
  write(home.root() / "outside.wav", "secret");
  fs::create_directories(dir / "sub");
  write(dir / "sub" / "nested.wav", "x");
  fs::create_symlink(home.root() / "outside.wav", dir / "link-out.wav");
  fs::create_symlink(dir / "inside.wav", dir / "link-in.wav");
  fs::create_directory(dir / "folder.wav");

  for (const fs::path& path : {home.root() / "outside.wav", dir / ".." / ".." / ".." / "outside.wav",
                               dir / "sub" / "nested.wav", dir / "link-out.wav", dir / "folder.wav",
                               dir / "missing.wav", fs::path(dir), fs::path(""), fs::path("/etc/passwd")}) {
    auto url = read_audio_preview_data_url(path.string());
    ASSERT_FALSE(url.ok()) << path;
    // One text covers a wrong place, a folder, a missing file and an empty path, so the caller
    // cannot tell from it which rule refused the path.
    EXPECT_EQ(url.error(), not_found) << path;
  }
  // A path that wanders out and back in, or a link that stays inside, is fine.
  EXPECT_TRUE(read_audio_preview_data_url((dir / "sub" / ".." / "inside.wav").string()).ok());
  EXPECT_TRUE(read_audio_preview_data_url((dir / "link-in.wav").string()).ok());
}

TEST_F(AudioPreviewTest, AnUnreadableFileGivesTheSystemsText) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  write(dir / "locked.wav", "x");
  fs::permissions(dir / "locked.wav", fs::perms::none);
  auto url = read_audio_preview_data_url((dir / "locked.wav").string());
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error(), "Permission denied");
}

TEST_F(AudioPreviewTest, TheCommandRepliesWithTheUrlAsAJsonText) {
  write(dir / "abc.wav", "abc");
  testing::CommandHarness h;
  auto reply = h.call("read_audio_preview_data_url", R"({"filePath":")" + (dir / "abc.wav").string() + R"("})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, R"("data:audio/wav;base64,YWJj")");
  auto refused = h.call("read_audio_preview_data_url", R"({"filePath":"/etc/passwd"})");
  EXPECT_FALSE(refused.ok);
  // A refusal's body is the bare text, without the JSON quotes that a successful reply has.
  EXPECT_EQ(refused.body, not_found);
}

}  // namespace
}  // namespace corvamote::library
