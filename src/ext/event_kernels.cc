#include "ext/event_kernels.h"

#include <cmath>
#include <limits>
#include <optional>

#include "common/fault.h"
#include "data/value.h"
#include "kernels/rolling_rank_quantile.h"

namespace lirn::event {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> undecided(std::size_t rows) { return std::vector<double>(rows, kNaN); }

double sign_of(bool up, bool down) { return up ? 1.0 : (down ? -1.0 : 0.0); }

// For every row i from `first` on, finds the first row k of the span [i - lead, i - lead + span) where
// stop(k) holds and hands it to decide(i, k), or nullopt when no row of the span stops. One backward
// pass: the span's start moves with i, so a single "next stopping row" pointer serves every row.
template <class Stop, class Decide>
void first_stop_in_spans(std::size_t rows, std::size_t first, std::size_t lead, std::size_t span, Stop stop,
                         Decide decide) {
  if (first >= rows) return;
  std::size_t next = rows;  // first stopping row at or after k
  std::size_t k = rows;     // rows [k, rows) have been looked at
  for (std::size_t i = rows; i-- > first;) {
    const std::size_t start = i - lead;
    while (k > start) {
      --k;
      if (stop(k)) next = k;
    }
    decide(i, next < start + span ? std::optional<std::size_t>(next) : std::nullopt);
  }
}

}  // namespace

void require_rows(std::span<const double> series, std::size_t rows) {
  if (series.size() < rows) index_fault(series.size(), series.size());
}

void limit_overlap(std::span<double> signal, std::int64_t max_overlap) {
  if (max_overlap <= 0) return;
  double last = 0.0;
  std::int64_t run = 0;
  for (double& v : signal) {
    if (std::isnan(v) || v == 0.0) continue;
    run = v == last ? run + 1 : 1;
    last = v;
    if (run > max_overlap) v = 0.0;
  }
}

std::vector<double> turning_points(std::span<const double> x) {
  std::vector<double> out = undecided(x.size());
  for (std::size_t i = 2; i < x.size(); ++i) {
    if (std::isnan(x[i - 2]) || std::isnan(x[i - 1]) || std::isnan(x[i])) continue;
    const double d0 = x[i - 1] - x[i - 2];
    const double d1 = x[i] - x[i - 1];
    out[i] = sign_of(d0 < 0.0 && d1 > 0.0, d0 > 0.0 && d1 < 0.0);
  }
  return out;
}

std::vector<double> quantile_breaks(std::span<const double> x, std::int32_t window, double q) {
  std::vector<double> out = undecided(x.size());
  const auto w = static_cast<std::size_t>(window);
  if (w == 0 || w > x.size()) return out;
  // Every decided row has a full window without NaN, where the rolling quantile over the window's
  // valid values is exactly the band.
  const std::vector<double> upper = rolling_quantile(x, window, q);
  const std::vector<double> lower = rolling_quantile(x, window, 1.0 - q);
  std::size_t nans = 0;  // NaN rows among the last w rows
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::isnan(x[i])) ++nans;
    if (i >= w && std::isnan(x[i - w])) --nans;
    if (i + 1 < w || nans > 0) continue;
    out[i] = sign_of(x[i] > upper[i], x[i] < lower[i]);
  }
  return out;
}

std::vector<double> change_rates(std::span<const double> x, std::int32_t n, double threshold) {
  std::vector<double> out = undecided(x.size());
  const auto lag = static_cast<std::size_t>(n);
  if (lag == 0) return out;
  for (std::size_t i = lag; i < x.size(); ++i) {
    const double base = x[i - lag];
    if (std::isnan(x[i]) || std::isnan(base) || base == 0.0) continue;
    const double r = (x[i] - base) / std::fabs(base);
    out[i] = sign_of(r > threshold, r < -threshold);
  }
  return out;
}

std::vector<double> vol_filtered(std::span<const double> signal, std::span<const double> vol, double threshold) {
  require_rows(vol, signal.size());
  std::vector<double> out = undecided(signal.size());
  for (std::size_t i = 0; i < signal.size(); ++i) {
    if (std::isnan(signal[i]) || std::isnan(vol[i])) continue;
    out[i] = vol[i] >= threshold ? signal[i] : 0.0;
  }
  return out;
}

std::vector<double> crossings(std::span<const double> a, std::span<const double> b, bool downward) {
  require_rows(b, a.size());
  std::vector<double> out = undecided(a.size());
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (std::isnan(a[i - 1]) || std::isnan(b[i - 1]) || std::isnan(a[i]) || std::isnan(b[i])) continue;
    if (a[i - 1] <= b[i - 1] && a[i] > b[i]) {
      out[i] = 1.0;
    } else if (downward && a[i - 1] >= b[i - 1] && a[i] < b[i]) {
      out[i] = -1.0;
    } else {
      out[i] = 0.0;
    }
  }
  return out;
}

