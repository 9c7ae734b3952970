#include "recording/sample_conversion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace corvamote::recording {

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

using v4f = float __attribute__((vector_size(16)));
using v4u = uint32_t __attribute__((vector_size(16)));
using v4i = int32_t __attribute__((vector_size(16)));

// Four float samples, as Float32::read gives them.
inline v4f load_finite(const uint8_t* p) {
  v4u bits;
  std::memcpy(&bits, p, sizeof bits);
  const v4u exponent = bits & 0x7F800000u;
  bits &= ~reinterpret_cast<v4u>(exponent == 0x7F800000u);  // infinities and NaNs become 0
  v4f values;
  std::memcpy(&values, &bits, sizeof values);
  return values;
}

// Lanes of a and b (4 to 7 for b's), in the order given.
template <int L0, int L1, int L2, int L3>
inline v4f pick(v4f a, v4f b) {
#if defined(__clang__)
  return __builtin_shufflevector(a, b, L0, L1, L2, L3);
#else
  return __builtin_shuffle(a, b, v4i{L0, L1, L2, L3});
#endif
}

// The mono sample of one frame: its channels summed in order from 0, then
// scaled by 1/channels as a multiplication (not a division), all in single
// precision.
template <class Sample, unsigned FixedChannels>
struct FrameMean {
  FrameMean(const uint8_t* data, unsigned channels)
      : data(data), channels(channels), frame_bytes(size_t{channels} * Sample::bytes),
        scale(1.0f / static_cast<float>(channels)) {}

  float operator()(size_t frame) const {
    const uint8_t* p = data + frame * frame_bytes;
    const unsigned c = FixedChannels ? FixedChannels : channels;
    float sum = 0.0f;
    for (unsigned ch = 0; ch < c; ++ch, p += Sample::bytes) sum += Sample::read(p);
    return sum * scale;
  }

  const uint8_t* data;
  unsigned channels;
  size_t frame_bytes;
  float scale;
};

// Float mono and stereo, the usual layouts, four samples at a time: lane k of
// `here` is the mean of frame at[k] and lane k of `next` that of the frame
// after it, each lane computed as FrameMean computes one frame. A load reads
// `frames_loaded` frames from at[k] on.
template <>
struct FrameMean<Float32, 2> {
  static constexpr int64_t frames_loaded = 2;
  FrameMean(const uint8_t* data, unsigned) : data(data) {}

  float operator()(size_t frame) const {
    const uint8_t* p = data + frame * 8;
    return ((0.0f + Float32::read(p)) + Float32::read(p + 4)) * scale;
  }
  void four_pairs(const int64_t (&at)[4], v4f& here, v4f& next) const {
    const v4f zero = {0.0f, 0.0f, 0.0f, 0.0f};
    v4f f[4];  // L R of frame at[k], then L R of the next one
    for (int k = 0; k < 4; ++k) f[k] = load_finite(data + at[k] * 8);
    const v4f low01 = pick<0, 4, 1, 5>(f[0], f[1]), low23 = pick<0, 4, 1, 5>(f[2], f[3]);
    const v4f high01 = pick<2, 6, 3, 7>(f[0], f[1]), high23 = pick<2, 6, 3, 7>(f[2], f[3]);
    here = ((zero + pick<0, 1, 4, 5>(low01, low23)) + pick<2, 3, 6, 7>(low01, low23)) * scale;
    next = ((zero + pick<0, 1, 4, 5>(high01, high23)) + pick<2, 3, 6, 7>(high01, high23)) * scale;
  }

  const uint8_t* data;
  float scale = 0.5f;
};

template <>
struct FrameMean<Float32, 1> {
  static constexpr int64_t frames_loaded = 4;
  FrameMean(const uint8_t* data, unsigned) : data(data) {}

  float operator()(size_t frame) const { return (0.0f + Float32::read(data + frame * 4)) * scale; }
  void four_pairs(const int64_t (&at)[4], v4f& here, v4f& next) const {
    const v4f zero = {0.0f, 0.0f, 0.0f, 0.0f};
    v4f f[4];  // frames at[k] to at[k] + 3
    for (int k = 0; k < 4; ++k) f[k] = load_finite(data + at[k] * 4);
    const v4f pairs01 = pick<0, 1, 4, 5>(f[0], f[1]), pairs23 = pick<0, 1, 4, 5>(f[2], f[3]);
    here = (zero + pick<0, 2, 4, 6>(pairs01, pairs23)) * scale;
    next = (zero + pick<1, 3, 5, 7>(pairs01, pairs23)) * scale;
  }

