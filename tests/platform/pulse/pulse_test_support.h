#pragma once
// What the tests on the sandbox's PulseAudio server share: tone files and
// players feeding the virtual sinks, a tone detector, a look at which source
// the server says a stream records from, and a private server of a test's own.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture_backend.h"
#include "support/temp_dir.h"

namespace corvamote::testing {

// Writes a 16-bit PCM WAV holding a sine of `frequency` at `amplitude` (of
// full scale) on every channel.
void write_tone_wav(const std::filesystem::path& file, double frequency, double amplitude, double seconds,
                    unsigned rate = 48000, unsigned channels = 2);

// Runs a program; stopped by its process id when the object goes.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_changes = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Sends `signal` and reaps the process.
  void stop(int signal = 15);
  // Waits for the process to end by itself; gives its wait status, or none
  // after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
};

// Keeps a tone playing into a sink (through `paplay`) while it lives.
class TonePlayer {
 public:
  TonePlayer(const std::string& sink, double frequency, double amplitude = 0.5, unsigned channels = 2);

 private:
  TempDir dir_;
  std::optional<ChildProcess> player_;
};

// Amplitude of the `frequency` component of `samples` (Goertzel); a full-scale
// sine of that frequency gives 1.
double tone_amplitude(const std::vector<float>& samples, double sample_rate, double frequency);

// The amplitude of `frequency` in each block of 100 ms of a 16 kHz recording
// (a whole number of cycles of the test tones).
std::vector<double> tone_levels_by_block(const std::vector<float>& samples, double frequency);

// A tone's level in a 16 kHz recording: the median over its blocks. A source
// that lags the file's clock for a moment gets silence there and a drop
// later; the odd block with such a seam does not move the median.
double tone_level(const std::vector<float>& samples, double frequency);

// The level `frequency` should have in a recording of `tones`, each at
// `amplitude` in its source: the tones added and passed through tanh as the
// mixer does, measured the same way.
double mixed_tone_level(double frequency, const std::vector<double>& tones, double amplitude = 0.5);

// Runs a command and gives its standard output.
std::string run_command(const std::string& command);

// The names of the sources that the server's record streams of clients (not
// its own modules) currently read from; the sandbox's server when none given.
std::vector<std::string> sources_recorded_by_clients(const std::string& server = "");

// What a capture gathered: channel 0 of the stream as floats, and when each
// delivery came.
struct Captured {
  std::vector<float> first_channel;
  std::vector<std::chrono::steady_clock::time_point> deliveries;
  std::vector<size_t> delivery_bytes;
  std::chrono::steady_clock::time_point started;
};

// Reads `stream` the way the capture thread does, for `duration` counted
// from its first non-empty delivery (or until `give_up` without any).
Captured capture(platform::CaptureStream& stream, std::chrono::milliseconds duration,
                 std::chrono::milliseconds give_up = std::chrono::milliseconds(20000));

// The samples as floats of full scale 1, from `first` on.
std::vector<float> as_floats(const std::vector<int16_t>& samples, size_t first = 0);

// A PulseAudio server of the test's own, with a sink `priv`, on a socket of
// its own; stopped by its process id.
class PrivateServer {
 public:
  PrivateServer();
  // The address to hand the backend.
  std::string address() const;
  void kill_now();
  // Starts it again at the same address after kill_now().
  void restart();

 private:
  void start();

  TempDir dir_;
  std::optional<ChildProcess> daemon_;
};

// A socket that takes connections into its backlog and never answers.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::string address() const;

 private:
  TempDir dir_;
  int fd_ = -1;
};

}  // namespace corvamote::testing
