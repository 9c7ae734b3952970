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
  if (format.is_float && bits == 32)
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

void resample_to_16k(std::span<const float> x, uint32_t sample_rate, double& position, std::vector<float>& out) {
  out.clear();
  const size_t n = x.size();
  if (n == 0) return;
  if (sample_rate == 0 || sample_rate == 16000) {
    out.assign(x.begin(), x.end());
    return;
  }
  const double step = static_cast<double>(sample_rate) / 16000.0;
  out.reserve(static_cast<size_t>(std::ceil(static_cast<double>(n) / step)) + 1);
  const double end = static_cast<double>(n);
  double pos = position;
  while (pos < end) {
    const size_t i = static_cast<size_t>(pos);
    const size_t j = std::min(i + 1, n - 1);
    const float f = static_cast<float>(pos - static_cast<double>(i));
    out.push_back((1.0f - f) * x[i] + f * x[j]);
    pos += step;  // accumulated, never recomputed from the start
  }
  position = std::max(0.0, pos - end);
}

}  // namespace corvamote::audio