  const uint8_t* data;
  float scale = 1.0f;
};

template <class Mean>
concept ReadsFourPairs = requires(const Mean& mean, const int64_t (&at)[4], v4f& v) { mean.four_pairs(at, v, v); };

inline void add_squares_in_order(v4f x, float& sum) {
  const v4f squares = x * x;
  sum += squares[0];
  sum += squares[1];
  sum += squares[2];
  sum += squares[3];
}

// A layout we cannot read: silence.
struct SilentFrame {
  float operator()(size_t) const { return 0.0f; }
};

size_t frame_bytes_of(const platform::DeviceSampleFormat& format) {
  const unsigned channels = format.channels == 0 ? 1u : format.channels;
  const unsigned sample_bytes = format.container_bits < 8 ? 1u : format.container_bits / 8u;
  return size_t{channels} * sample_bytes;
}

template <class Sample, class Fn>
auto with_channels(const uint8_t* data, unsigned channels, Fn&& fn) {
  switch (channels) {
    case 1: return fn(FrameMean<Sample, 1>(data, channels));
    case 2: return fn(FrameMean<Sample, 2>(data, channels));
    default: return fn(FrameMean<Sample, 0>(data, channels));
  }
}

// Calls fn with the frame mean of the layout, over the frames at `data`.
template <class Fn>
auto with_frame_mean(const platform::DeviceSampleFormat& format, const uint8_t* data, Fn&& fn) {
  const unsigned channels = format.channels == 0 ? 1u : format.channels;
  const uint16_t bits = format.container_bits;
  if (format.is_float && bits == 32) return with_channels<Float32>(data, channels, fn);
  if (!format.is_float && bits == 16) return with_channels<Int16>(data, channels, fn);
  if (!format.is_float && bits == 24) return with_channels<Int24>(data, channels, fn);
  if (!format.is_float && bits == 32) return with_channels<Int32>(data, channels, fn);
  return fn(SilentFrame{});
}

// Whether every frame mean is finite and never −0, so that the resampler's
// x + 0 × y is x itself for every y it could read. Integer samples are at most
// 1 in size and multiples of 2^-31, so a mean of them is finite and, when not
// zero, at least 2^-47 in size (no underflow); and a sum that starts at +0
// never becomes −0. Float samples can overflow the sum, or underflow to −0 in
// the scaling, so theirs is computed.
template <class Mean>
constexpr bool always_finite_and_never_negative_zero = true;
template <unsigned FixedChannels>
constexpr bool always_finite_and_never_negative_zero<FrameMean<Float32, FixedChannels>> = false;

// Makes the room at least `count` samples; never shrinks it, so that steady
// use neither allocates nor fills room it then overwrites.
void ensure_room(std::vector<float>& samples, size_t count) {
  if (samples.size() < count) samples.resize(count);
}

