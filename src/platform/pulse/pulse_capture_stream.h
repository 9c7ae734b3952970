#pragma once
// A record stream on its own connection, driven by the capture thread that
// opened it: waiting for data is a bounded pass of the stream's main loop.

#include <pulse/stream.h>

#include <chrono>
#include <memory>
#include <variant>

#include "platform/capture_backend.h"
#include "platform/pulse/pulse_connection.h"
#include "platform/pulse/pulse_sources.h"

namespace corvamote::platform::pulse {

class PulseCaptureStream final : public platform::CaptureStream {
 public:
  // Connects a record stream to `source` (32-bit float at the source's own
  // rate and channels, one fragment every `fragment`) and starts it.
  static std::variant<std::unique_ptr<PulseCaptureStream>, platform::StartFailure> start(
      std::unique_ptr<Connection> connection, const SourceInfo& source, const std::string& stream_name,
      std::chrono::milliseconds fragment, Deadline deadline);

  ~PulseCaptureStream() override;

  platform::DeviceSampleFormat format() const override { return format_; }
  void wait_for_data(std::chrono::milliseconds timeout) override;
  Result<size_t> read_packet(std::vector<uint8_t>& pending) override;
  void stop() override;
  bool lost() const override;

 private:
  PulseCaptureStream(std::unique_ptr<Connection> connection, pa_stream* stream);

  std::unique_ptr<Connection> connection_;
  pa_stream* stream_ = nullptr;
  platform::DeviceSampleFormat format_;
  // Kept up to date by the stream's callbacks, which run inside our own
  // passes of the loop, so a pass asks the library nothing it already said.
  size_t readable_ = 0;
  // The stream failed or ended: the server went away (which fails every
  // stream of the connection), or it killed the stream because its source
  // was removed. The stream is never moved to another source.
  bool lost_ = false;
};

}  // namespace corvamote::platform::pulse
