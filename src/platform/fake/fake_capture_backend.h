#pragma once
// A scripted capture backend for tests: each source delivers a signal of the
// test's choosing in a chosen device layout, paced by a Clock, and can start
// late, fail at a chosen start-up step, stall and then deliver the missed
// audio at once, or deliver nothing at all.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "platform/capture_backend.h"

namespace corvamote::platform {

// No packet arrives from `at` (stream time since it started) for `length`;
// then every packet that was due arrives at once.
struct FakeStall {
  std::chrono::nanoseconds at{0};
  std::chrono::nanoseconds length{0};
};

struct FakeSourceScript {
  // float32, int16, int24 or int32 at any rate and channel count.
  audio::DeviceSampleFormat format{2, 48000, 32, true};
  // How long open() takes, on the clock.
  std::chrono::nanoseconds startup_delay{0};
  // Set: open() fails at this step with this text.
  std::optional<audio::StartFailure> failure;
  // Duration of one packet; a packet becomes readable `latency` after its
  // last frame is due.
  std::chrono::nanoseconds packet = std::chrono::milliseconds(10);
  std::chrono::nanoseconds latency{0};
  // The value (−1 to 1) of one channel of one frame, counted from the
  // stream's start; silence when unset.
  std::function<float(uint64_t frame, uint16_t channel)> signal;
  // False: a device that delivers no packet at all (an output playing nothing).
  bool delivers = true;
  std::vector<FakeStall> stalls;
};

class FakeCaptureBackend : public audio::CaptureBackend {
 public:
  explicit FakeCaptureBackend(Clock& clock);

  // How the next streams of this kind behave (default: a working, silent
  // 48 kHz stereo float source).
  void script(audio::SourceKind kind, FakeSourceScript script);
  // What capture_endpoints() gives.
  void set_endpoints(audio::CaptureEndpointList list);
  // What longest_delivery() gives (20 ms unless set): the test's scripts
  // should deliver packets of at most this length.
  void set_longest_delivery(std::chrono::milliseconds longest);

  audio::OpenResult open(audio::SourceKind kind, const std::optional<std::string>& mic_device_id) override;
  audio::CaptureEndpointList capture_endpoints() override;
  std::chrono::milliseconds longest_delivery() const override;

  // The microphone ids that open() was called with, in order.
  std::vector<std::optional<std::string>> microphone_ids_opened() const;
  // How many open() calls there were for this kind.
  int opens(audio::SourceKind kind) const;
  // Streams that exist right now, and streams that were stopped.
  int live_streams() const;
  int stopped_streams() const;

  struct Counters {
    mutable std::mutex mutex;
    int live = 0;
    int stopped = 0;
  };

 private:
  Clock& clock_;
  mutable std::mutex mutex_;
  std::map<audio::SourceKind, FakeSourceScript> scripts_;
  std::map<audio::SourceKind, int> opens_;
  std::vector<std::optional<std::string>> microphone_ids_;
  audio::CaptureEndpointList endpoints_;
  std::chrono::milliseconds longest_delivery_{20};
  std::shared_ptr<Counters> counters_ = std::make_shared<Counters>();
};

}  // namespace corvamote::platform