// `mean` is a copy, which stores to the samples cannot change.
template <class Mean>
ConvertedBlock convert_frames(const Mean mean, size_t n, uint32_t sample_rate, double& position,
                              std::vector<float>& samples) {
  ConvertedBlock block;
  block.frames = n;
  if (n == 0) return block;
  float sum = 0.0f;  // in order, single precision, as block_level adds
  size_t count = 0;
  if (!needs_resampling(sample_rate)) {
    ensure_room(samples, n);
    for (; count < n; ++count) {
      const float x = mean(count);
      samples[count] = x;
      sum += x * x;
    }
  } else if (sample_rate % 16000 == 0 && position == std::floor(position)) {
    // resample_to_16k's whole step: frame i + 0 × frame i+1 (the last frame
    // again at the end of the block).
    const auto whole_step = static_cast<int64_t>(sample_rate / 16000);
    const auto frames = static_cast<int64_t>(n);
    int64_t i = static_cast<int64_t>(position);
    ensure_room(samples, i < frames ? static_cast<size_t>((frames - i + whole_step - 1) / whole_step) : 0);
    float* const out = samples.data();
    if constexpr (ReadsFourPairs<Mean>) {
      // While frame i + 1 is in the block, and so no clamp.
      for (; i + 3 * whole_step + Mean::frames_loaded - 1 < frames; i += 4 * whole_step) {
        v4f here, next;
        mean.four_pairs({i, i + whole_step, i + 2 * whole_step, i + 3 * whole_step}, here, next);
        const v4f x = here + 0.0f * next;
        std::memcpy(out + count, &x, sizeof x);
        count += 4;
        add_squares_in_order(x, sum);
      }
    }
    for (; i < frames; i += whole_step) {
      float x = mean(static_cast<size_t>(i));
      if constexpr (!always_finite_and_never_negative_zero<Mean>)
        x = x + 0.0f * mean(static_cast<size_t>(std::min(i + 1, frames - 1)));
      out[count++] = x;
      sum += x * x;
    }
    position = std::max(0.0, static_cast<double>(i) - static_cast<double>(n));
  } else {
    // resample_to_16k's interpolation, step for step. Consecutive samples
    // often read the same frames (always when the rate is below 16 kHz), so
    // the last two means are kept.
    const double step = static_cast<double>(sample_rate) / 16000.0;
    ensure_room(samples, static_cast<size_t>(std::ceil(static_cast<double>(n) / step)) + 1);
    const double end = static_cast<double>(n);
    const auto last = static_cast<int64_t>(n - 1);
    int64_t at_i = -1, at_j = -1;
    float x_i = 0.0f, x_j = 0.0f;
    double pos = position;
    if constexpr (ReadsFourPairs<Mean>) {
      for (;;) {
        double p[4] = {pos, 0.0, 0.0, 0.0};
        for (int k = 1; k < 4; ++k) p[k] = p[k - 1] + step;
        const int64_t at[4] = {static_cast<int64_t>(p[0]), static_cast<int64_t>(p[1]), static_cast<int64_t>(p[2]),
                               static_cast<int64_t>(p[3])};
        // While frame i + 1 is in the block, and so no clamp.
        if (at[3] + Mean::frames_loaded - 1 > last || count + 4 > samples.size()) break;
        v4f here, next;
        mean.four_pairs(at, here, next);
        v4f f;
        for (int k = 0; k < 4; ++k) f[k] = static_cast<float>(p[k] - static_cast<double>(at[k]));
        const v4f x = (1.0f - f) * here + f * next;
        std::memcpy(samples.data() + count, &x, sizeof x);
        count += 4;
        add_squares_in_order(x, sum);
        pos = p[3] + step;
      }
    }
    while (pos < end) {
      const int64_t i = static_cast<int64_t>(pos);
      const int64_t j = std::min(i + 1, last);
      if (i != at_i) {
        x_i = i == at_j ? x_j : mean(static_cast<size_t>(i));
        at_i = i;
      }
      if (j != at_j) {
        x_j = j == at_i ? x_i : mean(static_cast<size_t>(j));
        at_j = j;
      }
      const float f = static_cast<float>(pos - static_cast<double>(i));
      const float x = (1.0f - f) * x_i + f * x_j;
      if (count == samples.size())
        samples.push_back(x);  // only if rounding ever gives one more
      else
        samples[count] = x;
      ++count;
      sum += x * x;
      pos += step;  // accumulated, never recomputed from the start
    }
    position = std::max(0.0, pos - end);
  }
  block.samples = count;
  block.sum_of_squares = sum;
  return block;
}

}  // namespace

void to_mono_float(std::vector<uint8_t>& pending, const platform::DeviceSampleFormat& format, std::vector<float>& out) {
  const size_t frame_bytes = frame_bytes_of(format);
  const size_t frames = pending.size() / frame_bytes;
  out.resize(frames);
  with_frame_mean(format, pending.data(), [&](const auto& mean) {
    for (size_t f = 0; f < frames; ++f) out[f] = mean(f);
  });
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

ConvertedBlock convert_to_16k(std::vector<uint8_t>& pending, const platform::DeviceSampleFormat& format, double& position,
                              std::vector<float>& samples) {
  const size_t frame_bytes = frame_bytes_of(format);
  const size_t frames = pending.size() / frame_bytes;
  const ConvertedBlock block = with_frame_mean(format, pending.data(), [&](const auto& mean) {
    return convert_frames(mean, frames, format.sample_rate, position, samples);
  });
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(frames * frame_bytes));
  return block;
}

}  // namespace corvamote::recording