#include "recording/mix_sample.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/case_name.h"

namespace corvamote::recording {
namespace {

struct MixCase {
  float system;
  float mic;
  int16_t expected;
};

class MixSample : public ::testing::TestWithParam<MixCase> {};

// "0_5", "minus_1", "1e_05", "inf", "nan".
std::string value_name(float value) {
  if (std::isnan(value)) return "nan";
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(std::fabs(value)));
  return (std::signbit(value) ? "minus_" : "") + testing::case_name(text);
}

TEST_P(MixSample, SumsThroughTanhAndDropsTheFraction) {
  const auto& c = GetParam();
  EXPECT_EQ(mix_sample(c.system, c.mic), c.expected);
  EXPECT_EQ(mix_sample_reference(c.system, c.mic), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Values, MixSample,
                         ::testing::Values(MixCase{0.5f, 0.0f, 15142}, MixCase{0.0f, 0.5f, 15142},
                                           MixCase{1.0f, 1.0f, 31588}, MixCase{-1.0f, -1.0f, -31588},
                                           MixCase{1.0f, 0.0f, 24955}, MixCase{-1.0f, 0.0f, -24955},
                                           MixCase{0.0f, 0.0f, 0}, MixCase{1.0f, -1.0f, 0},
                                           MixCase{1e-5f, 0.0f, 0},  // below one step
                                           MixCase{50.0f, 50.0f, 32767}, MixCase{-50.0f, 0.0f, -32767},
                                           MixCase{std::numeric_limits<float>::infinity(), 0.0f, 32767},
                                           MixCase{std::numeric_limits<float>::quiet_NaN(), 0.5f, 0}),
                         [](const auto& info) {
                           return "system_" + value_name(info.param.system) + "_mic_" + value_name(info.param.mic);
                         });

// The fast path must agree with the rule everywhere: near every step of the
// result (where it hands over to the rule), and on sums spread over the range
// that audio reaches.
TEST(MixSample, AgreesWithTheRuleOnMillionsOfSums) {
  size_t checked = 0;
  // Every float from 0 up to 2.5 in strides of 64 units in the last place...
  for (uint32_t bits = 0; bits <= std::bit_cast<uint32_t>(2.5f); bits += 64) {
    const float x = std::bit_cast<float>(bits);
    ASSERT_EQ(mix_sample(x, 0.0f), mix_sample_reference(x, 0.0f)) << x;
    ASSERT_EQ(mix_sample(-x, 0.0f), mix_sample_reference(-x, 0.0f)) << -x;
    checked += 2;
  }
  // ...and random pairs of samples, up to loud ones.
  std::mt19937 random(20240501);
  std::uniform_real_distribution<float> sample(-4.5f, 4.5f);
  for (int i = 0; i < 2'000'000; ++i) {
    const float s = sample(random), m = sample(random);
    ASSERT_EQ(mix_sample(s, m), mix_sample_reference(s, m)) << s << " + " << m;
    ++checked;
  }
  EXPECT_GT(checked, 30'000'000u);
}

// Every float sum from 2^-16 to beyond the last step of the result, both
// signs, mixed in blocks as the mixer does and one at a time: the fast mix and
// the rule agree on all of them. Below 2^-16 both give 0 (tanh x < x, and
// 32767 × 2^-16 is below one half even with the library's error); a stride
// through those sums checks that too.
TEST(MixSample, AgreesWithTheRuleOnEverySumThatCanGiveMoreThanZero) {
  const uint32_t first = std::bit_cast<uint32_t>(0x1p-16f), end = std::bit_cast<uint32_t>(9.5f);
  constexpr unsigned threads = 4;
  constexpr size_t block = 4096;
  std::atomic<uint64_t> checked{0};
  std::vector<std::optional<std::string>> first_mismatch(threads);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      const uint32_t from = first + static_cast<uint32_t>(uint64_t{end - first} * t / threads);
      const uint32_t to = first + static_cast<uint32_t>(uint64_t{end - first} * (t + 1) / threads);
      std::vector<float> sums(block), silence(block, 0.0f);
      std::vector<int16_t> mixed(block);
      uint64_t count = 0;
      for (uint32_t bits = from; bits < to && !first_mismatch[t];) {
        size_t n = 0;
        for (; n + 1 < block && bits < to; ++bits) {
          sums[n++] = std::bit_cast<float>(bits);
          sums[n++] = -std::bit_cast<float>(bits);
        }
        mix_samples(sums.data(), silence.data(), n, mixed.data());
        for (size_t i = 0; i < n; ++i) {
          const int16_t rule = mix_sample_reference(sums[i], 0.0f), alone = mix_sample(sums[i], 0.0f);
          if ((mixed[i] != rule || alone != rule) && !first_mismatch[t])
            first_mismatch[t] = (std::ostringstream() << "at " << std::setprecision(9) << sums[i] << ": " << mixed[i]
                                                      << " in a block, " << alone << " alone, " << rule << " by the rule")
                                    .str();
        }
        count += n;
      }
      checked += count;
    });
  for (auto& w : workers) w.join();
  for (const auto& mismatch : first_mismatch)
    if (mismatch) ADD_FAILURE() << *mismatch;
  EXPECT_EQ(checked.load(), 2 * uint64_t{end - first});

  for (uint32_t bits = 0; bits < first; bits += 257) {
    const float x = std::bit_cast<float>(bits);
    ASSERT_EQ(mix_sample(x, 0.0f), 0) << x;
    ASSERT_EQ(mix_sample(-x, 0.0f), 0) << -x;
    ASSERT_EQ(mix_sample_reference(x, 0.0f), 0) << x;
  }
}

}  // namespace
}  // namespace corvamote::recording