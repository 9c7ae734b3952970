/*
 * Plays known sine tones into PulseAudio sinks, gathers what a stream delivers and measures how
 * strongly each tone came through. TonePlayer writes a WAV and gives it to paplay through a
 * ChildProcess, capture() collects channel 0 as floats, and tone_level() reduces samples to one
 * number that mixed_tone_level() predicts for a mix. PrivateServer runs its own pulseaudio daemon
 * as another ChildProcess under a temporary directory, and SilentServer offers a socket that is
 * never served. Waits for a server or player poll against a steady-clock deadline.
 */
#include "pulse_test_support.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace corvamote::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// WAV fields are little-endian, so the low byte goes first whatever the host's order: 0x1234 is
// written as 34 12.
void put_u16(std::ofstream& out, uint16_t v) {
  char b[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
  out.write(b, 2);
}
void put_u32(std::ofstream& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

// Rows of `pactl list short <what>` split at tabs.
std::vector<std::vector<std::string>> pactl_rows(const std::string& what, const std::string& server = "") {
  std::vector<std::vector<std::string>> rows;
  // The option carries its own trailing space. With no server named it vanishes and pactl picks
  // its default one.
  std::string server_option = server.empty() ? "" : "-s " + server + " ";
  std::stringstream in(run_command("pactl " + server_option + "list short " + what));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) rows.push_back(split_fields(line));
  return rows;
}

// Keys stay the text pactl printed, so they match the source index column of other listings
// without conversion.
std::map<std::string, std::string> index_to_name(const std::string& what, const std::string& server) {
  std::map<std::string, std::string> names;
  for (auto& row : pactl_rows(what, server))
    if (row.size() >= 2) names[row[0]] = row[1];
  return names;
}

// The path must fit sun_path together with its closing zero, as snprintf cuts off anything longer.
sockaddr_un unix_address(const fs::path& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  return address;
}

// The socket file appears when the server binds it, a moment before it
// listens: a client in between is refused.
bool accepts_connections(const fs::path& socket_path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address = unix_address(socket_path);
  // Interrupted or refused alike: the caller asks again.
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace

void write_tone_wav(const fs::path& file, double frequency, double amplitude, double seconds, unsigned rate,
                    unsigned channels) {
  // Part frames are dropped. 40 s at 48000 Hz in stereo makes 1920000 frames and 7680000 data
  // bytes.
  auto frames = static_cast<uint32_t>(seconds * rate);
  uint32_t data_bytes = frames * channels * 2;
  std::ofstream out(file, std::ios::binary);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own 8-byte chunk header, so the 44 header bytes count as 36.
  put_u32(out, 36 + data_bytes);
  out.write("WAVEfmt ", 8);
  // A format chunk of 16 bytes: PCM, channels, rate, bytes per second, bytes per frame, bits per
  // sample. Stereo at 48000 Hz gives 192000 bytes per second and 4 per frame.
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, static_cast<uint16_t>(channels));
  put_u32(out, rate);
  put_u32(out, rate * channels * 2);
  put_u16(out, static_cast<uint16_t>(channels * 2));
  put_u16(out, 16);
  out.write("data", 4);
  put_u32(out, data_bytes);
  std::vector<char> frame(channels * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    // The amplitude must not exceed 1, or the peak no longer fits 16 bits; 0.5 peaks at about
    // 16384.
    auto v = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * std::numbers::pi * frequency * i / rate)));
    for (unsigned c = 0; c < channels; ++c) {
      frame[2 * c] = static_cast<char>(v & 0xff);
      frame[2 * c + 1] = static_cast<char>((v >> 8) & 0xff);
    }
    out.write(frame.data(), static_cast<std::streamsize>(frame.size()));
  }
  // Stream errors stick, so a file that could not be opened is reported here too.
  if (!out) throw std::runtime_error("could not write " + file.string());
}

// The child inherits this process's environment, except that names in env_changes are left out of
// the copy and added with their new values, so no stale duplicate can win.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_changes) {
  std::vector<std::string> env_texts;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto name = entry.substr(0, entry.find('='));
    if (!env_changes.contains(name)) env_texts.push_back(entry);
  }
  for (auto& [name, value] : env_changes) env_texts.push_back(name + "=" + value);
  // Pointers are taken only once env_texts is complete, because a later push_back could move the
  // strings and leave them dangling. Both arrays end in null, as posix_spawnp requires.
  std::vector<char*> args, env;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env_texts) env.push_back(e.data());
  env.push_back(nullptr);
  if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), env.data()) != 0)
    throw std::runtime_error("could not start " + argv[0]);
}

