#include "platform/pulse/pulse_capture_stream.h"

#include <pulse/error.h>

#include <algorithm>
#include <thread>

namespace corvamote::platform::pulse {

namespace {

using platform::StartFailure;
using platform::StartStep;

bool settled(pa_stream_state_t state) {
  return state != PA_STREAM_UNCONNECTED && state != PA_STREAM_CREATING;
}

}  // namespace

std::variant<std::unique_ptr<PulseCaptureStream>, StartFailure> PulseCaptureStream::start(
    std::unique_ptr<Connection> connection, const SourceInfo& source, const std::string& stream_name,
    std::chrono::milliseconds fragment, Deadline deadline) {
  // Float samples: 24-bit integer formats come low-aligned in 32-bit
  // containers and would read 256 times too quiet.
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, source.spec.rate, source.spec.channels};
  const pa_channel_map* channel_map =
      pa_channel_map_compatible(&source.channel_map, &spec) ? &source.channel_map : nullptr;
  pa_stream* stream = pa_stream_new(connection->context(), stream_name.c_str(), &spec, channel_map);
  if (!stream) return start_failure(StartStep::init, connection->last_error());
  std::unique_ptr<PulseCaptureStream> opened(new PulseCaptureStream(std::move(connection), stream));
  Connection& conn = *opened->connection_;
  pa_stream_set_read_callback(
      stream, [](pa_stream*, size_t readable, void* self) { static_cast<PulseCaptureStream*>(self)->readable_ = readable; },
      opened.get());
  pa_stream_set_state_callback(
      stream,
      [](pa_stream* s, void* self) {
        auto state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) static_cast<PulseCaptureStream*>(self)->lost_ = true;
      },
      opened.get());

  // Without a fragment size the server delivers in bursts up to 2 s apart.
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(
      pa_usec_to_bytes(std::chrono::duration_cast<std::chrono::microseconds>(fragment).count(), &spec));
  // The stream stays on the source it was opened on: a server that lets
  // streams follow the default source would otherwise move a loopback onto a
  // microphone that appears, or a microphone onto a monitor. When the source
  // is removed the server ends the stream rather than moving it, so a
  // recording never goes on from another device unnoticed: the capture
  // waits for the same source to come back.
  auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream, source.name.c_str(), &attr, flags) < 0)
    return start_failure(StartStep::audio_client, conn.last_error());
  int code = conn.run_until([stream] { return settled(pa_stream_get_state(stream)); }, deadline);
  if (code == PA_OK && pa_stream_get_state(stream) != PA_STREAM_READY) code = conn.last_error();
  if (code != PA_OK) return start_failure(StartStep::audio_client, code);

  const pa_sample_spec* granted = pa_stream_get_sample_spec(stream);
  opened->format_ = platform::DeviceSampleFormat{
      .channels = granted->channels, .sample_rate = granted->rate, .container_bits = 32, .is_float = true};

  struct Uncorked {
    bool success = false;
  } uncorked;
  auto on_uncorked = [](pa_stream*, int success, void* userdata) {
    static_cast<Uncorked*>(userdata)->success = success != 0;
  };
  code = conn.await(pa_stream_cork(stream, 0, on_uncorked, &uncorked), deadline);
  if (code == PA_OK && !uncorked.success) code = conn.last_error();
  if (code != PA_OK) return start_failure(StartStep::stream_start, code);
  return opened;
}

PulseCaptureStream::PulseCaptureStream(std::unique_ptr<Connection> connection, pa_stream* stream)
    : connection_(std::move(connection)), stream_(stream) {}

PulseCaptureStream::~PulseCaptureStream() { stop(); }

void PulseCaptureStream::wait_for_data(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (readable_ == 0) {
    if (lost_ || !stream_) {
      // A lost stream delivers nothing: the caller's passes go on at their
      // own pace until it stops.
      std::this_thread::sleep_until(deadline);
      return;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    connection_->iterate(std::chrono::duration_cast<std::chrono::microseconds>(deadline - now));
  }
}

Result<size_t> PulseCaptureStream::read_packet(std::vector<uint8_t>& pending) {
  if (readable_ == 0 || lost_ || !stream_) return size_t{0};
  const void* data = nullptr;
  size_t bytes = 0;
  // Fails only when the stream is no longer ready: nothing more will come.
  if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) {
    readable_ = 0;
    return size_t{0};
  }
  if (data) {
    auto* first = static_cast<const uint8_t*>(data);
    pending.insert(pending.end(), first, first + bytes);
  } else {
    // A hole in the stream: silence of its length.
    pending.resize(pending.size() + bytes, 0);
  }
  pa_stream_drop(stream_);
  readable_ -= std::min(bytes, readable_);
  return bytes;
}

bool PulseCaptureStream::lost() const { return lost_ || !stream_ || !connection_->ready(); }

void PulseCaptureStream::stop() {
  if (stream_) {
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  connection_.reset();
}

}  // namespace corvamote::platform::pulse
