// Rolling least-squares fit of x on a regressor: the slope, or the residual of the window's last row.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lirn {

// The length n of y's leading run when y is a row counter 1, 2, ..., n (each within 0.6 of k + 1, at
// least two values, nothing but NaN after them); none otherwise.
std::optional<std::size_t> counter_length(std::span<const double> y);

// The regressor of each window: y over the window's rows, or (sequence mode) 1, 2, ..., L whatever
// row the window ends on.
struct Regressor {
  std::span<const double> y;
  bool sequence = false;
};

// Fits x = alpha + beta * r over windows of L rows ending at each row t >= L - 1 (earlier rows NaN;
// L = 0 or L > len(x) gives NaN throughout). Pairs where x or r is NaN are dropped; NaN when fewer than
// two remain, when the remaining r are all equal, or when |m Srr - Sr^2| <= 1e-12 (m pairs). The slope
// kernel gives beta; the residual kernel x[t] - (beta r[t] + alpha), NaN when x[t] or r[t] is NaN.
// Outside sequence mode, a window reaching beyond the end of y is an index fault.
std::vector<double> rolling_regression_slope(std::span<const double> x, Regressor r, std::size_t length);
std::vector<double> rolling_regression_residual(std::span<const double> x, Regressor r, std::size_t length);

}  // namespace lirn
