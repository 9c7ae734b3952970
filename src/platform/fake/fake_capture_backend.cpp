/*
 * Plays scripted capture sources by working out from the clock which packets are due, with no
 * thread of its own. open() and reopen() copy a script under the backend's lock, and start() turns
 * that copy into a failure or a stream, so a script changed later reaches only streams opened
 * afterwards. A reader waits, then reads one packet per call. The stream counts sit in a block
 * that the backend and its streams own together, so a stream may outlive the backend, though not
 * the clock.
 */
#include "platform/fake/fake_capture_backend.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace corvamote::platform::fake {

namespace {

using namespace std::chrono;
using platform::DeviceSampleFormat;

// Appends one sample, low byte first. Integer layouts scale by their largest positive value, so
// −1.0 becomes −32767 in 16 bits, and 0.5 gives 16383.5, rounded to 16384 and stored as 00 40.
void encode_sample(float value, const DeviceSampleFormat& format, std::vector<uint8_t>& out) {
  const unsigned bytes = format.container_bits < 8 ? 1u : format.container_bits / 8u;
  // A double holds 2147483647 exactly; a float would round it up to 2^31, which does not fit
  // int32_t.
  const double v = std::clamp(static_cast<double>(value), -1.0, 1.0);
  uint32_t raw = 0;
  if (format.is_float && format.container_bits == 32) {
    raw = std::bit_cast<uint32_t>(value);
  } else if (!format.is_float && format.container_bits == 16) {
    raw = static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 32767.0)));
  } else if (!format.is_float && format.container_bits == 24) {
    // Negative values rely on the loop below dropping the top byte: −1.0 is FF800001 in 32 bits
    // and is stored as 01 00 80.
    raw = static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 8388607.0)));
  } else if (!format.is_float && format.container_bits == 32) {
    raw = static_cast<uint32_t>(static_cast<int32_t>(std::llround(v * 2147483647.0)));
  }
  // A layout without a branch above leaves raw at 0 and so gives zero bytes. Bytes past the fourth
  // are written as 0 because shifting a 32-bit value by 32 or more is undefined.
  for (unsigned i = 0; i < bytes; ++i) out.push_back(i < 4 ? static_cast<uint8_t>(raw >> (8 * i)) : 0);
}

class FakeStream final : public platform::CaptureStream {
 public:
  // The signal's frames are counted from `origin`, at or before the start.
  FakeStream(Clock& clock, FakeSourceScript script, std::shared_ptr<FakeCaptureBackend::Counters> counters,
             Clock::steady_point origin)
      : clock_(clock),
        script_(std::move(script)),
        counters_(std::move(counters)),
        start_(clock.steady_now()),
        origin_(std::min(origin, start_)) {
    std::lock_guard lock(counters_->mutex);
    ++counters_->live;
  }
  ~FakeStream() override {
    std::lock_guard lock(counters_->mutex);
    --counters_->live;
  }

  platform::DeviceSampleFormat format() const override { return script_.format; }

  void wait_for_data(milliseconds timeout) override {
    const auto now = clock_.steady_now();
    auto until = now + timeout;
    if (arrives(next_packet_)) {
      const auto due = available_at(next_packet_);
      if (due <= now) return;
      until = std::min(until, due);
    }
    // A loss ends the wait, as a server's hang-up wakes a real stream.
    if (const auto loss = lost_time(); loss && *loss > now) until = std::min(until, *loss);
    clock_.sleep_until(until);
  }

  // Adds at most one packet after what `pending` already holds and returns the bytes added, 0 when
  // none is due. After a stall, call it until it gives 0 to catch up. At 48 kHz stereo float, a 10
  // ms packet is 480 × 2 × 4 = 3840 bytes.
  Result<size_t> read_packet(std::vector<uint8_t>& pending) override {
    if (!arrives(next_packet_) || available_at(next_packet_) > clock_.steady_now()) return size_t{0};
    const size_t before = pending.size();
    const uint16_t channels = script_.format.channels == 0 ? 1 : script_.format.channels;
    for (uint64_t frame = first_frame(next_packet_); frame < first_frame(next_packet_ + 1); ++frame)
      for (uint16_t ch = 0; ch < channels; ++ch)
        encode_sample(script_.signal ? script_.signal(frame, ch) : 0.0f, script_.format, pending);
    ++next_packet_;
    return pending.size() - before;
  }

  // Only counts the call: packets stay readable, and the stream counts as live until it is
  // destroyed.
  void stop() override {
    std::lock_guard lock(counters_->mutex);
    ++counters_->stopped;
  }

  bool lost() const override {
    const auto loss = lost_time();
    return loss && clock_.steady_now() >= *loss;
  }

 private:
  std::optional<Clock::steady_point> lost_time() const {
    if (!script_.lost_at) return std::nullopt;
    // Counted from this stream's own start, also after a reopen, unlike the signal's frames.
    return start_ + *script_.lost_at;
  }

  // Whether the packet ever arrives: not from a silent device, nor once the
  // stream is lost.
  bool arrives(uint64_t packet) const {
    if (!script_.delivers) return false;
    const auto loss = lost_time();
    // A packet due exactly at the loss does not arrive, while one due earlier stays readable even
    // after lost() turns true.
    return !loss || available_at(packet) < *loss;
  }

