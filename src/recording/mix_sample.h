#pragma once
// How two source samples become one sample of the file: their sum through
// tanh (in single precision), times 32767, clamped, the fraction dropped.
// Quiet sounds pass almost linearly and two loud ones never clip.

#include <cstddef>
#include <cstdint>

namespace corvamote::recording {

// The rule as stated; slow (a single-precision tanh per sample).
int16_t mix_sample_reference(float system, float mic);

// The same values as mix_sample_reference for every input, several times
// faster: it counts the steps of the result below the sum in a table of where
// the rule steps, made from the rule itself on first use (a few milliseconds).
int16_t mix_sample(float system, float mic);
// mix_sample over whole blocks, four samples at a time.
void mix_samples(const float* system, const float* mic, size_t count, int16_t* out);

}  // namespace corvamote::recording