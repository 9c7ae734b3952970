#include "audio/sample_conversion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace corvamote::audio {

namespace {

inline uint32_t load_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // little-endian host
}

struct Float32 {
  static constexpr unsigned bytes = 4;
  static float read(const uint8_t* p) {
    uint32_t bits = load_u32(p);
    // An infinity or a NaN counts as silence.
    return (bits & 0x7F800000u) == 0x7F800000u ? 0.0f : std::bit_cast<float>(bits);
  }
};

struct Int16 {
  static constexpr unsigned bytes = 2;
  static float read(const uint8_t* p) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return static_cast<float>(v) * 0x1p-15f;
  }
};

struct Int24 {
  static constexpr unsigned bytes = 3;
  static float read(const uint8_t* p) {
    uint32_t raw = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    int32_t v = static_cast<int32_t>(raw << 8) >> 8;
    return static_cast<float>(v) * 0x1p-23f;
  }
};

struct Int32 {
  static constexpr unsigned bytes = 4;
  static float read(const uint8_t* p) {
    return static_cast<float>(static_cast<int32_t>(load_u32(p))) * 0x1p-31f;
  }
};

// Channels summed in frame order from 0, then scaled by 1/channels as a
// multiplication (not a division), all in single precision.
template <class Sample, unsigned FixedChannels>
void mix_down(const uint8_t* p, size_t frames, unsigned channels, float scale, float* out) {
  const unsigned c = FixedChannels ? FixedChannels : channels;
  for (size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (unsigned ch = 0; ch < c; ++ch) {
      sum += Sample::read(p);
      p += Sample::bytes;
    }
    out[f] = sum * scale;
  }
}

template <class Sample>
void mix_down_any(const uint8_t* p, size_t frames, unsigned channels, float scale, float* out) {
  switch (channels) {
    case 1: return mix_down<Sample, 1>(p, frames, channels, scale, out);
    case 2: return mix_down<Sample, 2>(p, frames, channels, scale, out);
    default: return mix_down<Sample, 0>(p, frames, channels, scale, out);
  }
}

// The usual layout, 32-bit float stereo, four frames at a time. Each lane
// does exactly what mix_down does for one frame, so the values are the same.
using v4f = float __attribute__((vector_size(16)));
using v4u = uint32_t __attribute__((vector_size(16)));
using v4i = int32_t __attribute__((vector_size(16)));

inline v4f load_finite(const uint8_t* p) {
  v4u bits;
  std::memcpy(&bits, p, sizeof bits);
  const v4u exponent = bits & 0x7F800000u;
  bits &= reinterpret_cast<v4u>(exponent != 0x7F800000u);  // infinities and NaNs become 0
  v4f values;
  std::memcpy(&values, &bits, sizeof values);
  return values;
}

void mix_down_float_stereo(const uint8_t* p, size_t frames, float scale, float* out) {
  const size_t whole = frames / 4 * 4;
  const v4f zero = {0.0f, 0.0f, 0.0f, 0.0f};
  for (size_t f = 0; f < whole; f += 4, p += 32) {
    const v4f a = load_finite(p), b = load_finite(p + 16);  // L0 R0 L1 R1, L2 R2 L3 R3
#if defined(__clang__)
    const v4f left = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    const v4f right = __builtin_shufflevector(a, b, 1, 3, 5, 7);
#else
    const v4f left = __builtin_shuffle(a, b, v4i{0, 2, 4, 6});
    const v4f right = __builtin_shuffle(a, b, v4i{1, 3, 5, 7});
#endif
    const v4f mono = ((zero + left) + right) * scale;
    std::memcpy(out + f, &mono, sizeof mono);
  }
  mix_down<Float32, 2>(p, frames - whole, 2, scale, out + whole);
}

}  // namespace

void to_mono_float(std::vector<uint8_t>& pending, const DeviceSampleFormat& format, std::vector<float>& out) {
  const unsigned channels = format.channels == 0 ? 1u : format.channels;
  const unsigned sample_bytes = format.container_bits < 8 ? 1u : format.container_bits / 8u;
  const size_t frame_bytes = size_t{channels} * sample_bytes;
  const size_t frames = pending.size() / frame_bytes;
  out.resize(frames);
  if (frames == 0) return;

  const float scale = 1.0f / static_cast<float>(channels);
  const uint8_t* p = pending.data();
  float* dst = out.data();
  const uint16_t bits = format.container_bits;
  if (format.is_float && bits == 32 && channels == 2)
    mix_down_float_stereo(p, frames, scale, dst);
  else if (format.is_float && bits == 32)
    mix_down_any<Float32>(p, frames, channels, scale, dst);
  else if (!format.is_float && bits == 16)
    mix_down_any<Int16>(p, frames, channels, scale, dst);
  else if (!format.is_float && bits == 24)
    mix_down_any<Int24>(p, frames, channels, scale, dst);
  else if (!format.is_float && bits == 32)
    mix_down_any<Int32>(p, frames, channels, scale, dst);
  else
    std::fill(out.begin(), out.end(), 0.0f);  // a layout we cannot read: silence

  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(frames * frame_bytes));
}

bool needs_resampling(uint32_t sample_rate) { return sample_rate != 0 && sample_rate != 16000; }

void resample_to_16k(std::span<const float> x, uint32_t sample_rate, double& position, std::vector<float>& out) {
  out.clear();
  const size_t n = x.size();
  if (n == 0) return;
  if (!needs_resampling(sample_rate)) {
    out.assign(x.begin(), x.end());
    return;
  }
  const double step = static_cast<double>(sample_rate) / 16000.0;
  out.resize(static_cast<size_t>(std::ceil(static_cast<double>(n) / step)) + 1);
  const double end = static_cast<double>(n);
  const auto last = static_cast<int64_t>(n - 1);
  size_t count = 0;
  double pos = position;
  if (sample_rate % 16000 == 0 && pos == std::floor(pos)) {
    // A whole step from a whole position (48 kHz: every third sample): the
    // fraction is always 0, so each sample is x[i] + 0 × x[j], and every
    // position is a whole number that the additions keep exact.
    const auto whole_step = static_cast<int64_t>(sample_rate / 16000);
    int64_t i = static_cast<int64_t>(pos);
    for (; i < static_cast<int64_t>(n); i += whole_step)
      out[count++] = x[static_cast<size_t>(i)] + 0.0f * x[static_cast<size_t>(std::min(i + 1, last))];
    pos = static_cast<double>(i);
  } else {
    while (pos < end) {
      const int64_t i = static_cast<int64_t>(pos);
      const int64_t j = std::min(i + 1, last);
      const float f = static_cast<float>(pos - static_cast<double>(i));
      const float sample = (1.0f - f) * x[static_cast<size_t>(i)] + f * x[static_cast<size_t>(j)];
      if (count == out.size())
        out.push_back(sample);  // only if rounding ever gives one more
      else
        out[count] = sample;
      ++count;
      pos += step;  // accumulated, never recomputed from the start
    }
  }
  out.resize(count);
  position = std::max(0.0, pos - end);
}

}  // namespace corvamote::audio
