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

// tanh on [0, table_end) as cubic Hermite pieces of width 1/32. Their error
// (below 1e-8) plus that of the library's tanhf (a few units in the last
// place) and of the product's rounding stays far inside `margin` (in output
// units), so a result whose neighbourhood holds no integer step is exact.
constexpr int pieces_per_unit = 32;
constexpr double table_end = 9.0;
constexpr int piece_count = static_cast<int>(table_end * pieces_per_unit);
constexpr double margin = 0.015;

struct Piece {
  double c0, c1, c2, c3;  // value = c0 + u (c1 + u (c2 + u c3)), u in [0, 1)
};

std::array<Piece, piece_count> build_table() {
  std::array<Piece, piece_count> table{};
  const double h = 1.0 / pieces_per_unit;
  for (int i = 0; i < piece_count; ++i) {
    const double f0 = std::tanh(i * h), f1 = std::tanh((i + 1) * h);
    const double d0 = (1.0 - f0 * f0) * h, d1 = (1.0 - f1 * f1) * h;
    table[static_cast<size_t>(i)] = {f0, d0, 3.0 * (f1 - f0) - 2.0 * d0 - d1, 2.0 * (f0 - f1) + d0 + d1};
  }
  return table;
}

const std::array<Piece, piece_count> tanh_table = build_table();

}  // namespace

int16_t mix_sample_reference(float system, float mic) { return sample_from_sum(system + mic); }

int16_t mix_sample(float system, float mic) {
  const float sum = system + mic;
  const double a = std::fabs(static_cast<double>(sum));
  if (!(a < table_end)) return sample_from_sum(sum);  // loud, or not a number
  const double scaled = a * pieces_per_unit;
  const int index = static_cast<int>(scaled);
  const double u = scaled - index;
  const Piece& p = tanh_table[static_cast<size_t>(index)];
  const double y = (p.c0 + u * (p.c1 + u * (p.c2 + u * p.c3))) * 32767.0;
  const double low = std::floor(y - margin);
  if (low == std::floor(y + margin)) {
    const auto magnitude = static_cast<int16_t>(low);
    return sum < 0.0f ? static_cast<int16_t>(-magnitude) : magnitude;
  }
  if (y + margin < 1.0) return 0;  // |result| below 1 either way
  return sample_from_sum(sum);
}

}  // namespace corvamote::audio