  // Frames are spread over packets without drift, whatever the rate.
  uint64_t first_frame(uint64_t packet) const {
    // The product with the rate needs 128 bits: at 48 kHz, 64 bits would overflow after little
    // more than four days. Adding the time since the origin makes a stream reopened 2 s after the
    // first start begin at frame 96000.
    const unsigned __int128 ns = static_cast<unsigned __int128>(packet) * script_.packet.count() +
                                 static_cast<uint64_t>((start_ - origin_).count());
    // Each boundary is rounded down from the total time, so errors never add up: 10 ms packets at
    // 11025 Hz from frame 0 start at 0, 110, 220, 330 and 441.
    return static_cast<uint64_t>(ns * script_.format.sample_rate / 1'000'000'000u);
  }

  Clock::steady_point available_at(uint64_t packet) const {
    // A packet is due when its last frame has ended: with 10 ms packets and 5 ms latency, packet 0
    // comes at 15 ms.
    auto due = start_ + script_.packet * static_cast<int64_t>(packet + 1) + script_.latency;
    for (const auto& stall : script_.stalls) {
      const auto from = start_ + stall.at;
      const auto to = from + stall.length;
      // A stall of 50 ms at 100 ms moves 10 ms packets 9 to 13, due at 100 to 140 ms, to 150 ms.
      // The moved time is checked against the stalls listed after this one, so adjoining stalls
      // must be listed in time order to add up.
      if (due >= from && due < to) due = to;
    }
    return due;
  }

  Clock& clock_;
  FakeSourceScript script_;
  std::shared_ptr<FakeCaptureBackend::Counters> counters_;
  // Must stay declared before origin_, whose initialiser reads it: members are initialised in
  // declaration order.
  Clock::steady_point start_;
  Clock::steady_point origin_;
  // Has no lock, so waiting and reading belong on one thread.
  uint64_t next_packet_ = 0;
};

}  // namespace

FakeCaptureBackend::FakeCaptureBackend(Clock& clock) : clock_(clock) {}

void FakeCaptureBackend::script(platform::SourceKind kind, FakeSourceScript script) {
  std::lock_guard lock(mutex_);
  scripts_[kind] = std::move(script);
}

void FakeCaptureBackend::set_endpoints(platform::CaptureEndpointList list) {
  std::lock_guard lock(mutex_);
  endpoints_ = std::move(list);
}

// Replaces whatever scripts were left for this kind; an empty list brings back the script that
// open() uses.
void FakeCaptureBackend::script_reopens(platform::SourceKind kind, std::vector<FakeSourceScript> scripts) {
  std::lock_guard lock(mutex_);
  reopen_scripts_[kind] = std::move(scripts);
}

platform::OpenResult FakeCaptureBackend::open(platform::SourceKind kind, const std::optional<std::string>& mic_device_id) {
  FakeSourceScript script;
  {
    std::lock_guard lock(mutex_);
    ++opens_[kind];
    if (kind == platform::SourceKind::microphone) microphone_ids_.push_back(mic_device_id);
    if (auto it = scripts_.find(kind); it != scripts_.end()) script = it->second;
  }
  // Called without the lock, since start() takes it itself and may sleep on the clock.
  auto result = start(kind, std::move(script), false);
  const bool named = mic_device_id && !mic_device_id->empty() && *mic_device_id != "default";
  if (result.stream && kind == platform::SourceKind::microphone && named) result.named_microphone = mic_device_id;
  return result;
}

platform::OpenResult FakeCaptureBackend::reopen(platform::SourceKind kind,
                                             const std::optional<std::string>& named_microphone) {
  FakeSourceScript script;
  {
    std::lock_guard lock(mutex_);
    // Noted before the start-up delay, and for attempts that fail too.
    reopen_times_[kind].push_back(clock_.steady_now());
    auto& scripts = reopen_scripts_[kind];
    if (!scripts.empty()) {
      script = scripts.front();
      // The last script stays for good: with fail, fail, work, the third call and all later ones
      // work.
      if (scripts.size() > 1) scripts.erase(scripts.begin());
    } else if (auto it = scripts_.find(kind); it != scripts_.end()) {
      script = it->second;
    }
  }
  auto result = start(kind, std::move(script), true);
  if (result.stream) result.named_microphone = named_microphone;
  return result;
}

platform::OpenResult FakeCaptureBackend::start(platform::SourceKind kind, FakeSourceScript script, bool again) {
  if (script.startup_delay.count() > 0) clock_.sleep_for(script.startup_delay);
  platform::OpenResult result;
  if (script.failure) {
    result.failure = *script.failure;
    return result;
  }
  // Read after the start-up delay, so the delay uses up none of the signal. A reopen takes the
  // first start instead, if open() ever got this far for the kind; a failed open() leaves the
  // earlier entry alone.
  Clock::steady_point origin = clock_.steady_now();
  {
    std::lock_guard lock(mutex_);
    if (!again)
      first_started_[kind] = origin;
    else if (auto it = first_started_.find(kind); it != first_started_.end())
      origin = it->second;
  }
  result.stream = std::make_unique<FakeStream>(clock_, std::move(script), counters_, origin);
  return result;
}

platform::CaptureEndpointList FakeCaptureBackend::capture_endpoints() {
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

int FakeCaptureBackend::opens(platform::SourceKind kind) const {
  std::lock_guard lock(mutex_);
  auto it = opens_.find(kind);
  return it == opens_.end() ? 0 : it->second;
}

std::vector<Clock::steady_point> FakeCaptureBackend::reopen_times(platform::SourceKind kind) const {
  std::lock_guard lock(mutex_);
  auto it = reopen_times_.find(kind);
  return it == reopen_times_.end() ? std::vector<Clock::steady_point>{} : it->second;
}

int FakeCaptureBackend::live_streams() const {
  std::lock_guard lock(counters_->mutex);
  return counters_->live;
}

int FakeCaptureBackend::stopped_streams() const {
  std::lock_guard lock(counters_->mutex);
  return counters_->stopped;
}

}  // namespace corvamote::platform::fake
