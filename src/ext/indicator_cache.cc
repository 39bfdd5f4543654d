#include "ext/indicator_cache.h"

#include "common/fault.h"

namespace lirn {

void IndicatorCache::clear() {
  if (in_use_) fault("indicator cache cleared while in use");
}

void IndicatorCache::acquire() {
  if (in_use_) fault("indicator cache already in use");
  in_use_ = true;
}

void IndicatorCache::release() { in_use_ = false; }

IndicatorCache& thread_indicator_cache() {
  thread_local IndicatorCache cache;
  return cache;
}

void clear_indicator_cache() { thread_indicator_cache().clear(); }

}  // namespace lirn
