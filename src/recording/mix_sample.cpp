#include "recording/mix_sample.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace corvamote::recording {

namespace {

using v4f = float __attribute__((vector_size(16)));
using v4i = int32_t __attribute__((vector_size(16)));
using v2u = uint64_t __attribute__((vector_size(16)));

// Lanes of a and b (4 to 7 for b's), in the order given.
template <int L0, int L1, int L2, int L3>
inline v4f pick(v4f a, v4f b) {
#if defined(__clang__)
  return __builtin_shufflevector(a, b, L0, L1, L2, L3);
#else
  return __builtin_shuffle(a, b, v4i{L0, L1, L2, L3});
#endif
}

int16_t sample_from_sum(float sum) {
  float v = std::tanh(sum) * 32767.0f;
  if (std::isnan(v)) return 0;
  if (v > 32767.0f) v = 32767.0f;
  if (v < -32768.0f) v = -32768.0f;
  return static_cast<int16_t>(v);  // drops the fraction
}

// The rule by counting. For a sum of size x ≥ 0 it only rises with x (as the
// library's tanhf does; the tests check every float), so its value is the
// number of thresholds at or below x, threshold k being the least float at
// which the rule gives k. An interpolated 32767 × tanh counts them to within
// one (its error is below 0.2, the library's tanhf adds less than 0.01), and
// the two thresholds around that count settle it. The rule is odd (tanhf is,
// and so is dropping the fraction), so a negative sum gives the negated count.
class CountingMix {
 public:
  CountingMix() {
    for (int i = 0; i < grid_points; ++i) {
      const double at = static_cast<double>(i) / grid_per_unit;
      const auto base = static_cast<float>(32767.0 * std::tanh(at));
      const auto next = static_cast<float>(32767.0 * std::tanh(at + 1.0 / grid_per_unit));
      grid_[i] = {base, next - base};
    }
    threshold_[0] = 0.0f;
    uint32_t below = 0;  // a float (as bits) at which the rule gives less than k
    for (int k = 1; k <= 32767; ++k) {
      const uint32_t reaching = least_reaching(k, below);
      threshold_[k] = std::bit_cast<float>(reaching);
      below = reaching - 1;
    }
    threshold_[32768] = std::numeric_limits<float>::infinity();
  }

  int16_t operator()(float sum) const {
    const float x = std::fabs(sum);
    if (!(x < grid_end)) return sample_from_sum(sum);  // loud, or not a number
    const float scaled = x * grid_per_unit;  // exact
    const int piece = static_cast<int>(scaled);
    const Piece& p = grid_[piece];
    const int estimate = static_cast<int>(p.base + p.slope * (scaled - static_cast<float>(piece)));
    const int count = estimate + (x >= threshold_[estimate + 1]) - (x < threshold_[estimate]);
    return static_cast<int16_t>(sum < 0.0f ? -count : count);
  }

  // Four at a time, each lane as above; false (nothing written) when a sum is
  // loud or not a number.
  bool four(const float* system, const float* mic, int16_t* out) const {
    v4f a, b;
    std::memcpy(&a, system, sizeof a);
    std::memcpy(&b, mic, sizeof b);
    const v4f sum = a + b;
    const v4f x = reinterpret_cast<v4f>(reinterpret_cast<v4i>(sum) & 0x7FFFFFFF);
    const v2u quiet = reinterpret_cast<v2u>(x < grid_end);
    if ((quiet[0] & quiet[1]) != ~uint64_t{0}) return false;
    const v4f scaled = x * static_cast<float>(grid_per_unit);
    const v4i piece = __builtin_convertvector(scaled, v4i);
    v4f base, slope;
    pairs_at(&grid_[0].base, piece * 2, base, slope);
    const v4i estimate = __builtin_convertvector(base + slope * (scaled - __builtin_convertvector(piece, v4f)), v4i);
    v4f at, above;
    pairs_at(threshold_, estimate, at, above);
    // Comparisons give −1 for true.
    const v4i count = estimate - (x >= above) + (x < at);
    const v4i negative = sum < 0.0f;
    const v4i result = (count ^ negative) - negative;
    for (int k = 0; k < 4; ++k) out[k] = static_cast<int16_t>(result[k]);
    return true;
  }

 private:
  static constexpr int grid_per_unit = 128;
  // Past the last threshold (about 9.011).
  static constexpr float grid_end = 9.25f;
  static constexpr int grid_points = static_cast<int>(grid_end * grid_per_unit);

  // The rule on non-negative floats given as their bits, which order them.
  static int rule_at(uint32_t bits) { return sample_from_sum(std::bit_cast<float>(bits)); }

  // The least float (as bits) at which the rule gives k or more, searched
  // above `below`, where it gives less: from where tanh reaches k / 32767,
  // widened until it brackets the step, then halved.
  static uint32_t least_reaching(int k, uint32_t below) {
    const double guess = k < 32767 ? std::atanh(k / 32767.0) : static_cast<double>(grid_end);
    uint32_t hi = std::max(std::bit_cast<uint32_t>(static_cast<float>(guess)), below + 1);
    for (uint32_t widen = 1; rule_at(hi) < k; widen *= 2) {
      below = hi;
      hi += widen;
    }
    uint32_t lo = below;
    for (uint32_t widen = 1; hi - lo > widen; widen *= 2) {
      if (rule_at(hi - widen) < k) {
        lo = hi - widen;
        break;
      }
      hi -= widen;
    }
    while (hi - lo > 1) {
      const uint32_t mid = lo + (hi - lo) / 2;
      (rule_at(mid) >= k ? hi : lo) = mid;
    }
    return hi;
  }

  // Lane k of `first` is table[index[k]], of `second` table[index[k] + 1].
  static void pairs_at(const float* table, v4i index, v4f& first, v4f& second) {
    uint32_t at[4];
    std::memcpy(at, &index, sizeof at);
    uint64_t pair[4];
    for (int k = 0; k < 4; ++k) std::memcpy(&pair[k], table + at[k], sizeof pair[k]);
    const v2u low = {pair[0], pair[1]}, high = {pair[2], pair[3]};
    first = pick<0, 2, 4, 6>(reinterpret_cast<v4f>(low), reinterpret_cast<v4f>(high));
    second = pick<1, 3, 5, 7>(reinterpret_cast<v4f>(low), reinterpret_cast<v4f>(high));
  }

  struct Piece {
    float base, slope;  // 32767 × tanh over one step of the grid
  };
  Piece grid_[grid_points];
  // [k]: the least x ≥ 0 at which the rule gives k; none past 32767.
  float threshold_[32769];
};

const CountingMix& counting_mix() {
  static const CountingMix mix;
  return mix;
}

}  // namespace

int16_t mix_sample_reference(float system, float mic) { return sample_from_sum(system + mic); }

int16_t mix_sample(float system, float mic) { return counting_mix()(system + mic); }

void mix_samples(const float* system, const float* mic, size_t count, int16_t* out) {
  const CountingMix& mix = counting_mix();
  size_t i = 0;
  for (; i + 4 <= count; i += 4)
    if (!mix.four(system + i, mic + i, out + i))
      for (size_t k = i; k < i + 4; ++k) out[k] = mix(system[k] + mic[k]);
  for (; i < count; ++i) out[i] = mix(system[i] + mic[i]);
}

}  // namespace corvamote::recording