/*
 * Computes long-short weights per date. run_cs_sorting validates the parameters and checks the
 * factor for length and nulls, then run_per_date applies cs_sorting_kernel to each date. The
 * kernel ranks the values from highest down, assigns signed raw weights to the top and bottom
 * counts, and then normalises each side by its own total.
 */
#include "utils/cs_sorting.h"

#include <algorithm>

#include "common/format.h"
#include "common/saturate.h"
#include "utils/common/per_date.h"
#include "utils/common/total_order.h"

namespace lirn {

UtilsResult<WeightingMethod> parse_weighting_method(std::string_view text) {
  if (text == "equal") return WeightingMethod::Equal;
  if (text == "rank_weighted") return WeightingMethod::RankWeighted;
  return fail(UtilsError::invalid_parameter(
      fmt("weighting_method must be 'equal' or 'rank_weighted', got '{}'", text)));
}

namespace {

UtilsStatus check_params(const CsSortingParams& p) {
  // The negated conjunction also rejects NaN.
  if (!(p.top_pct > 0.0 && p.top_pct < 1.0)) return fail(UtilsError::invalid_parameter("top_pct must be in (0, 1)"));
  if (!(p.bottom_pct > 0.0 && p.bottom_pct < 1.0)) {
    return fail(UtilsError::invalid_parameter("bottom_pct must be in (0, 1)"));
  }
  // Keeps the two fractions together from covering more than every row.
  if (p.top_pct + p.bottom_pct > 1.0) {
    return fail(UtilsError::invalid_parameter("top_pct + bottom_pct must not exceed 1"));
  }
  return {};
}

}  // namespace

void cs_sorting_kernel(std::span<const double> values, const CsSortingParams& params, std::span<double> out) {
  const auto n = static_cast<std::uint32_t>(values.size());
  // Highest first; equal values keep row order, so ties go to the earlier row.
  const std::vector<std::uint32_t> order = positions_by_total_order(values, SortDirection::Descending);

  // E.g. n 10 with n_top 3 and n_bottom 2: ranks 1 to 3 go long, ranks 9 and 10 go short, and the
  // rest stay 0.
  const std::uint32_t n_top = sat_u32(params.top_pct * static_cast<double>(n));
  const std::uint32_t n_bottom = sat_u32(params.bottom_pct * static_cast<double>(n));
  const std::uint32_t short_after = n - n_bottom;
  // Sorted place i holds rank i + 1; the long test comes first.
  // Raw weights with their side's sign (1 each when equal), then each side divided by its total, so that
  // each side sums to 0.5 (equal) or 1 (rank-weighted) in absolute value.
  const bool equal = params.method == WeightingMethod::Equal;
  // Rows on neither side keep 0, and the sign of a raw weight marks its side for the normalising
  // pass.
  std::fill(out.begin(), out.end(), 0.0);
  double long_total = 0.0;
  double short_total = 0.0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t rank = i + 1;
    if (rank <= n_top) {
      // Rank-weighted long raw weights count down from n_top to 1, so the highest value weighs
      // most.
      const double raw = equal ? 1.0 : static_cast<double>(n_top - rank + 1);
      out[order[i]] = raw;
      long_total += raw;
    } else if (rank > short_after) {
      // The short raw weight grows with rank, so the lowest value gets the largest short weight.
      const double raw = equal ? 1.0 : static_cast<double>(rank - short_after + 1);
      out[order[i]] = -raw;
      short_total += raw;
    }
  }
  // A side with no rows has a total of 0 but also no weights of that sign, so nothing is divided
  // by zero.
  for (double& w : out) {
    if (w > 0.0) {
      // E.g. rank-weighted with n_top 3: raw weights 3, 2, 1 over a total of 6 give 0.5, 0.333 and
      // 0.167; with equal weighting each gets 0.5 / 3.
      w = equal ? 0.5 / long_total : w / long_total;
    } else if (w < 0.0) {
      // w is negative and short_total is positive, so the short weights stay negative.
      w = equal ? -0.5 / short_total : w / short_total;
    }
  }
}

UtilsResult<std::vector<double>> run_cs_sorting(std::span<const std::int64_t> dt, const FloatColumn& factor,
                                                const CsSortingParams& params) {
  if (auto ok = check_params(params); !ok) return fail(ok.error());
  // The length check comes before the null check, so a batch failing both reports the mismatch.
  if (dt.size() != factor.values.size()) return fail(UtilsError::schema("dt and factor length mismatch"));
  if (factor.has_nulls) return fail(UtilsError::schema("factor must not contain nulls"));
  // params is captured by reference; it outlives every task because run_per_date waits for all of
  // them.
  return run_per_date(dt, factor.values,
                      [&params](std::span<const double> v, std::span<double> out) { cs_sorting_kernel(v, params, out); });
}

}  // namespace lirn
