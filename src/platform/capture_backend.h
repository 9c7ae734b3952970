#pragma once
// The capture-source layer: what a capture thread needs of the audio system.
// The PulseAudio backend implements it for the desktop; tests script a fake.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace corvamote::platform {

enum class SourceKind { system_output, microphone };

// "System Audio" or "Microphone": the source's name in texts and in the sound
// server's list of streams.
inline const char* source_label(SourceKind kind) {
  return kind == SourceKind::system_output ? "System Audio" : "Microphone";
}

// The layout of the bytes a stream delivers: interleaved frames.
struct DeviceSampleFormat {
  uint16_t channels = 1;
  uint32_t sample_rate = 16000;
  uint16_t container_bits = 32;
  bool is_float = true;
};

// The start-up step that failed, so the capture thread can word its error.
enum class StartStep {
  system_init,     // the audio system itself (connection, thread set-up)
  device,          // finding the device
  audio_client,    // opening the device
  init,            // setting up the stream's format
  event_handle,    // arranging to be woken when data arrives
  capture_client,  // setting up reads
  stream_start,    // starting the stream
};

struct StartFailure {
  StartStep step = StartStep::device;
  // The audio system's own text for the failure.
  std::string detail;
};

// One running capture stream, used only by the thread that opened it.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  virtual DeviceSampleFormat format() const = 0;
  // Waits at most `timeout` for data to arrive. A time-out is no failure.
  virtual void wait_for_data(std::chrono::milliseconds timeout) = 0;
  // Appends the bytes of the next waiting packet (whole frames) to `pending`
  // and gives their count; 0 when no packet waits.
  virtual Result<size_t> read_packet(std::vector<uint8_t>& pending) = 0;
  // Stops the stream; failures are ignored.
  virtual void stop() = 0;
  // True once the stream can deliver nothing more: the sound server went
  // away, or it ended the stream because its device was removed.
  virtual bool lost() const = 0;
};

struct OpenResult {
  std::unique_ptr<CaptureStream> stream;  // set on success
  StartFailure failure;                   // meaningful when stream is null
  // On success, a microphone opened by the id it was asked for: that id,
  // which opens the same device again. None for the default microphone (also
  // when the id named no device) and for the system output.
  std::optional<std::string> named_microphone;
};

// A capture device as the audio system lists it.
struct CaptureEndpoint {
  // Empty when the id could not be read.
  std::string id;
  // None when the name could not be read.
  std::optional<std::string> friendly_name;
  // False when the endpoint could not be fetched at all.
  bool fetched = true;
};

struct CaptureEndpointList {
  // The current default microphone's id, when known.
  std::optional<std::string> default_id;
  // None when the devices could not be listed.
  std::optional<std::vector<CaptureEndpoint>> endpoints;
};

class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;
  // Opens and starts a stream. The system output is a loopback of what the
  // computer plays. A microphone id that is absent, empty, "default" or names
  // no device opens the default microphone; never a loopback.
  virtual OpenResult open(SourceKind kind, const std::optional<std::string>& mic_device_id) = 0;
  // Opens a lost source again as the same one: the system output as open()
  // does; the microphone `named_microphone` (an earlier open's) and no other
  // device, or without one the default microphone as open() chooses it.
  virtual OpenResult reopen(SourceKind kind, const std::optional<std::string>& named_microphone) = 0;
  // The microphones (never a loopback). Bounded in time: it runs on the
  // window thread.
  virtual CaptureEndpointList capture_endpoints() = 0;
  // The longest stretch of audio one delivery of an open stream carries.
  virtual std::chrono::milliseconds longest_delivery() const { return std::chrono::milliseconds(20); }
};

}  // namespace corvamote::platform