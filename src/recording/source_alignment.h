#pragma once
// Keeps one source in step with the file's clock. A source delivers its audio
// in fragments, a little late now and then, while the mixer takes what is due
// every 20 ms; so the source keeps a margin in hand: it is first mixed once it
// holds a pass and the margin, and older audio beyond that, of the time
// already written as silence, is dropped then, so that every source starts
// with the same margin. When a source falls short all the same, the
// mixer writes silence in its place; when it later delivers the missed audio
// in a burst, that audio belongs to time already written and would put the
// source behind the other one for the rest of the recording. Such a backlog,
// once it has lasted a whole window, is dropped back to the margin, but never
// more than the silence written for the source since it was first mixed, so
// that a source in steady delivery loses nothing. The silence written before
// that, while the source started, is made up only for a backlog too large for
// steady delivery.

#include <cstddef>
#include <cstdint>

namespace corvamote::recording {

class SourceAlignment {
 public:
  // Samples of the file in the longest delivery a source makes when its
  // backend does not say (20 ms).
  static constexpr size_t usual_delivery = 320;
  // What a source keeps queued after each pass: one delivery, which a pass
  // may just miss, and as much again for a late one (40 ms for deliveries of
  // up to 20 ms).
  static constexpr size_t margin_for(size_t longest_delivery) { return 2 * longest_delivery; }
  // A backlog that stays above this for a whole window is a burst of late
  // audio (70 ms for deliveries of up to 20 ms). In steady delivery the
  // backlog after a pass stays within a delivery of the margin either way.
  static constexpr size_t burst_backlog_for(size_t longest_delivery) {
    return margin_for(longest_delivery) + longest_delivery * 3 / 2;
  }
  // Samples of the file per window (200 ms).
  static constexpr size_t window = 3200;

  explicit SourceAlignment(size_t longest_delivery = usual_delivery);

  // What a pass does with the source's queue before it mixes: drops `drop`
  // samples from the front, then takes up to `take`.
  struct Share {
    size_t drop = 0;
    size_t take = 0;
  };
  // For a pass that wants `wanted` samples of the `queued` ones: nothing until
  // the source holds the pass and the margin; from then on all it can.
  Share before_pass(size_t wanted, size_t queued);
  // After a pass wanted `wanted` samples, got `taken` and left `backlog`
  // queued: how many of the queued samples to drop from the front.
  size_t after_pass(size_t wanted, size_t taken, size_t backlog);
  void reset();

 private:
  size_t drop_to_margin(size_t backlog, uint64_t most);

  size_t longest_delivery_;
  size_t margin_;
  size_t burst_backlog_;
  bool mixed_ = false;
  uint64_t silence_written_ = 0;  // not yet made up by a drop
  // Of it, what was written since the source was first mixed and whose audio
  // may still come late.
  uint64_t silence_owed_ = 0;
  bool window_fell_short_ = false;
  size_t window_filled_ = 0;
  size_t window_min_backlog_ = SIZE_MAX;
};

}  // namespace corvamote::recording