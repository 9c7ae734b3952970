#pragma once
// The server's sources as the backend needs them: looking one up, listing
// them, and choosing the one a capture stream records from.

#include <pulse/channelmap.h>
#include <pulse/sample.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/capture_backend.h"
#include "platform/pulse/pulse_connection.h"

namespace corvamote::platform::pulse {

struct SourceInfo {
  std::string name;
  std::optional<std::string> description;
  // A loopback of a sink, never a microphone.
  bool is_monitor = false;
  // Its active port says nothing is plugged in.
  bool unplugged = false;
  pa_sample_spec spec{};
  pa_channel_map channel_map{};
};

// A source a microphone may record from: no monitor, and something plugged in.
bool usable_microphone(const SourceInfo& source);

// A source, or the PA_ERR_* code of the failure.
using SourceOutcome = std::variant<SourceInfo, int>;

// Looks a source up by name (the server also resolves @DEFAULT_SOURCE@ and
// @DEFAULT_MONITOR@).
SourceOutcome find_source(Connection& connection, const std::string& name, Deadline deadline);

// Every source in the server's order, or the PA_ERR_* code of the failure.
std::variant<std::vector<SourceInfo>, int> list_sources(Connection& connection, Deadline deadline);

// The default source's name, or the PA_ERR_* code of the failure.
std::variant<std::string, int> default_source_name(Connection& connection, Deadline deadline);

// The source a stream of `kind` records from. The system output is the
// monitor of the default sink. A microphone is the source named by the id
// when that is a real one, else the default source; when the default source
// is itself a monitor, the first microphone the server lists; with none at
// all the choice fails with PA_ERR_NOENTITY. Never a monitor.
SourceOutcome choose_source(Connection& connection, platform::SourceKind kind,
                            const std::optional<std::string>& mic_device_id, Deadline deadline);

// The microphone source of that name and no other: PA_ERR_NOENTITY when it is
// absent or is no microphone.
SourceOutcome exact_microphone(Connection& connection, const std::string& name, Deadline deadline);

}  // namespace corvamote::platform::pulse