ChildProcess::~ChildProcess() { stop(); }

// A pid of -1 marks a child already reaped, which makes a second stop, such as the destructor's,
// do nothing. The check matters: kill() with -1 would signal every process this user may signal.
void ChildProcess::stop(int signal) {
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  int status = 0;
  // Blocks until the child is gone and reaps it, so no zombie stays behind.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

// The status is waitpid's raw value, to be read with WIFEXITED and its kin. None means either a
// time-out or a child reaped earlier. The child is looked at before the clock, so a zero timeout
// still checks once.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TonePlayer::TonePlayer(const std::string& sink, double frequency, double amplitude, unsigned channels) {
  auto file = dir_.path() / "tone.wav";
  write_tone_wav(file, frequency, amplitude, 40.0, 48000, channels);
  // Counted before the player starts, so its stream shows as one more even when other players run:
  // with one playing, the second waits for a count of two.
  auto sinks_before = pactl_rows("sink-inputs").size();
  // A latency of its own choosing: a null sink renders in blocks of the
  // latency its streams ask for, and one of 2 s (the player's default) would
  // hold back a new listener's first samples; too short a one underruns when
  // the machine is busy.
  player_.emplace(std::vector<std::string>{"paplay", "--latency-msec=500", "--device=" + sink, file.string()});
  // Play before anyone listens, so a capture never starts on silence.
  const auto deadline = std::chrono::steady_clock::now() + 30s;  // a net, with room for a busy machine
  while (pactl_rows("sink-inputs").size() <= sinks_before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
}

// The recurrence leaves the squared magnitude of one frequency bin in two state values. Over whole
// cycles a sine of amplitude A gives a magnitude of A * N / 2, hence the final scaling: 0.5 over
// 1600 samples gives 400, and 2 * 400 / 1600 is 0.5 again.
double tone_amplitude(const std::vector<float>& samples, double sample_rate, double frequency) {
  if (samples.empty()) return 0;
  double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / sample_rate);
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  // Rounding can push the power of an absent tone slightly below zero, where sqrt would give NaN.
  return 2 * std::sqrt(std::max(0.0, power)) / static_cast<double>(samples.size());
}

std::vector<double> tone_levels_by_block(const std::vector<float>& samples, double frequency) {
  // 440 Hz fits 44 cycles in a block and 1000 Hz fits 100, so neither leaks into the other's
  // level. An incomplete last block is dropped: 4000 samples give two levels.
  constexpr size_t block = 1600;
  std::vector<double> levels;
  for (size_t at = 0; at + block <= samples.size(); at += block)
    levels.push_back(tone_amplitude({samples.begin() + static_cast<std::ptrdiff_t>(at),
                                     samples.begin() + static_cast<std::ptrdiff_t>(at + block)},
                                    16000, frequency));
  return levels;
}

double tone_level(const std::vector<float>& samples, double frequency) {
  auto levels = tone_levels_by_block(samples, frequency);
  if (levels.empty()) return 0;
  // With an even count this is the upper of the two middle values. Fewer than 1600 samples give no
  // block and a level of 0.
  auto middle = levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2);
  std::nth_element(levels.begin(), middle, levels.end());
  return *middle;
}

double mixed_tone_level(double frequency, const std::vector<double>& tones, double amplitude) {
  std::vector<float> mixed;
  for (int i = 0; i < 16000; ++i) {
    double sum = 0;
    for (double tone : tones) sum += amplitude * std::sin(2 * std::numbers::pi * tone * i / 16000);
    // Repeats the 16-bit round trip, scaling by 32767 but reading back by 32768 as as_floats()
    // does. A sum of 0.5 becomes 15142, then about 0.4621.
    mixed.push_back(static_cast<float>(std::trunc(std::tanh(sum) * 32767) / 32768));
  }
  return tone_level(mixed, frequency);
}

// The command goes through a shell. Its exit status is dropped, so a failure shows only as missing
// output, and standard error is not collected unless the command redirects it.
std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// Gives one entry per stream, so a source read by two clients appears twice. An index absent from
// the source listing yields an empty name.
std::vector<std::string> sources_recorded_by_clients(const std::string& server) {
  auto sources = index_to_name("sources", server);
  std::vector<std::string> names;
  // Columns: index, source index, client index ("-" for a module), driver, spec.
  for (auto& row : pactl_rows("source-outputs", server))
    if (row.size() >= 3 && row[2] != "-") names.push_back(sources[row[1]]);
  return names;
}

