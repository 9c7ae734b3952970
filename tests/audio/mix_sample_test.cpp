#include "audio/mix_sample.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace corvamote::audio {
namespace {

struct MixCase {
  float system;
  float mic;
  int16_t expected;
};

class MixSample : public ::testing::TestWithParam<MixCase> {};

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
                                           MixCase{std::numeric_limits<float>::quiet_NaN(), 0.5f, 0}));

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

}  // namespace
}  // namespace corvamote::audio
