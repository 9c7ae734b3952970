#include "recording/source_alignment.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvamote::recording {
namespace {

// One source's queue as the mixer works it: 20 ms passes of 320 samples, the
// source delivering 40 ms packets (640 samples) before every other pass.
struct Queue {
  SourceAlignment alignment{640};
  size_t queued = 0;
  size_t dropped = 0;
  size_t silence = 0;
  int passes = 0;

  static constexpr size_t packet = 640;
  bool packet_due() const { return passes % 2 == 0; }

  void pass(size_t delivered) {
    queued += delivered;
    const auto share = alignment.before_pass(320, queued);
    queued -= share.drop;
    dropped += share.drop;
    const size_t taken = std::min(queued, share.take);
    queued -= taken;
    silence += 320 - taken;
    const size_t drop = alignment.after_pass(320, taken, queued);
    queued -= drop;
    dropped += drop;
    ++passes;
  }
  void steady(int count) {
    for (int i = 0; i < count; ++i) pass(packet_due() ? packet : 0);
  }
};

TEST(SourceAlignment, AStallsLateAudioIsMadeUpOnceAndSteadyDeliveryLosesNothingAfter) {
  Queue source;
  source.steady(100);
  const size_t silence_before = source.silence, dropped_before = source.dropped;

  // 140 ms without a packet, then all of them at once.
  size_t missed = 0;
  for (int i = 0; i < 7; ++i) {
    missed += source.packet_due() ? Queue::packet : 0;
    source.pass(0);
  }
  source.pass(missed + (source.packet_due() ? Queue::packet : 0));
  source.steady(40);
  const size_t silence = source.silence - silence_before, made_up = source.dropped - dropped_before;
  EXPECT_GT(silence, 0u);
  // Back within a pass of where it stood: the backlog that only a burst has.
  EXPECT_GE(made_up + 320, silence);
  EXPECT_LE(made_up, silence);

  // From now on each packet comes 20 ms sooner, still in steady delivery.
  const size_t dropped_after = source.dropped;
  source.pass(Queue::packet + (source.packet_due() ? Queue::packet : 0));
  source.steady(200);
  EXPECT_EQ(source.dropped, dropped_after);
  EXPECT_EQ(source.silence - silence_before, silence);
}

}  // namespace
}  // namespace corvamote::recording