/*
 * Queries the server for its sources and applies the rules for which of them may be recorded. Each
 * query gives a libpulse callback a pointer to a local result, then waits in Connection::await,
 * which returns only once the operation has ended or been cancelled, so the local outlives the
 * writes to it. The choosing functions chain these queries under the caller's single deadline.
 * Results are variants in which the int is an error code, so a caller tests for it before using
 * the value.
 */
#include "platform/pulse/pulse_sources.h"

#include <pulse/error.h>
#include <pulse/introspect.h>

namespace corvamote::platform::pulse {

namespace {

// libpulse's structure and its strings are valid only during the callback, so what is needed later
// is copied out.
SourceInfo copy_source(const pa_source_info& info) {
  SourceInfo copy;
  copy.name = info.name ? info.name : "";
  if (info.description) copy.description = std::string(info.description);
  copy.is_monitor = info.monitor_of_sink != PA_INVALID_INDEX;
  // Only a definite "no" counts as unplugged: a source without ports, or a port whose availability
  // is unknown, stays usable.
  copy.unplugged = info.active_port && info.active_port->available == PA_PORT_AVAILABLE_NO;
  copy.spec = info.sample_spec;
  copy.channel_map = info.channel_map;
  return copy;
}

struct Gathered {
  std::vector<SourceInfo> sources;
  bool failed = false;
};

void gather_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* gathered = static_cast<Gathered*>(userdata);
  // The callback comes once per source with eol 0, then a last time without a source: eol is
  // positive at the end of the list and negative on an error.
  if (eol < 0) gathered->failed = true;
  if (info) gathered->sources.push_back(copy_source(*info));
}

}  // namespace

bool usable_microphone(const SourceInfo& source) { return !source.is_monitor && !source.unplugged; }

SourceOutcome find_source(Connection& connection, const std::string& name, Deadline deadline) {
  Gathered gathered;
  auto* operation = pa_context_get_source_info_by_name(connection.context(), name.c_str(), gather_source, &gathered);
  int code = connection.await(operation, deadline);
  if (code != PA_OK) return code;
  // await reports PA_OK for an operation that finished, even if the server's answer was an error
  // such as an unknown name, so the gathered result is checked as well.
  if (gathered.failed || gathered.sources.empty()) return connection.last_error();
  return gathered.sources.front();
}

std::variant<std::vector<SourceInfo>, int> list_sources(Connection& connection, Deadline deadline) {
  Gathered gathered;
  auto* operation = pa_context_get_source_info_list(connection.context(), gather_source, &gathered);
  int code = connection.await(operation, deadline);
  if (code != PA_OK) return code;
  if (gathered.failed) return connection.last_error();
  return std::move(gathered.sources);
}

std::variant<std::string, int> default_source_name(Connection& connection, Deadline deadline) {
  struct Answer {
    bool answered = false;
    std::string name;
  } answer;
  auto on_info = [](pa_context*, const pa_server_info* info, void* userdata) {
    auto* answer = static_cast<Answer*>(userdata);
    // Tells a server that replied but has no default source, which gives an empty name, from a
    // query that failed, which gives an error code.
    answer->answered = info != nullptr;
    if (info && info->default_source_name) answer->name = info->default_source_name;
  };
  int code = connection.await(pa_context_get_server_info(connection.context(), on_info, &answer), deadline);
  if (code != PA_OK) return code;
  if (!answer.answered) return connection.last_error();
  return answer.name;
}

SourceOutcome choose_source(Connection& connection, platform::SourceKind kind,
                            const std::optional<std::string>& mic_device_id, Deadline deadline) {
  if (kind == platform::SourceKind::system_output) {
    // Without a default sink the name does not resolve: PA_ERR_NOENTITY.
    return find_source(connection, "@DEFAULT_MONITOR@", deadline);
  }

  // A lookup that fails while the connection stands only means "not this
  // one"; a lost connection ends the search.
  auto usable = [](const SourceOutcome& outcome) {
    auto* source = std::get_if<SourceInfo>(&outcome);
    return source && usable_microphone(*source);
  };
  // A timeout counts as lost although the connection may stand: the deadline is shared, so a
  // further lookup would have no time left.
  auto lost = [&](const SourceOutcome& outcome) {
    auto* code = std::get_if<int>(&outcome);
    return !connection.ready() || (code && *code == PA_ERR_TIMEOUT);
  };
  // The outcome can hold an unusable source when the connection dropped just after the reply; the
  // code then comes from the connection.
  auto failure = [&](const SourceOutcome& outcome) {
    auto* code = std::get_if<int>(&outcome);
    return code ? *code : connection.last_error();
  };
  // An empty id and "default" name no particular device and go straight to the default source.
  if (mic_device_id && !mic_device_id->empty() && *mic_device_id != "default") {
    auto chosen = find_source(connection, *mic_device_id, deadline);
    if (usable(chosen)) return chosen;
    // If the named microphone is found but unplugged and the connection stands, neither test
    // returns and the search moves on to the default source.
    if (lost(chosen)) return failure(chosen);
  }
  auto fallback = find_source(connection, "@DEFAULT_SOURCE@", deadline);
  if (usable(fallback)) return fallback;
  if (lost(fallback)) return failure(fallback);

  // The default source is a monitor (or there is none): record the first
  // real microphone rather than a loopback.
  auto all = list_sources(connection, deadline);
  if (auto* code = std::get_if<int>(&all)) return *code;
  for (auto& source : std::get<std::vector<SourceInfo>>(all))
    if (usable_microphone(source)) return std::move(source);
  return PA_ERR_NOENTITY;
}

SourceOutcome exact_microphone(Connection& connection, const std::string& name, Deadline deadline) {
  auto found = find_source(connection, name, deadline);
  auto* source = std::get_if<SourceInfo>(&found);
  // A monitor or an unplugged microphone is reported like an absent one, while a failed lookup
  // keeps its own code, such as PA_ERR_TIMEOUT.
  if (source && !usable_microphone(*source)) return PA_ERR_NOENTITY;
  return found;
}

}  // namespace corvamote::platform::pulse
