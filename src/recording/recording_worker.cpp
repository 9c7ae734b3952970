#include "recording/recording_worker.h"

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "recording/capture_source.h"
#include "recording/mixer.h"
#include "recording/wav_writer.h"

namespace corvamote::recording {

namespace {

using namespace std::chrono_literals;

constexpr auto source_start_wait = 2s;
constexpr auto pass_interval = 20ms;
constexpr auto header_update_interval = 2s;
constexpr size_t samples_per_millisecond = 16;
constexpr const char* middle_dot_separator = " \u00B7 ";

// One capture thread as the worker sees it.
class SourceRun {
 public:
  SourceRun(platform::CaptureBackend& backend, Clock& clock, platform::SourceKind kind, std::optional<std::string> mic_device_id,
            const StopFlag& recording_stop, LevelCell level, LostCell lost, std::shared_ptr<SampleQueue> queue)
      : label_(platform::source_label(kind)), stop_{recording_stop} {
    auto [sender, receiver] = make_init_channel();
    receiver_.emplace(std::move(receiver));
    CaptureSourceInput input{kind,           std::move(mic_device_id), std::move(sender), stop_, std::move(level),
                             std::move(queue), std::move(lost)};
    try {
      thread_ = std::thread([&backend, &clock, input = std::move(input)]() mutable {
        try {
          capture_source_thread(backend, clock, std::move(input));
        } catch (...) {
          // Ends without a result, which the worker takes as a time-out.
        }
      });
    } catch (const std::system_error& e) {
      thread_error_ = label_ + " capture thread could not be started (" + e.what() + ")";
    }
  }
  SourceRun(const SourceRun&) = delete;
  SourceRun& operator=(const SourceRun&) = delete;
  ~SourceRun() {
    if (thread_.joinable()) {
      drop();
      thread_.join();
    }
  }

  // Its start-up result, waiting at most 2 s; none comes in time, or the
  // recording is stopped meanwhile: the time-out text.
  Status await_start(Clock& clock, const std::atomic<bool>& recording_stop) {
    if (thread_error_) return fail(*thread_error_);
    auto result = receiver_->receive_for(clock, source_start_wait, &recording_stop);
    if (!result) return fail(label_ + " initialization timed out.");
    return std::move(*result);
  }

  // The worker does not use this source: its thread ends and releases the
  // device.
  void drop() { stop_.source->store(true); }

  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::string label_;
  SourceStop stop_;
  std::optional<InitReceiver> receiver_;
  std::thread thread_;
  std::optional<std::string> thread_error_;
};

uint64_t samples_due(std::chrono::nanoseconds since_start) {
  if (since_start.count() <= 0) return 0;
  return static_cast<uint64_t>(since_start.count()) / 62'500;  // 16,000 per second, fraction dropped
}

// Mixes into the file until the stop flag is set, or until the file takes no
// more (a full disk): recording on would only pretend. Gives false for the
// latter; the writer keeps the failure.
bool run_mixing_loop(Clock& clock, const std::atomic<bool>& stop, Mixer& mixer, WavWriter& writer) {
  mixer.start_clock();
  const auto t0 = clock.steady_now();
  auto last_header_update = t0;
  uint64_t written = 0;
  while (!stop.load()) {
    clock.sleep_for(pass_interval);
    const auto now = clock.steady_now();
    const uint64_t target = samples_due(now - t0);
    if (target <= written) continue;
    const auto n = static_cast<size_t>(std::min<uint64_t>(target - written, Mixer::max_pass_samples));
    writer.append(mixer.pass(n));
    if (now - last_header_update >= header_update_interval) {
      (void)writer.update_header();
      last_header_update = now;
    }
    if (writer.failed()) return false;
    written += n;
  }
  return true;
}

}  // namespace

StartDecision decide_start(const std::optional<Status>& system, const std::optional<Status>& mic) {
  const bool system_ok = system && system->ok();
  const bool mic_ok = mic && mic->ok();
  const bool mic_failed = mic && !mic->ok();
  if (system_ok) {
    if (mic_failed && is_access_denied(mic->error())) return {false, false, false, mic->error()};
    return {true, true, mic_ok, {}};
  }
  if (mic_ok) return {true, false, true, {}};

  std::string error;
  for (const auto* result : {&mic, &system}) {
    if (!*result || (*result)->ok() || (*result)->error().empty()) continue;
    if (!error.empty()) error += middle_dot_separator;
    error += (*result)->error();
  }
  if (error.empty()) error = "Unable to initialize audio capture through the sound server.";
  return {false, false, false, error};
}

Status run_recording_worker(platform::CaptureBackend& backend, Clock& clock, RecordingWorkerInput input) {
  auto system_queue = std::make_shared<SampleQueue>();
  auto mic_queue = std::make_shared<SampleQueue>();
  std::optional<SourceRun> system, mic;
  if (input.capture_system)
    system.emplace(backend, clock, platform::SourceKind::system_output, input.mic_device_id, input.stop, input.system_level,
                   input.system_lost, system_queue);
  if (input.capture_mic)
    mic.emplace(backend, clock, platform::SourceKind::microphone, input.mic_device_id, input.stop, input.mic_level,
                input.mic_lost, mic_queue);

  std::optional<Status> system_result, mic_result;
  if (system) system_result = system->await_start(clock, *input.stop);
  if (mic) mic_result = mic->await_start(clock, *input.stop);
  const StartDecision decision = decide_start(system_result, mic_result);
  // A source that did not start is never mixed, and is stopped so that a late
  // start does not keep its device open.
  if (system && !decision.use_system) system->drop();
  if (mic && !decision.use_mic) mic->drop();

  const auto join_sources = [&] {
    if (system) system->join();
    if (mic) mic->join();
  };
  const auto abort = [&](const std::string& error) -> Status {
    input.stop->store(true);
    join_sources();
    input.start_result.send(fail(error));
    return fail(error);
  };
  if (!decision.record) return abort(decision.error);
  // Only the start gives up on a start-up, when it has waited too long.
  if (input.stop->load()) return abort("Recording stopped during start-up.");

  auto writer = WavWriter::create(input.file_path);
  if (!writer) return abort(writer.error());
  input.start_result.send(Status::success());

  Mixer mixer(system_queue, mic_queue, decision.use_system, decision.use_mic,
              static_cast<size_t>(backend.longest_delivery().count()) * samples_per_millisecond);
  if (!run_mixing_loop(clock, *input.stop, mixer, **writer)) {
    // The recording's own stop flag stays unset: it tells the recorder that
    // this recording ended without being asked to.
    if (system) system->drop();
    if (mic) mic->drop();
  }
  join_sources();
  (*writer)->append(mixer.tail());
  return (*writer)->finish();
}

}  // namespace corvamote::recording