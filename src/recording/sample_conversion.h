#pragma once
// From the device's own bytes to the mono 16 kHz float samples the mixer
// takes. Both steps are exact to the bit: the same input always gives the same
// float values, whatever the machine. to_mono_float and resample_to_16k state
// the two steps; convert_to_16k, which the capture thread uses, gives the same
// values in one pass.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/capture_backend.h"

namespace corvamote::recording {

// Turns every whole frame at the front of `pending` into one mono sample (the
// mean of its channels) and removes those bytes; a partial frame stays. Layouts
// it does not know give silence. `out` is replaced (its room is reused).
void to_mono_float(std::vector<uint8_t>& pending, const platform::DeviceSampleFormat& format, std::vector<float>& out);

// Whether samples at this rate need resample_to_16k: not at 16,000 Hz, nor at
// rate 0 (unknown, taken as 16,000 Hz).
bool needs_resampling(uint32_t sample_rate);

// Linear interpolation to 16,000 Hz (a copy at a rate that needs none).
// `position` is the fractional read position carried from one block to the
// next (0 when the stream starts). `out` is replaced (its room is reused).
void resample_to_16k(std::span<const float> mono, uint32_t sample_rate, double& position, std::vector<float>& out);

struct ConvertedBlock {
  // Whole frames taken from the pending bytes.
  size_t frames = 0;
  // 16 kHz samples at the front of the buffer.
  size_t samples = 0;
  // The sum of the samples' squares, added in order in single precision.
  float sum_of_squares = 0.0f;
};

// to_mono_float and then resample_to_16k, to the bit, in one pass that reads
// only the frames the resampler uses, and the squares for the block's level.
// `samples` only grows, so that its room is never filled in vain; the block is
// its first ConvertedBlock::samples values.
ConvertedBlock convert_to_16k(std::vector<uint8_t>& pending, const platform::DeviceSampleFormat& format, double& position,
                              std::vector<float>& samples);

}  // namespace corvamote::recording