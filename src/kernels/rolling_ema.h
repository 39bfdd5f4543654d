// Exponential moving average with a span, missing rows decaying the weights.
#pragma once
#include <span>
#include <vector>

namespace lirn {

// span >= 1: alpha = 2 / (span + 1); 0 < span < 1: alpha = span. Each row first decays the weight sum
// W and the weighted sum S by (1 - alpha); a valid value then adds 1 to W and itself to S. The result
// is S / W (NaN while W is 0). span 0 is the expanding form: row i weighs row j by beta^(i-j) with
// beta = 1 - 2 / (i + 2), normalised by the weights of all rows 0..i (missing ones included), each
// row computed from scratch (quadratic in the length). Faults "N must be >= 0." for a negative or
// NaN span on a non-empty input.
void ema(std::span<const double> values, double span, std::span<double> out);
std::vector<double> ema(std::span<const double> values, double span);

}  // namespace lirn
