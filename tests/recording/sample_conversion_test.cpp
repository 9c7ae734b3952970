/*
 * Checks how raw device bytes become mono float samples and how those are resampled to 16 kHz,
 * comparing exact values with no tolerance. Small builders lay out little-endian input, and two
 * tables of cases pin down each step separately, including what is left in the byte buffer and the
 * position handed to the next block. The last test then feeds one stream of generated blocks
 * through both the two steps and the one-pass conversion. There the two-step result serves as the
 * reference, and samples, energy, position and leftover bytes must agree after each block.
 */
#include "recording/sample_conversion.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace corvamote::recording {
namespace {

// Low byte first: -16384 is 0xC000 and becomes 00 C0. The cast to unsigned before the shift keeps
// sign bits out of the high byte.
std::vector<uint8_t> le16(std::initializer_list<int16_t> values) {
  std::vector<uint8_t> out;
  for (int16_t v : values) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  }
  return out;
}

std::vector<uint8_t> le32(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

// Goes through the bit pattern, not a numeric conversion, so NaN, infinities and the sign of zero
// reach the converter as written.
std::vector<uint8_t> floats(std::initializer_list<float> values) {
  std::vector<uint8_t> out;
  for (float v : values) {
    auto bytes = le32({std::bit_cast<uint32_t>(v)});
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

std::vector<uint8_t> with(std::vector<uint8_t> bytes, std::initializer_list<uint8_t> more) {
  bytes.insert(bytes.end(), more);
  return bytes;
}

// Expected values are doubles because every float widens to double exactly. A case can therefore
// state the precise result, such as 32767 / 32768 = 0.999969482421875.
struct MonoCase {
  const char* name;
  std::vector<uint8_t> bytes;
  platform::DeviceSampleFormat format;
  std::vector<double> expected;
  size_t bytes_left;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of a dump
// of the struct's bytes.
void PrintTo(const MonoCase& c, std::ostream* os) { *os << c.name; }

class ToMonoFloat : public ::testing::TestWithParam<MonoCase> {};

TEST_P(ToMonoFloat, GivesExactlyTheseSamplesAndKeepsAPartialFrame) {
  const auto& c = GetParam();
  // The conversion consumes whole frames from the buffer it is given, so it works on a copy. The
  // original is still needed below to check the leftover tail.
  auto pending = c.bytes;
  std::vector<float> out{9.0f, 9.0f, 9.0f, 9.0f, 9.0f};  // replaced, not appended to
  to_mono_float(pending, c.format, out);
  // Must stop the test on a mismatch, since the loop below indexes both vectors by the same
  // counter.
  ASSERT_EQ(out.size(), c.expected.size());
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(static_cast<double>(out[i]), c.expected[i]) << "sample " << i;
  EXPECT_EQ(pending.size(), c.bytes_left);
  // What stays is the tail of what came in.
  EXPECT_TRUE(std::equal(pending.begin(), pending.end(), c.bytes.end() - static_cast<long>(c.bytes_left)));
}

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Layouts, ToMonoFloat,
    ::testing::Values(
        MonoCase{"stereo16_with_stray_byte", with(le16({16384, -16384, 32767, 32767}), {0x7f}), {2, 48000, 16, false},
                 {0.0, 0.999969482421875}, 1},
        MonoCase{"mono16_extremes", le16({-32768, 32767}), {1, 48000, 16, false}, {-1.0, 0.999969482421875}, 0},
        MonoCase{"mono24_extremes", {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F}, {1, 48000, 24, false},
                 {-1.0, 0.99999988079071044921875}, 0},
        MonoCase{"mono32_int_rounds_up_to_one", le32({0x7FFFFFFFu, 0x80000000u}), {1, 48000, 32, false}, {1.0, -1.0},
                 0},
        MonoCase{"three_channel_float_mean_is_sum_times_single_third", floats({0.1f, 0.2f, 0.3f}),
                 {3, 48000, 32, true}, {0.20000001788139343}, 0},
        MonoCase{"nan_and_infinities_count_as_zero", floats({nan, 0.5f, inf, 0.5f, -inf, 0.5f}), {2, 48000, 32, true},
                 {0.25, 0.25, 0.25}, 0},
        MonoCase{"stereo_float_block_of_five_frames",
                 floats({nan, 0.5f, inf, -0.25f, 0.1f, 0.2f, 0.75f, -0.5f, 1.0f, -inf}), {2, 48000, 32, true},
                 {0.25, -0.125, 0.15000000596046448, 0.125, 0.5}, 0},
        MonoCase{"eight_bit_integers_are_silence", {0x01, 0x80, 0xFF}, {1, 48000, 8, false}, {0.0, 0.0, 0.0}, 0},
        MonoCase{"sixty_four_bit_floats_are_silence_frame_by_frame", with(floats({0.5f, 0.5f, 0.5f, 0.5f}), {1, 2}),
                 {1, 48000, 64, true}, {0.0, 0.0}, 2},
        MonoCase{"zero_channels_reads_as_mono", le16({16384, -8192}), {0, 48000, 16, false}, {0.5, -0.25}, 0},
        MonoCase{"less_than_one_frame_is_left_alone", {0x01, 0x02, 0x03}, {2, 48000, 16, false}, {}, 3},
        MonoCase{"stereo24_partial_frame_stays", {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0, 0x11, 0x22}, {2, 48000, 24, false},
                 {0.0}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Positions are measured in input samples from the start of the block. The value afterwards is
// relative to the start of the following block.
struct ResampleCase {
  const char* name;
  std::vector<float> input;
  uint32_t rate;
  double position_before;
  std::vector<double> expected;
  double position_after;
};

void PrintTo(const ResampleCase& c, std::ostream* os) { *os << c.name; }

class ResampleTo16k : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(ResampleTo16k, GivesExactlyTheseSamplesAndCarriesThePosition) {
  const auto& c = GetParam();
  double position = c.position_before;
  std::vector<float> out{7.0f};
  resample_to_16k(c.input, c.rate, position, out);
  ASSERT_EQ(out.size(), c.expected.size());
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(static_cast<double>(out[i]), c.expected[i]) << "sample " << i;
  // Compared exactly, because an error here would carry over into all later blocks of a stream.
  EXPECT_EQ(position, c.position_after);
}

// Each sample equals its own index, so the output shows directly which input positions were read.
const std::vector<float> zero_to_nine{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// At 48 kHz the step is 3: reading 0, 3, 6, 9 moves the position to 12, and subtracting the 10
// inputs leaves 2, where the next case starts. At 44.1 kHz the step is 2.75625, so the second
// output lies between samples 2 and 3, and 5.5125 - 4 is carried. At 8 kHz the step is 0.5, and
// position 1.5 has no right neighbour, so the last sample is repeated.
INSTANTIATE_TEST_SUITE_P(
    Rates, ResampleTo16k,
    ::testing::Values(ResampleCase{"every_third_at_48k", zero_to_nine, 48000, 0.0, {0, 3, 6, 9}, 2.0},
                      ResampleCase{"next_block_at_48k_starts_at_the_carried_position", zero_to_nine, 48000, 2.0,
                                   {2, 5, 8}, 1.0},
                      ResampleCase{"interpolates_at_44k1", {0, 1, 2, 3}, 44100, 0.0, {0.0, 2.7562501430511475},
                                   1.5125000000000002},
                      ResampleCase{"upsamples_8k_and_repeats_the_last_sample", {0, 1}, 8000, 0.0, {0.0, 0.5, 1.0, 1.0},
                                   0.0},
                      ResampleCase{"empty_block_keeps_the_position", {}, 48000, 1.25, {}, 1.25},
                      ResampleCase{"16k_is_copied", {0.5f, -0.25f}, 16000, 0.75, {0.5, -0.25}, 0.75},
                      ResampleCase{"rate_0_is_copied", {0.125f}, 0, 0.5, {0.125}, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The capture thread's one-pass conversion against the two steps ----

// Device bytes that put every hazard of the arithmetic next to ordinary
// samples: for float layouts NaNs, infinities, values whose sum overflows,
// the smallest subnormals (whose mean rounds to −0), zeros of both signs and
// arbitrary bit patterns; for integer layouts arbitrary bytes.
std::vector<uint8_t> hazardous_bytes(const platform::DeviceSampleFormat& format, size_t bytes, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out;
  // Only 32-bit floats get hand-picked values; 64-bit floats take the arbitrary bytes too.
  if (!(format.is_float && format.container_bits == 32)) {
    for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(random()));
    return out;
  }
  constexpr float max = std::numeric_limits<float>::max();
  constexpr float tiny = std::numeric_limits<float>::denorm_min();
  // Two values of 3e38 are each finite, but their sum exceeds the float maximum. Twice the
  // smallest subnormal can be halved exactly, whereas the smallest one cannot.
  const float specials[] = {nan, inf, -inf, max, -max, 3e38f, -3e38f, tiny, -tiny, 0.0f, -0.0f, 2 * tiny, -2 * tiny};
  std::uniform_real_distribution<float> ordinary(-1.5f, 1.5f);
  while (out.size() + 4 <= bytes) {
    const uint32_t pick = random() % 16;
    // Of 16 equally likely picks, 0 to 12 choose a special value, 13 an arbitrary bit pattern, and
    // 14 and 15 an ordinary sample.
    const float v = pick < std::size(specials) ? specials[pick] : pick == 13 ? std::bit_cast<float>(uint32_t(random()))
                                                                           : ordinary(random);
    auto four = le32({std::bit_cast<uint32_t>(v)});
    out.insert(out.end(), four.begin(), four.end());
  }
  while (out.size() < bytes) out.push_back(0x5A);
  return out;
}

// Comparing bits tells −0 from +0 and lets identical NaNs match, neither of which float equality
// does.
std::vector<uint32_t> bits_of(std::span<const float> values) {
  std::vector<uint32_t> bits;
  for (float v : values) bits.push_back(std::bit_cast<uint32_t>(v));
  return bits;
}

TEST(ConvertTo16k, GivesTheBitsOfTheTwoStepsForEveryLayoutRateAndPosition) {
  const platform::DeviceSampleFormat layouts[] = {
      {1, 0, 32, true},  {2, 0, 32, true},  {3, 0, 32, true},  {6, 0, 32, true},  {1, 0, 16, false},
      {2, 0, 16, false}, {5, 0, 16, false}, {1, 0, 24, false}, {6, 0, 24, false}, {2, 0, 32, false},
      {0, 0, 32, false}, {1, 0, 8, false},  {2, 0, 64, true}};
  // 0 and 16000 need no resampling. 32000, 48000, 96000 and 192000 give whole steps of 2, 3, 6 and
  // 12, while the rest give fractional ones, with 47999 and 48001 just either side of 3.
  const uint32_t rates[] = {0, 16000, 48000, 96000, 32000, 192000, 44100, 22050, 11025, 8000, 47999, 48001};
  // Includes fractional starts, one just below 3, and starts that lie beyond the end of the
  // shortest blocks.
  const double starts[] = {0.0, 1.0, 2.0, 5.0, 0.25, 2.9999999999999996};
  // Block sizes in frames, then a stray byte or two: the packets of a stream.
  const size_t block_frames[] = {0, 1, 2, 3, 7, 480, 441, 1};
  size_t blocks_checked = 0;
  // Advances with every block and never resets, so the data keeps changing. Its remainder by 3
  // also sets the number of stray bytes, from 0 to 2.
  uint32_t seed = 1;
  for (platform::DeviceSampleFormat layout : layouts) {
    // Zero channels counts as one, matching the mono reading in the table above; otherwise the
    // frame size would be 0.
    const size_t frame_bytes = size_t{layout.channels == 0 ? 1u : layout.channels} * (layout.container_bits / 8u);
    for (uint32_t rate : rates) {
      layout.sample_rate = rate;
      for (double start : starts) {
        // Position and pending bytes live across all blocks of one start, separately for each
        // path. Stray bytes thus pile up and can complete an extra frame: for 16-bit mono, 1
        // leftover byte plus a 2-byte frame and 2 strays makes two frames with 1 byte over.
        double rule_position = start, fast_position = start;
        std::vector<uint8_t> rule_pending, fast_pending;
        std::vector<float> mono, rule_block, fast_block;
        for (size_t frames : block_frames) {
          const auto bytes = hazardous_bytes(layout, frames * frame_bytes + seed % 3, seed);
          ++seed;
          rule_pending.insert(rule_pending.end(), bytes.begin(), bytes.end());
          fast_pending.insert(fast_pending.end(), bytes.begin(), bytes.end());

          to_mono_float(rule_pending, layout, mono);
          if (needs_resampling(rate))
            resample_to_16k(mono, rate, rule_position, rule_block);
          else
            rule_block = mono;
          // Float addition depends on order, so the reference sums from first to last in single
          // precision.
          float rule_sum = 0.0f;
          for (float x : rule_block) rule_sum += x * x;
          const ConvertedBlock fast = convert_to_16k(fast_pending, layout, fast_position, fast_block);

          const auto where = ::testing::Message() << "layout " << layout.channels << "x" << layout.container_bits
                                                  << (layout.is_float ? "f" : "i") << " at " << rate << " Hz from "
                                                  << start << ", block " << blocks_checked;
          ASSERT_EQ(fast.frames, mono.size()) << where;
          // The output buffer may be longer than the valid part, so only the first samples are
          // compared. This check keeps the span below inside the buffer.
          ASSERT_LE(fast.samples, fast_block.size()) << where;
          ASSERT_EQ(bits_of({fast_block.data(), fast.samples}), bits_of(rule_block)) << where;
          ASSERT_EQ(std::bit_cast<uint32_t>(fast.sum_of_squares), std::bit_cast<uint32_t>(rule_sum)) << where;
          ASSERT_EQ(fast_position, rule_position) << where;
          ASSERT_EQ(fast_pending, rule_pending) << where;
          ++blocks_checked;
        }
      }
    }
  }
  // 13 layouts, 12 rates, 6 starts and 8 block sizes make 7488 blocks, which shows that no loop
  // was skipped.
  EXPECT_EQ(blocks_checked, std::size(layouts) * std::size(rates) * std::size(starts) * std::size(block_frames));
}

}  // namespace
}  // namespace corvamote::recording
