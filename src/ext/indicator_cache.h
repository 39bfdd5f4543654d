// The per-thread cache of multi-output indicator runs, and the hook that empties it between instruments.
#pragma once

namespace lirn {

// All outputs of the indicator runs made on one worker thread for the instrument it is evaluating,
// so that operators reading different outputs of one indicator compute it once. The indicator
// operators add their entries and look-ups here; the passes over instruments only empty it.
class IndicatorCache {
public:
  // Drops every stored output, keeping the table's capacity. An internal fault while the cache is
  // in use (between acquire() and release()), which no caller between two instruments can meet.
  void clear();

  // Marks the cache as read or written by an operator; release() ends that use.
  void acquire();
  void release();
  bool in_use() const { return in_use_; }

private:
  bool in_use_ = false;
};

// The calling thread's cache, created empty on first use.
IndicatorCache& thread_indicator_cache();

// Empties the calling thread's cache. Called at the start of every instrument on the thread that
// evaluates it, so no indicator output of one instrument is reused for another.
void clear_indicator_cache();

}  // namespace lirn
