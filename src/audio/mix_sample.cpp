#include "audio/mix_sample.h"

#include <array>
#include <cmath>

namespace corvamote::audio {

namespace {

int16_t sample_from_sum(float sum) {
  float v = std::tanh(sum) * 32767.0f;
  if (std::isnan(v)) return 0;
  if (v > 32767.0f) v = 32767.0f;
  if (v < -32768.0f) v = -32768.0f;
  return static_cast<int16_t>(v);  // drops the fraction
}

// 32767 × tanh on [0, table_end) as cubic Hermite pieces of width 1/32. In
// output units their error is below 0.0004, the library's tanhf is off by at
// most 2 units in the last place (0.004) and the product's rounding by 0.001,
// all well inside `margin`: a result with no integer step within the margin
// is exact, and only the others (about 2 in 100) need the rule itself.
constexpr int pieces_per_unit = 32;
constexpr double table_end = 9.0;
constexpr int piece_count = static_cast<int>(table_end * pieces_per_unit);
constexpr double margin = 0.01;

struct Piece {
  double c0, c1, c2, c3;  // value = c0 + u (c1 + u (c2 + u c3)), u in [0, 1)
};

std::array<Piece, piece_count> build_table() {
  std::array<Piece, piece_count> table{};
  const double h = 1.0 / pieces_per_unit;
  for (int i = 0; i < piece_count; ++i) {
    const double t0 = std::tanh(i * h), t1 = std::tanh((i + 1) * h);
    const double f0 = 32767.0 * t0, f1 = 32767.0 * t1;
    const double d0 = 32767.0 * (1.0 - t0 * t0) * h, d1 = 32767.0 * (1.0 - t1 * t1) * h;
    table[static_cast<size_t>(i)] = {f0, d0, 3.0 * (f1 - f0) - 2.0 * d0 - d1, 2.0 * (f0 - f1) + d0 + d1};
  }
  return table;
}

const std::array<Piece, piece_count> tanh_table = build_table();

}  // namespace

namespace {

inline int16_t mix_fast(float system, float mic) {
  const float sum = system + mic;
  const float a = std::fabs(sum);
  if (!(a < static_cast<float>(table_end))) return sample_from_sum(sum);  // loud, or not a number
  const double scaled = static_cast<double>(a) * pieces_per_unit;
  const int index = static_cast<int>(scaled);
  const double u = scaled - index;
  const Piece& p = tanh_table[static_cast<size_t>(index)];
  const double y = p.c0 + u * (p.c1 + u * (p.c2 + u * p.c3));
  // Truncation toward zero: below one step both ends give 0, as the rule does.
  const int low = static_cast<int>(y - margin);
  if (low != static_cast<int>(y + margin)) return sample_from_sum(sum);  // too close to a step to tell
  return static_cast<int16_t>(sum < 0.0f ? -low : low);
}

}  // namespace

int16_t mix_sample_reference(float system, float mic) { return sample_from_sum(system + mic); }

int16_t mix_sample(float system, float mic) { return mix_fast(system, mic); }

void mix_samples(const float* system, const float* mic, size_t count, int16_t* out) {
  for (size_t i = 0; i < count; ++i) out[i] = mix_fast(system[i], mic[i]);
}

}  // namespace corvamote::audio
