// Event-driven weights: per instrument, +1/-1 signals open positions held until a timeout, reversal or stop-loss.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "utils/common/float_column.h"
#include "utils/common/symbol_index.h"
#include "utils/common/utils_error.h"

namespace lirn {

struct EventDrivenParams {
  std::uint64_t timeout_bars;
  double stoploss_bp;
};

// One instrument's signals and prices in time order; writes -1, 0 or +1 per bar into w (same length).
void event_driven_kernel(std::span<const double> signals, std::span<const double> prices,
                         const EventDrivenParams& params, std::span<double> w);

// The parameter and data checks, then the kernel for every instrument group; one weight per batch row.
UtilsResult<std::vector<double>> run_event_driven(const SymbolIndex& index, const FloatColumn& factor,
                                                  const FloatColumn& price, const EventDrivenParams& params);

}  // namespace lirn
