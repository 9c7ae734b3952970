/*
 * Turns a request for a kind of source into a running stream along one path: connect, choose a
 * source, start the stream. Opening and reopening share that path and pass in the function that
 * makes the choice. On success the stream takes over the connection; on failure the result carries
 * no stream but the step that failed and PulseAudio's text for it. Listing the microphones follows
 * its own path with a separate time bound. Between calls the object keeps nothing but its options.
 */
#include "platform/pulse/pulse_capture_backend.h"

#include <pulse/error.h>

#include <functional>

#include "platform/pulse/pulse_capture_stream.h"
#include "platform/pulse/pulse_connection.h"
#include "platform/pulse/pulse_sources.h"

namespace corvamote::platform::pulse {

namespace {

constexpr const char* client_name = "Corvamote";

Deadline deadline_after(std::chrono::milliseconds bound) { return std::chrono::steady_clock::now() + bound; }

platform::OpenResult failed(platform::StartStep step, int pa_error) {
  return platform::OpenResult{nullptr, start_failure(step, pa_error), {}};
}

using SourceChoice = std::function<SourceOutcome(Connection&, Deadline)>;

// Connects, picks the source with `choose` and starts a stream on it.
platform::OpenResult open_chosen(const PulseOptions& options, platform::SourceKind kind, const SourceChoice& choose) {
  // One deadline covers all the steps: with a 1500 ms bound, a connection that takes 1000 ms
  // leaves 500 ms for the lookup and the stream start-up together.
  auto deadline = deadline_after(options.open_timeout);
  auto connection = std::make_unique<Connection>(client_name);
  // This test has to come before connect, which uses the context without checking it for null.
  if (!connection->valid()) return failed(platform::StartStep::system_init, PA_ERR_INTERNAL);

  // A server that is absent, refuses us or does not answer leaves no device
  // to open; a refusal keeps the server's "Access denied" as its text.
  if (int code = connection->connect(options.server, deadline); code != PA_OK)
    return failed(platform::StartStep::device, code);

  auto source = choose(*connection, deadline);
  if (auto* code = std::get_if<int>(&source)) return failed(platform::StartStep::device, *code);

  // The connection moves into the stream here and must not be used in this function afterwards.
  auto started = PulseCaptureStream::start(std::move(connection), std::get<SourceInfo>(source),
                                           platform::source_label(kind), options.fragment, deadline);
  if (auto* failure = std::get_if<platform::StartFailure>(&started)) return platform::OpenResult{nullptr, *failure, {}};
  return platform::OpenResult{std::move(std::get<0>(started)), {}, {}};
}

}  // namespace

PulseCaptureBackend::PulseCaptureBackend(PulseOptions options) : options_(std::move(options)) {}

platform::OpenResult PulseCaptureBackend::open(platform::SourceKind kind, const std::optional<std::string>& mic_device_id) {
  // A microphone found under the name it was asked for, not the default one
  // in its place: a reopen must find that same device.
  bool by_name = false;
  // The lambda runs before open_chosen returns, so by_name is settled when it is read below.
  // Asking for "mic_a" and getting "mic_b" as the fallback leaves it false.
  auto opened = open_chosen(options_, kind, [&](Connection& connection, Deadline deadline) {
    auto outcome = choose_source(connection, kind, mic_device_id, deadline);
    auto* source = std::get_if<SourceInfo>(&outcome);
    by_name = kind == platform::SourceKind::microphone && source && mic_device_id && source->name == *mic_device_id;
    return outcome;
  });
  // Both tests are needed: the named source may have been found and its stream still have failed
  // to start.
  if (opened.stream && by_name) opened.named_microphone = mic_device_id;
  return opened;
}

platform::OpenResult PulseCaptureBackend::reopen(platform::SourceKind kind,
                                              const std::optional<std::string>& named_microphone) {
  // Without a remembered name there is no device to insist on, so the choice starts afresh and may
  // land on another default than before.
  if (kind != platform::SourceKind::microphone || !named_microphone) return open(kind, std::nullopt);
  // There is no fallback here: while the named microphone is absent the reopen fails, and the
  // caller can try again later.
  auto opened = open_chosen(options_, kind, [&](Connection& connection, Deadline deadline) {
    return exact_microphone(connection, *named_microphone, deadline);
  });
  if (opened.stream) opened.named_microphone = named_microphone;
  return opened;
}

platform::CaptureEndpointList PulseCaptureBackend::capture_endpoints() {
  auto deadline = deadline_after(options_.list_timeout);
  platform::CaptureEndpointList list;
  Connection connection(client_name);
  if (!connection.valid() || connection.connect(options_.server, deadline) != PA_OK) return list;

  auto default_name = default_source_name(connection, deadline);
  // A failed or empty answer only leaves default_id unset; the listing goes on with whatever time
  // is left.
  if (auto* name = std::get_if<std::string>(&default_name); name && !name->empty()) list.default_id = *name;
  auto sources = list_sources(connection, deadline);
  if (std::holds_alternative<int>(sources)) return list;

  std::vector<platform::CaptureEndpoint> endpoints;
  for (auto& source : std::get<std::vector<SourceInfo>>(sources)) {
    // This is the same test the choice of a source applies, so monitors and unplugged inputs are
    // not offered.
    if (!usable_microphone(source)) continue;
    endpoints.push_back(platform::CaptureEndpoint{source.name, source.description, true});
  }
  // Assigned only after the server's list arrived, so the early returns above leave this field as
  // it was constructed.
  list.endpoints = std::move(endpoints);
  return list;
}

}  // namespace corvamote::platform::pulse
