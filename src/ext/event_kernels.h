// Event-signal kernels over spans of doubles: +1 long, -1 short, 0 none, NaN undecided.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lirn::event {

// A condition holds where it is neither 0 (either sign) nor NaN, as truth() says.

// A second series must cover every row of the first; a shorter one is the index fault of its first
// missing row.
void require_rows(std::span<const double> series, std::size_t rows);

// Thins runs of equal non-zero signals in place: the (max_overlap + 1)-th and later signals of a run
// become 0. Zeros and NaN do not end a run; only a different non-zero signal does. A limit of 0 or
// below keeps the signal intact.
void limit_overlap(std::span<double> signal, std::int64_t max_overlap);

// Signals before the overlap limit; each output has one row per row of the first series.

// 1 after a fall then a rise, -1 after a rise then a fall.
std::vector<double> turning_points(std::span<const double> x);
// 1 above the q-quantile of the trailing `window` rows (the row included), -1 below the
// (1-q)-quantile; NaN while the window is not full or holds a NaN; window 0 gives NaN everywhere.
std::vector<double> quantile_breaks(std::span<const double> x, std::int32_t window, double q);
// 1 when the n-row relative change exceeds threshold, -1 when it is below -threshold.
std::vector<double> change_rates(std::span<const double> x, std::int32_t n, double threshold);
// The signal where vol >= threshold, 0 elsewhere, NaN where either is NaN.
std::vector<double> vol_filtered(std::span<const double> signal, std::span<const double> vol, double threshold);
// 1 where a crosses above b; where it crosses below, -1 when `downward` is set, else 0.
std::vector<double> crossings(std::span<const double> a, std::span<const double> b, bool downward);
// 1 after n rises in a row, -1 after n falls in a row, 0 otherwise.
std::vector<double> trends(std::span<const double> x, std::int32_t n);

// Condition and crossing signals (no overlap limit).

// 1 when x stayed below y over the n rows before and is above it now.
std::vector<double> long_crosses(std::span<const double> x, std::span<const double> y, std::int32_t n);
// 1 when cond held on every row from n1 rows back to n2 rows back (n1 >= n2).
std::vector<double> held_between(std::span<const double> cond, std::int32_t n1, std::int32_t n2);
// 1 when cond held on each of the last n rows (the row included).
std::vector<double> held_every(std::span<const double> cond, std::int32_t n);
// 1 when cond held on at least one of the last n rows; NaN when all of them are NaN.
std::vector<double> held_once(std::span<const double> cond, std::int32_t n);
// 1 for a trigger more than n rows after the last accepted one, 0 for a repeat or a false row.
std::vector<double> first_triggers(std::span<const double> cond, std::int32_t n);
// The data value of the last row where cond held, NaN before the first.
std::vector<double> value_when(std::span<const double> cond, std::span<const double> data);
// 1 when lower <= x <= upper.
std::vector<double> between(std::span<const double> x, std::span<const double> lower, std::span<const double> upper);

}  // namespace lirn::event
