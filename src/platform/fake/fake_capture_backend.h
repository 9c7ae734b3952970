#pragma once
// A scripted capture backend for tests: each source delivers a signal of the
// test's choosing in a chosen device layout, paced by a Clock, and can start
// late, fail at a chosen start-up step, stall and then deliver the missed
// audio at once, deliver nothing at all, or be lost part-way; opening a lost
// source again can fail a few times before it works.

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

namespace corvamote::platform::fake {

// No packet arrives from `at` (stream time since it started) for `length`;
// then every packet that was due arrives at once.
struct FakeStall {
  std::chrono::nanoseconds at{0};
  std::chrono::nanoseconds length{0};
};

struct FakeSourceScript {
  // float32, int16, int24 or int32 at any rate and channel count.
  platform::DeviceSampleFormat format{2, 48000, 32, true};
  // How long open() takes, on the clock.
  std::chrono::nanoseconds startup_delay{0};
  // Set: open() fails at this step with this text.
  std::optional<platform::StartFailure> failure;
  // Duration of one packet; a packet becomes readable `latency` after its
  // last frame is due.
  std::chrono::nanoseconds packet = std::chrono::milliseconds(10);
  std::chrono::nanoseconds latency{0};
  // The value (−1 to 1) of one channel of one frame, counted from the
  // stream's start; silence when unset. A stream opened again after a loss
  // counts from the first stream's start, as if the device played on.
  std::function<float(uint64_t frame, uint16_t channel)> signal;
  // False: a device that delivers no packet at all (an output playing nothing).
  bool delivers = true;
  std::vector<FakeStall> stalls;
  // Set: the stream is lost at this stream time (the server went away or
  // removed the device): no packet due from then on arrives.
  std::optional<std::chrono::nanoseconds> lost_at;
};

class FakeCaptureBackend : public platform::CaptureBackend {
 public:
  explicit FakeCaptureBackend(Clock& clock);

  // How the next streams of this kind behave (default: a working, silent
  // 48 kHz stereo float source).
  void script(platform::SourceKind kind, FakeSourceScript script);
  // What capture_endpoints() gives.
  void set_endpoints(platform::CaptureEndpointList list);
  // What longest_delivery() gives (20 ms unless set): the test's scripts
  // should deliver packets of at most this length.
  void set_longest_delivery(std::chrono::milliseconds longest);
  // How reopen() answers for this kind, one script per call in order; past
  // the last it answers like the last. Without any, like open().
  void script_reopens(platform::SourceKind kind, std::vector<FakeSourceScript> scripts);

  // A microphone id other than none, "" or "default" opens as that device.
  platform::OpenResult open(platform::SourceKind kind, const std::optional<std::string>& mic_device_id) override;
  platform::OpenResult reopen(platform::SourceKind kind, const std::optional<std::string>& named_microphone) override;
  platform::CaptureEndpointList capture_endpoints() override;
  std::chrono::milliseconds longest_delivery() const override;

  // The microphone ids that open() was called with, in order.
  std::vector<std::optional<std::string>> microphone_ids_opened() const;
  // How many open() calls there were for this kind.
  int opens(platform::SourceKind kind) const;
  // When each reopen() call for this kind came, on the clock.
  std::vector<Clock::steady_point> reopen_times(platform::SourceKind kind) const;
  // Streams that exist right now, and streams that were stopped.
  int live_streams() const;
  int stopped_streams() const;

  struct Counters {
    mutable std::mutex mutex;
    int live = 0;
    int stopped = 0;
  };

 private:
  // Opens a stream of `script`; `again` for a reopen.
  platform::OpenResult start(platform::SourceKind kind, FakeSourceScript script, bool again);

  Clock& clock_;
  mutable std::mutex mutex_;
  std::map<platform::SourceKind, FakeSourceScript> scripts_;
  std::map<platform::SourceKind, std::vector<FakeSourceScript>> reopen_scripts_;
  std::map<platform::SourceKind, int> opens_;
  std::map<platform::SourceKind, std::vector<Clock::steady_point>> reopen_times_;
  // When the last stream opened by open() of each kind started.
  std::map<platform::SourceKind, Clock::steady_point> first_started_;
  std::vector<std::optional<std::string>> microphone_ids_;
  platform::CaptureEndpointList endpoints_;
  std::chrono::milliseconds longest_delivery_{20};
  std::shared_ptr<Counters> counters_ = std::make_shared<Counters>();
};

}  // namespace corvamote::platform::fake