Captured capture(platform::CaptureStream& stream, std::chrono::milliseconds duration, std::chrono::milliseconds give_up) {
  Captured out;
  out.started = std::chrono::steady_clock::now();
  auto format = stream.format();
  // Samples are taken to be 32-bit floats, interleaved by channel.
  size_t frame_bytes = static_cast<size_t>(format.channels) * 4;
  std::vector<uint8_t> pending;
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    // Until something arrives the limit is give_up, counted from the start; afterwards it is
    // duration, counted from the first delivery.
    if (out.deliveries.empty() ? now - out.started >= give_up : now - out.deliveries.front() >= duration) break;
    stream.wait_for_data(40ms);
    // The cap on reads per pass lets the time check above run even when the stream always has
    // more. An empty or failed read ends the pass, not the capture.
    for (int i = 0; i < 32; ++i) {
      auto got = stream.read_packet(pending);
      if (!got || *got == 0) break;
      out.deliveries.push_back(std::chrono::steady_clock::now());
      out.delivery_bytes.push_back(*got);
    }
    size_t frames = pending.size() / frame_bytes;
    for (size_t f = 0; f < frames; ++f) {
      float x;
      // Copied rather than cast, since a byte buffer promises no alignment for float.
      std::memcpy(&x, pending.data() + f * frame_bytes, 4);
      out.first_channel.push_back(x);
    }
    // Bytes of an unfinished frame wait for the next pass: of 20 stereo bytes, 16 are used and 4
    // stay.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(frames * frame_bytes));
  }
  return out;
}

// Dividing by 32768 maps -32768 to exactly -1 and keeps 32767 just under 1. A start past the end
// gives an empty result.
std::vector<float> as_floats(const std::vector<int16_t>& samples, size_t first) {
  std::vector<float> out;
  for (size_t i = first; i < samples.size(); ++i) out.push_back(static_cast<float>(samples[i]) / 32768.0f);
  return out;
}

PrivateServer::PrivateServer() {
  auto run = dir_.path() / "run";
  auto home = dir_.path() / "home";
  fs::create_directories(home);
  fs::create_directory(run);
  fs::permissions(run, fs::perms::owner_all);
  // Reachable by other users, whom the server then asks for credentials.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  start();
}

void PrivateServer::start() {
  auto run = dir_.path() / "run";
  auto home = dir_.path() / "home";
  auto socket = dir_.path() / "native";
  // Staying in the foreground makes the spawned pid the server's own, so signals reach it. With -n
  // no default script is loaded, leaving just the two modules named here, and the negative idle
  // time keeps the server up without clients.
  daemon_.emplace(
      std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
                               "--disallow-exit", "--log-target=file:" + (dir_.path() / "pulse.log").string(),
                               "-L", "module-native-protocol-unix socket=" + socket.string(), "-L",
                               "module-null-sink sink_name=priv rate=48000 channels=2"},
      // Off the session bus, where the sandbox's server already holds the
      // server's well-known name.
      std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", run.string()},
                                         {"HOME", home.string()},
                                         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string()}});
  const auto deadline = std::chrono::steady_clock::now() + 30s;  // a net, with room for a busy machine
  while (!accepts_connections(socket) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // The loop ends on success or on time running out; asking once more tells them apart.
  if (!accepts_connections(socket)) throw std::runtime_error("the private PulseAudio server did not start");
}

std::string PrivateServer::address() const { return "unix:" + (dir_.path() / "native").string(); }

// SIGKILL gives the server no chance to tidy up or say goodbye to clients. The process has been
// reaped when this returns.
void PrivateServer::kill_now() { daemon_->stop(SIGKILL); }

void PrivateServer::restart() {
  // The killed server's socket stays behind: wait for the new one's.
  fs::remove(dir_.path() / "native");
  daemon_.reset();
  start();
}

// Nothing here calls accept(). The kernel completes connections while the backlog has room, so a
// client connects and then waits for a reply that never comes.
SilentServer::SilentServer() {
  auto path = dir_.path() / "silent";
  fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = unix_address(path);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0)
    throw std::runtime_error("cannot listen on " + path.string());
}

SilentServer::~SilentServer() { close(fd_); }

std::string SilentServer::address() const { return "unix:" + (dir_.path() / "silent").string(); }

}  // namespace corvamote::testing
