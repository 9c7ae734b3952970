#include "platform/fake/fake_capture_backend.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace corvamote::platform {

namespace {

using namespace std::chrono;
using audio::DeviceSampleFormat;

void encode_sample(float value, const DeviceSampleFormat& format, std::vector<uint8_t>& out) {
  const unsigned bytes = format.container_bits < 8 ? 1u : format.container_bits / 8u;
  const double v = std::clamp(static_cast<double>(value), -1.0, 1.0);
  uint32_t raw = 0;
  if (format.is_float && format.container_bits == 32) {
    raw = std::bit_cast<uint32_t>(value);
  } else if (!format.is_float && format.container_bits == 16) {
    raw = static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 32767.0)));
  } else if (!format.is_float && format.container_bits == 24) {
    raw = static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 8388607.0)));
  } else if (!format.is_float && format.container_bits == 32) {
    raw = static_cast<uint32_t>(static_cast<int32_t>(std::llround(v * 2147483647.0)));
  }
  for (unsigned i = 0; i < bytes; ++i) out.push_back(i < 4 ? static_cast<uint8_t>(raw >> (8 * i)) : 0);
}

class FakeStream final : public audio::CaptureStream {
 public:
  FakeStream(Clock& clock, FakeSourceScript script, std::shared_ptr<FakeCaptureBackend::Counters> counters)
      : clock_(clock), script_(std::move(script)), counters_(std::move(counters)), start_(clock.steady_now()) {
    std::lock_guard lock(counters_->mutex);
    ++counters_->live;
  }
  ~FakeStream() override {
    std::lock_guard lock(counters_->mutex);
    --counters_->live;
  }

  audio::DeviceSampleFormat format() const override { return script_.format; }

  void wait_for_data(milliseconds timeout) override {
    const auto now = clock_.steady_now();
    auto until = now + timeout;
    if (script_.delivers) {
      const auto due = available_at(next_packet_);
      if (due <= now) return;
      until = std::min(until, due);
    }
    clock_.sleep_until(until);
  }

  Result<size_t> read_packet(std::vector<uint8_t>& pending) override {
    if (!script_.delivers || available_at(next_packet_) > clock_.steady_now()) return size_t{0};
    const size_t before = pending.size();
    const uint16_t channels = script_.format.channels == 0 ? 1 : script_.format.channels;
    for (uint64_t frame = first_frame(next_packet_); frame < first_frame(next_packet_ + 1); ++frame)
      for (uint16_t ch = 0; ch < channels; ++ch)
        encode_sample(script_.signal ? script_.signal(frame, ch) : 0.0f, script_.format, pending);
    ++next_packet_;
    return pending.size() - before;
  }

  void stop() override {
    std::lock_guard lock(counters_->mutex);
    ++counters_->stopped;
  }

 private:
  // Frames are spread over packets without drift, whatever the rate.
  uint64_t first_frame(uint64_t packet) const {
    const unsigned __int128 ns = static_cast<unsigned __int128>(packet) * script_.packet.count();
    return static_cast<uint64_t>(ns * script_.format.sample_rate / 1'000'000'000u);
  }

  Clock::steady_point available_at(uint64_t packet) const {
    auto due = start_ + script_.packet * static_cast<int64_t>(packet + 1) + script_.latency;
    for (const auto& stall : script_.stalls) {
      const auto from = start_ + stall.at;
      const auto to = from + stall.length;
      if (due >= from && due < to) due = to;
    }
    return due;
  }

  Clock& clock_;
  FakeSourceScript script_;
  std::shared_ptr<FakeCaptureBackend::Counters> counters_;
  Clock::steady_point start_;
  uint64_t next_packet_ = 0;
};

}  // namespace

FakeCaptureBackend::FakeCaptureBackend(Clock& clock) : clock_(clock) {}

void FakeCaptureBackend::script(audio::SourceKind kind, FakeSourceScript script) {
  std::lock_guard lock(mutex_);
  scripts_[kind] = std::move(script);
}

void FakeCaptureBackend::set_endpoints(audio::CaptureEndpointList list) {
  std::lock_guard lock(mutex_);
  endpoints_ = std::move(list);
}

audio::OpenResult FakeCaptureBackend::open(audio::SourceKind kind, const std::optional<std::string>& mic_device_id) {
  FakeSourceScript script;
  {
    std::lock_guard lock(mutex_);
    ++opens_[kind];
    if (kind == audio::SourceKind::microphone) microphone_ids_.push_back(mic_device_id);
    if (auto it = scripts_.find(kind); it != scripts_.end()) script = it->second;
  }
  if (script.startup_delay.count() > 0) clock_.sleep_for(script.startup_delay);
  audio::OpenResult result;
  if (script.failure) {
    result.failure = *script.failure;
    return result;
  }
  result.stream = std::make_unique<FakeStream>(clock_, std::move(script), counters_);
  return result;
}

audio::CaptureEndpointList FakeCaptureBackend::capture_endpoints() {
  std::lock_guard lock(mutex_);
  return endpoints_;
}

void FakeCaptureBackend::set_longest_delivery(std::chrono::milliseconds longest) {
  std::lock_guard lock(mutex_);
  longest_delivery_ = longest;
}

std::chrono::milliseconds FakeCaptureBackend::longest_delivery() const {
  std::lock_guard lock(mutex_);
  return longest_delivery_;
}

std::vector<std::optional<std::string>> FakeCaptureBackend::microphone_ids_opened() const {
  std::lock_guard lock(mutex_);
  return microphone_ids_;
}

int FakeCaptureBackend::opens(audio::SourceKind kind) const {
  std::lock_guard lock(mutex_);
  auto it = opens_.find(kind);
  return it == opens_.end() ? 0 : it->second;
}

int FakeCaptureBackend::live_streams() const {
  std::lock_guard lock(counters_->mutex);
  return counters_->live;
}

int FakeCaptureBackend::stopped_streams() const {
  std::lock_guard lock(counters_->mutex);
  return counters_->stopped;
}

}  // namespace corvamote::platform
