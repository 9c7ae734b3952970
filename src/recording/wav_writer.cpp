/*
 * Writes a WAV file through a fixed-size buffer. Creation puts down a header whose sizes are zero,
 * appends fill the buffer, and each flush adds what reached the file to data_bytes_, from which
 * the header sizes are later patched. The first failure is kept in failure_ and stops later sample
 * writes, while the sizes are still brought in line with what was written.
 */
#include "recording/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

namespace corvamote::recording {

namespace {

constexpr size_t buffer_bytes = 16384;

void put_u32(uint8_t* p, uint32_t v) {
  // Lowest byte first, as the format wants: 16000 is 0x3E80 and becomes 80 3E 00 00.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

std::array<uint8_t, wav_header_bytes> empty_header() {
  std::array<uint8_t, wav_header_bytes> h{};
  std::memcpy(h.data(), "RIFF", 4);
  std::memcpy(h.data() + 8, "WAVE", 4);
  std::memcpy(h.data() + 12, "fmt ", 4);
  put_u32(h.data() + 16, 16);     // format chunk size
  put_u16(h.data() + 20, 1);      // integer PCM
  put_u16(h.data() + 22, 1);      // channels
  put_u32(h.data() + 24, 16000);  // samples per second
  put_u32(h.data() + 28, 32000);  // bytes per second
  put_u16(h.data() + 32, 2);      // bytes per frame
  put_u16(h.data() + 34, 16);     // bits per sample
  std::memcpy(h.data() + 36, "data", 4);
  return h;
}

// Writes all of `bytes` at the file's offset; gives how many were written and
// the error number of a failure (0 for none).
std::pair<size_t, int> write_all(int fd, const uint8_t* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      // An interrupted write has stored nothing, so the same range is tried again.
      if (errno == EINTR) continue;
      return {done, errno};
    }
    // Without this case a write that makes no progress would loop forever.
    if (n == 0) return {done, ENOSPC};
    done += static_cast<size_t>(n);
  }
  return {done, 0};
}

}  // namespace

int write_wav_sizes(int fd, uint64_t data_bytes) {
  // The RIFF size is the data size plus 36, so this cap keeps that sum from wrapping. For 1,000
  // bytes of samples the fields are 1036 at offset 4 and 1000 at offset 40.
  constexpr uint64_t largest = std::numeric_limits<uint32_t>::max() - 36;
  const auto data = static_cast<uint32_t>(std::min(data_bytes, largest));
  const std::pair<uint32_t, off_t> fields[] = {{data + 36, 4}, {data, 40}};
  for (auto [value, offset] : fields) {
    uint8_t bytes[4];
    put_u32(bytes, value);
    ssize_t n;
    do {
      n = ::pwrite(fd, bytes, 4, offset);
    } while (n < 0 && errno == EINTR);
    if (n != 4) return n < 0 ? errno : EIO;
  }
  return 0;
}

Result<std::unique_ptr<WavWriter>> WavWriter::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  const auto header = empty_header();
  auto [written, error] = write_all(fd, header.data(), header.size());
  if (error != 0) {
    ::close(fd);
    // No WavWriter owns the descriptor yet, so it had to be closed here; the file itself stays on
    // disk.
    return fail(std::strerror(error));
  }
  return std::unique_ptr<WavWriter>(new WavWriter(fd));
}

WavWriter::WavWriter(int fd) : fd_(fd) { buffer_.reserve(buffer_bytes); }

WavWriter::~WavWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void WavWriter::note_failure(int error_number) {
  // Later errors often follow from the first, so the first one is the one kept.
  if (failure_) return;
  const std::string system_text = std::strerror(error_number);
  if (error_number == ENOSPC || error_number == EDQUOT)
    failure_ = "the disk is full (" + system_text + ")";
  else
    failure_ = "the recording file could not be written (" + system_text + ")";
}

void WavWriter::append(std::span<const int16_t> samples) {
  if (failure_ || fd_ < 0) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());  // little-endian host
  size_t remaining = samples.size_bytes();
  while (remaining > 0) {
    // Room is never zero here, because a buffer that fills up is flushed and emptied within the
    // same turn.
    const size_t room = buffer_bytes - buffer_.size();
    const size_t chunk = std::min(room, remaining);
    buffer_.insert(buffer_.end(), bytes, bytes + chunk);
    bytes += chunk;
    remaining -= chunk;
    if (buffer_.size() == buffer_bytes) {
      flush_buffer();
      if (failure_) return;
    }
  }
}

void WavWriter::flush_buffer() {
  if (buffer_.empty() || failure_) {
    buffer_.clear();
    return;
  }
  auto [written, error] = write_all(fd_, buffer_.data(), buffer_.size());
  // Counted before the error is looked at, since a failed write may still have put some bytes in
  // the file.
  data_bytes_ += written;
  buffer_.clear();
  if (error == 0) return;
  note_failure(error);
  // Half a sample at the end would shift every sample a reader finds after it.
  if (data_bytes_ % 2 != 0) {
    // With 101 bytes of samples written, the count becomes 100 and the file is cut to 144 bytes.
    // The offset now lies past the end, which does no harm because nothing more is appended after
    // a failure.
    --data_bytes_;
    if (::ftruncate(fd_, static_cast<off_t>(wav_header_bytes + data_bytes_)) != 0) note_failure(errno);
  }
}

Status WavWriter::update_header() {
  if (fd_ < 0) return fail("the recording file is closed");
  flush_buffer();
  if (int error = write_wav_sizes(fd_, data_bytes_); error != 0) note_failure(error);
  if (failure_) return fail(*failure_);
  return Status::success();
}

Status WavWriter::finish() {
  if (fd_ < 0) return fail("the recording file is closed");
  flush_buffer();
  // Runs even after an earlier failure, so that the header matches the samples that did get in.
  if (int error = write_wav_sizes(fd_, data_bytes_); error != 0) note_failure(error);
  if (::fdatasync(fd_) != 0) note_failure(errno);
  if (::close(fd_) != 0) note_failure(errno);
  // Cleared even if close failed, so the destructor cannot close a number that may since belong to
  // another file.
  fd_ = -1;
  if (failure_) return fail(*failure_);
  return Status::success();
}

}  // namespace corvamote::recording
