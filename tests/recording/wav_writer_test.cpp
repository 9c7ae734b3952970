#include "recording/wav_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

#include "support/small_filesystem.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace corvamote::recording {
namespace {

using testing::read_wav;
using testing::TempDir;

std::vector<int16_t> counting(size_t count, int16_t from = 0) {
  std::vector<int16_t> samples(count);
  std::iota(samples.begin(), samples.end(), from);
  return samples;
}

TEST(WavWriter, WritesAMono16kPcmHeaderWhoseSizesFollowTheUpdates) {
  TempDir dir;
  const auto path = dir.path() / "a.wav";
  auto writer = WavWriter::create(path);
  ASSERT_TRUE(writer);

  auto wav = read_wav(path);
  ASSERT_TRUE(wav && wav->has_pcm_header());
  EXPECT_EQ(wav->riff_size(), 0u);
  EXPECT_EQ(wav->header_data_bytes(), 0u);

  (*writer)->append(counting(1000, -500));
  ASSERT_TRUE((*writer)->update_header().ok());
  wav = read_wav(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->header_data_bytes(), 2000u);
  EXPECT_EQ(wav->riff_size(), 2036u);
  EXPECT_EQ(wav->samples(), counting(1000, -500));

  (*writer)->append(counting(20000));  // more than the write buffer holds
  ASSERT_TRUE((*writer)->finish().ok());
  wav = read_wav(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->bytes.size(), 44u + 42000u);
  EXPECT_EQ(wav->header_data_bytes(), 42000u);
  EXPECT_EQ(wav->riff_size(), 42036u);
  auto expected = counting(1000, -500);
  auto more = counting(20000);
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(wav->samples(), expected);
}

TEST(WavWriter, TruncatesAnExistingFile) {
  TempDir dir;
  const auto path = dir.path() / "a.wav";
  { std::ofstream(path) << std::string(5000, 'x'); }
  auto writer = WavWriter::create(path);
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->finish().ok());
  EXPECT_EQ(std::filesystem::file_size(path), 44u);
}

TEST(WavWriter, AFileThatCannotBeCreatedGivesTheSystemsText) {
  TempDir dir;
  auto writer = WavWriter::create(dir.path() / "no-such-folder" / "a.wav");
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error(), "No such file or directory");
}

TEST(WavWriter, AFullDiskIsReportedAndTheFileKeepsAHeaderThatMatchesIt) {
  TempDir dir;
  const auto small = dir.path() / "small";
  testing::SmallFilesystem filesystem(small, 32 * 1024);
  if (!filesystem.failure().empty())
    GTEST_SKIP() << "cannot make a small file system here: " << filesystem.failure();
  const auto path = small / "full.wav";
  auto writer = WavWriter::create(path);
  ASSERT_TRUE(writer);
  // 2.5 s of passes with header updates, far more than 32 KiB.
  const auto all = counting(40000);
  for (size_t at = 0; at < all.size(); at += 320) {
    (*writer)->append(std::span(all).subspan(at, 320));
    if (at % 32000 == 0) (void)(*writer)->update_header();
  }
  auto finished = (*writer)->finish();
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error(), "the disk is full (No space left on device)");

  auto wav = read_wav(path);
  ASSERT_TRUE(wav && wav->has_pcm_header());
  EXPECT_GT(wav->samples_present(), 4000u);
  EXPECT_LT(wav->samples_present(), 16384u);
  EXPECT_EQ(wav->data_bytes_present() % 2, 0u);
  EXPECT_EQ(wav->header_data_bytes(), wav->data_bytes_present());
  EXPECT_EQ(wav->riff_size(), wav->bytes.size() - 8);
  EXPECT_EQ(wav->samples(), std::vector<int16_t>(all.begin(), all.begin() + static_cast<long>(wav->samples_present())));
}

}  // namespace
}  // namespace corvamote::recording