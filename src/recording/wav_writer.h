#pragma once
// The recording's file: RIFF/WAVE, integer PCM, mono, 16,000 Hz, 16 bits, a
// 44-byte header and nothing else. Samples go through a write buffer; the
// header's two sizes are brought up to date on request and at the end, and
// never count a byte that is not in the file. After a failed write nothing
// more is appended, so the file stays a clean prefix of the recording, and the
// failure is kept for whoever completes the file. A failure is told in words a
// person understands: "the disk is full (No space left on device)".

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace corvamote::recording {

inline constexpr size_t wav_header_bytes = 44;

// Writes the header's two sizes (RIFF and data) for `data_bytes` of samples,
// in place, leaving the file's offset alone. A count too large for the 32-bit
// fields is written as the largest they hold. Gives the error number of a
// failure, 0 for none.
int write_wav_sizes(int fd, uint64_t data_bytes);

class WavWriter {
 public:
  // Creates (or truncates) the file and writes the header with both sizes 0.
  // The error is the system's text.
  static Result<std::unique_ptr<WavWriter>> create(const std::filesystem::path& path);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Buffered; a failure is remembered, not returned.
  void append(std::span<const int16_t> samples);
  // Whether a write has failed: nothing more goes into the file.
  bool failed() const { return failure_.has_value(); }
  // Writes out every sample so far, then the sizes.
  Status update_header();
  // Writes everything out, updates the header, flushes to disk and closes.
  // Fails with the first failure of the file's life, if there was one.
  Status finish();

 private:
  explicit WavWriter(int fd);
  void flush_buffer();
  void note_failure(int error_number);

  int fd_;
  std::vector<uint8_t> buffer_;
  uint64_t data_bytes_ = 0;  // samples' bytes that are in the file
  std::optional<std::string> failure_;
};

}  // namespace corvamote::recording