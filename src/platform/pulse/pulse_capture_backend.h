#pragma once
// The capture-source layer on a PulseAudio server (or PipeWire's PulseAudio
// service): every open and every device listing uses a connection of its own.

#include <chrono>
#include <optional>
#include <string>

#include "platform/capture_backend.h"

namespace corvamote::platform::pulse {

struct PulseOptions {
  // The server to use; none means the usual lookup (PULSE_SERVER, the
  // session's socket).
  std::optional<std::string> server;
  // Bound on a whole open: connection, device lookup and stream start-up.
  // Below the recording worker's 2 s wait, so a stuck server still gives a
  // worded failure.
  std::chrono::milliseconds open_timeout{1500};
  // Bound on listing the microphones, which runs on the window thread.
  std::chrono::milliseconds list_timeout{1000};
  // The most audio one delivery carries: the server keeps the source's
  // latency at this and delivers about twice in it. Each delivery wakes the
  // capture thread, which costs far more CPU than the audio it carries; the
  // mixer keeps two fragments in hand, so a longer one only delays the audio
  // in the file a little more.
  std::chrono::milliseconds fragment{40};
};

class PulseCaptureBackend final : public platform::CaptureBackend {
 public:
  explicit PulseCaptureBackend(PulseOptions options = {});

  platform::OpenResult open(platform::SourceKind kind, const std::optional<std::string>& mic_device_id) override;
  platform::OpenResult reopen(platform::SourceKind kind, const std::optional<std::string>& named_microphone) override;
  platform::CaptureEndpointList capture_endpoints() override;
  std::chrono::milliseconds longest_delivery() const override { return options_.fragment; }

 private:
  PulseOptions options_;
};

}  // namespace corvamote::platform::pulse