std::vector<double> trends(std::span<const double> x, std::int32_t n) {
  std::vector<double> out = undecided(x.size());
  const auto steps = static_cast<std::size_t>(n);
  if (steps == 0 || steps >= x.size()) return out;
  // Step k (from row k-1 to row k) is a rise, a fall, flat or NaN. Scanning the n steps that end at
  // row i, the first step's kind decides: flat gives 0, NaN gives NaN; a rise or fall survives until
  // the first step of another kind, which gives NaN when it is a NaN step and 0 otherwise.
  enum : std::uint8_t { kRise, kFall, kFlat, kGap };
  auto kind = [&](std::size_t k) -> std::uint8_t {
    if (std::isnan(x[k]) || std::isnan(x[k - 1])) return kGap;
    return x[k] > x[k - 1] ? kRise : (x[k] < x[k - 1] ? kFall : kFlat);
  };
  // A backward pass keeps the first step after k whose kind differs from step k's.
  std::size_t change = x.size();
  std::uint8_t after = kGap;  // kind of step k + 1
  for (std::size_t k = x.size() - 1; k >= 1; --k) {
    const std::uint8_t here = kind(k);
    if (k + 1 < x.size() && after != here) change = k + 1;
    after = here;
    const std::size_t i = k + steps - 1;  // the row whose first step is k
    if (i >= x.size() || here == kGap) continue;
    if (here == kFlat) {
      out[i] = 0.0;
    } else if (change > i) {
      out[i] = here == kRise ? 1.0 : -1.0;
    } else {
      out[i] = kind(change) == kGap ? kNaN : 0.0;
    }
  }
  return out;
}

std::vector<double> long_crosses(std::span<const double> x, std::span<const double> y, std::int32_t n) {
  require_rows(y, x.size());
  std::vector<double> out = undecided(x.size());
  const auto span = static_cast<std::size_t>(n);
  if (span == 0) return out;
  auto pair_nan = [&](std::size_t k) { return std::isnan(x[k]) || std::isnan(y[k]); };
  first_stop_in_spans(
      x.size(), span, span, span, [&](std::size_t k) { return pair_nan(k) || x[k] >= y[k]; },
      [&](std::size_t j, std::optional<std::size_t> stop) {
        if (stop && pair_nan(*stop)) return;
        if (pair_nan(j)) return;
        out[j] = !stop && x[j] > y[j] ? 1.0 : 0.0;
      });
  return out;
}

std::vector<double> held_between(std::span<const double> cond, std::int32_t n1, std::int32_t n2) {
  std::vector<double> out = undecided(cond.size());
  const auto from = static_cast<std::size_t>(n1);
  const auto to = static_cast<std::size_t>(n2);
  first_stop_in_spans(
      cond.size(), from, from, from - to + 1, [&](std::size_t k) { return !truth(cond[k]); },
      [&](std::size_t i, std::optional<std::size_t> stop) {
        out[i] = !stop ? 1.0 : (std::isnan(cond[*stop]) ? kNaN : 0.0);
      });
  return out;
}

std::vector<double> held_every(std::span<const double> cond, std::int32_t n) {
  if (n == 0) return undecided(cond.size());
  return held_between(cond, n - 1, 0);
}

std::vector<double> held_once(std::span<const double> cond, std::int32_t n) {
  std::vector<double> out = undecided(cond.size());
  const auto span = static_cast<std::size_t>(n);
  if (span == 0) return out;
  std::size_t trues = 0, zeros = 0;  // among the last `span` rows
  for (std::size_t i = 0; i < cond.size(); ++i) {
    if (truth(cond[i])) ++trues;
    else if (!std::isnan(cond[i])) ++zeros;
    if (i >= span) {
      const double leaving = cond[i - span];
      if (truth(leaving)) --trues;
      else if (!std::isnan(leaving)) --zeros;
    }
    if (i + 1 < span) continue;
    out[i] = trues > 0 ? 1.0 : (zeros > 0 ? 0.0 : kNaN);
  }
  return out;
}

std::vector<double> first_triggers(std::span<const double> cond, std::int32_t n) {
  std::vector<double> out(cond.size());
  const auto gap = static_cast<std::size_t>(n);
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < cond.size(); ++i) {
    if (std::isnan(cond[i])) {
      out[i] = kNaN;
    } else if (!truth(cond[i])) {
      out[i] = 0.0;
    } else if (last && i <= *last + gap) {
      out[i] = 0.0;
    } else {
      out[i] = 1.0;
      last = i;
    }
  }
  return out;
}

std::vector<double> value_when(std::span<const double> cond, std::span<const double> data) {
  std::vector<double> out(cond.size());
  double carried = kNaN;
  for (std::size_t i = 0; i < cond.size(); ++i) {
    if (truth(cond[i])) carried = checked_at(data, i);
    out[i] = carried;
  }
  return out;
}

std::vector<double> between(std::span<const double> x, std::span<const double> lower, std::span<const double> upper) {
  require_rows(lower, x.size());
  require_rows(upper, x.size());
  std::vector<double> out = undecided(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::isnan(x[i]) || std::isnan(lower[i]) || std::isnan(upper[i])) continue;
    out[i] = lower[i] <= x[i] && x[i] <= upper[i] ? 1.0 : 0.0;
  }
  return out;
}

}  // namespace lirn::event
