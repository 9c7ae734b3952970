// The recording's steady-state work, per second of audio: each source turns
// 48 kHz stereo float packets of 10 ms into 16 kHz mono samples (a capture
// pass per packet), and the worker mixes both queues into 16-bit samples and
// hands them to the file (a pass per 20 ms).
//
//   build/bench/recording_bench
//   taskset -c 3 build/bench/recording_bench --benchmark_repetitions=5
//
// "x_realtime" is how many seconds of audio one core handles per second of
// its time; "allocs_per_pass" counts heap allocations in the measured loop.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>

#include "recording/capture_source.h"
#include "recording/mixer.h"
#include "recording/wav_writer.h"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

// Counts every allocation of the process.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace corvamote::recording;

constexpr corvamote::platform::DeviceSampleFormat stereo_float_48k{2, 48000, 32, true};
constexpr size_t frames_per_packet = 480;  // 10 ms

// One second of a tone as 100 packets of device bytes.
std::vector<std::vector<uint8_t>> tone_packets(double hz, float amplitude) {
  std::vector<std::vector<uint8_t>> packets(100);
  for (size_t p = 0; p < packets.size(); ++p) {
    for (size_t f = 0; f < frames_per_packet; ++f) {
      const double t = static_cast<double>(p * frames_per_packet + f) / 48000.0;
      const float left = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * t));
      const float right = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * 1.01 * t));
      for (float v : {left, right}) {
        uint8_t bytes[4];
        std::memcpy(bytes, &v, 4);
        packets[p].insert(packets[p].end(), bytes, bytes + 4);
      }
    }
  }
  return packets;
}

struct Source {
  explicit Source(double hz, float amplitude) : packets(tone_packets(hz, amplitude)) { pending.reserve(32768); }
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> pending;
  CaptureConverter converter{stereo_float_48k};
  std::atomic<float> level{0.0f};
  std::shared_ptr<SampleQueue> queue = std::make_shared<SampleQueue>();

  void capture_pass(size_t packet) {
    const auto& bytes = packets[packet % packets.size()];
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    converter.process(pending, level, *queue);
  }
};

void report(benchmark::State& state, double audio_seconds_per_iteration, double passes_per_iteration,
            uint64_t allocations_before) {
  // Read before the counters, whose first use allocates.
  const uint64_t allocated = allocations.load() - allocations_before;
  state.counters["x_realtime"] =
      benchmark::Counter(audio_seconds_per_iteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["allocs_per_pass"] =
      static_cast<double>(allocated) / (passes_per_iteration * static_cast<double>(state.iterations()));
}

// The capture side of one second: 100 passes per source, each converting a
// 10 ms packet and queueing the result.
void BM_CaptureBothSources(benchmark::State& state) {
  Source system(440.0, 0.3f), mic(220.0, 0.2f);
  const auto drain = [&] {
    for (Source* s : {&system, &mic}) s->queue->with_samples([](SampleRing& ring) { ring.clear(); });
  };
  for (size_t p = 0; p < 100; ++p) system.capture_pass(p), mic.capture_pass(p);  // warm up
  drain();
  const uint64_t before = allocations.load();
  for (auto _ : state) {
    for (size_t p = 0; p < 100; ++p) {
      system.capture_pass(p);
      mic.capture_pass(p);
    }
    state.PauseTiming();
    drain();
    state.ResumeTiming();
  }
  report(state, 1.0, 200.0, before);
}

// The worker side of one second: 50 passes, each taking 320 samples (20 ms)
// from both queues, mixing them and handing them to the file.
void BM_WorkerPasses(benchmark::State& state) {
  Source system(440.0, 0.3f), mic(220.0, 0.2f);
  Mixer mixer(system.queue, mic.queue, true, true);
  auto writer = WavWriter::create("/dev/null");
  const auto fill = [&] {
    for (size_t p = 0; p < 100; ++p) system.capture_pass(p), mic.capture_pass(p);
  };
  fill();
  for (int pass = 0; pass < 50; ++pass) (*writer)->append(mixer.pass(320));  // warm up
  const uint64_t before = allocations.load();
  for (auto _ : state) {
    state.PauseTiming();
    fill();
    state.ResumeTiming();
    for (int pass = 0; pass < 50; ++pass) (*writer)->append(mixer.pass(320));
  }
  report(state, 1.0, 50.0, before);
}

// Everything of one second of audio in order: 100 capture passes per source
// and 50 worker passes.
void BM_OneSecondOfRecording(benchmark::State& state) {
  Source system(440.0, 0.3f), mic(220.0, 0.2f);
  Mixer mixer(system.queue, mic.queue, true, true);
  auto writer = WavWriter::create("/dev/null");
  for (int i = 0; i < 2; ++i) system.capture_pass(i), mic.capture_pass(i), (*writer)->append(mixer.pass(160));
  const uint64_t before = allocations.load();
  for (auto _ : state) {
    for (size_t pass = 0; pass < 50; ++pass) {
      system.capture_pass(2 * pass);
      mic.capture_pass(2 * pass);
      system.capture_pass(2 * pass + 1);
      mic.capture_pass(2 * pass + 1);
      (*writer)->append(mixer.pass(320));
    }
  }
  report(state, 1.0, 250.0, before);
}

// The whole second first: it is the figure that counts; the two halves after
// it show where the time goes.
BENCHMARK(BM_OneSecondOfRecording)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureBothSources)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorkerPasses)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
