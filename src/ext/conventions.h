// What every registered operator shares: arguments read by position, series in place, scalars, windows, results.
#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "common/error.h"
#include "data/value.h"
#include "expr/operator.h"
#include "expr/registration.h"

namespace lirn {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A series argument: a number array viewed in place, any other value copied into an owned column
// (scalars repeated over their rows, truth values as 1.0 and 0.0). Not copyable: the view may point
// into its own column.
class Series {
public:
  explicit Series(const Value& value);
  Series(const Series&) = delete;
  Series& operator=(const Series&) = delete;

  std::span<const double> values() const { return view_; }
  std::size_t size() const { return view_.size(); }
  double operator[](std::size_t i) const { return view_[i]; }
  // Element i, or the fault "index out of bounds: the len is {} but the index is {}" past the end.
  double at(std::size_t i) const;

private:
  std::vector<double> owned_;
  std::span<const double> view_;
};

// The window reader: the value at index 0 (its read error unaltered); NaN, infinite or negative fails
// with Argument("operator", "window must be a finite non-negative number, got {}"); otherwise
// truncated toward zero and saturated to 2147483647.
Result<std::int32_t> parse_window(const Value& value);

// The argument values of one call, read strictly by position. A position without a default that the
// call does not supply faults with "index out of bounds: the len is {} but the index is {}", which
// the evaluator reports as "operator '{}' panicked: {}".
class OperatorArgs {
public:
  explicit OperatorArgs(std::span<const Value> values) : values_(values) {}

  std::size_t size() const { return values_.size(); }
  bool has(std::size_t pos) const { return pos < values_.size(); }
  const Value& at(std::size_t pos) const;

  Series series(std::size_t pos) const { return Series(at(pos)); }
  // Value::get_f64 at index 0; its error unaltered.
  Result<double> scalar(std::size_t pos) const;
  Result<std::int32_t> window(std::size_t pos) const { return parse_window(at(pos)); }

  // As above, but the default when the call does not supply the position.
  Result<double> scalar_or(std::size_t pos, double fallback) const;
  Result<std::int32_t> window_or(std::size_t pos, std::int32_t fallback) const;

private:
  std::span<const Value> values_;
};

// A column of n NaN values, to be filled by an operator and handed to number_result.
inline std::vector<double> nan_column(std::size_t n) { return std::vector<double>(n, kNaN); }

// The result of every registered operator: a double-precision number array over the column.
inline Value number_result(std::vector<double> column) { return Value::from_vec(std::move(column)); }

// f applied to every row of x, NaN rows passed on unaltered.
template <class F>
Value map_series(const Series& x, F f) {
  std::vector<double> out(x.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double v = x[i];
    out[i] = v != v ? v : f(v);
  }
  return number_result(std::move(out));
}

// A kernel of one series and a window, returning one value per row.
using SeriesWindowKernel = std::vector<double> (*)(std::span<const double> x, std::int32_t window);

// Marks a window position without a default.
inline constexpr std::int32_t kWindowRequired = -1;

// The operators that read x at position 0 and a window at position 1 (Default when omitted, unless
// required) and run one kernel.
template <SeriesWindowKernel K, std::int32_t Default = kWindowRequired>
Result<Value> series_window_op(OperatorArgs args) {
  const Series x = args.series(0);
  auto w = Default == kWindowRequired ? args.window(1) : args.window_or(1, Default);
  if (!w) return fail(w.error());
  return number_result(K(x.values(), *w));
}

// The same in the shape of a stateless operator's evaluate, to register directly.
template <SeriesWindowKernel K, std::int32_t Default = kWindowRequired>
Result<Value> series_window_op(const OperatorContext&, OperatorArgs args) {
  return series_window_op<K, Default>(args);
}

// A kernel of two series and a window.
using PairWindowKernel = std::vector<double> (*)(std::span<const double> x, std::span<const double> y,
                                                 std::int32_t window);

// The operators that read x at position 0, y at position 1 and a window at position 2.
template <PairWindowKernel K>
Result<Value> pair_window_op(OperatorArgs args) {
  const Series x = args.series(0);
  const Series y = args.series(1);
  auto w = args.window(2);
  if (!w) return fail(w.error());
  return number_result(K(x.values(), y.values(), *w));
}

// The body of a stateless operator: what evaluate computes from the context and the arguments.
using EvaluateFn = Result<Value> (*)(const OperatorContext& ctx, OperatorArgs args);

// An operator without state whose evaluate is one plain function.
template <EvaluateFn F>
class FunctionOperator : public Operator {
public:
  Result<Value> evaluate(const OperatorContext& ctx, std::span<const Value> args) const override {
    return F(ctx, OperatorArgs(args));
  }
};

// The factory of a stateless operator: ignores the call and always succeeds.
template <EvaluateFn F>
Result<std::unique_ptr<Operator>> function_factory(const OperatorCall&) {
  return std::make_unique<FunctionOperator<F>>();
}

// The body of a stateless operator's evaluate_lanes, on the arguments and lanes it is given.
using EvaluateLanesFn = bool (*)(OperatorArgs args, SeriesLanes series,
                                 std::span<const std::span<double>> out);

// A stateless operator that also runs several instruments side by side: F one by one, G in lanes.
template <EvaluateFn F, EvaluateLanesFn G>
class LanesOperator final : public FunctionOperator<F> {
public:
  bool has_lanes() const override { return true; }
  bool evaluate_lanes(std::span<const Value> args, SeriesLanes series,
                      std::span<const std::span<double>> out) const override {
    return G(OperatorArgs(args), series, out);
  }
};

template <EvaluateFn F, EvaluateLanesFn G>
Result<std::unique_ptr<Operator>> lanes_factory(const OperatorCall&) {
  return std::make_unique<LanesOperator<F, G>>();
}

// The registration record of a stateless operator evaluated by F, and by G for instruments side by side.
template <EvaluateFn F, EvaluateLanesFn G>
constexpr OperatorRegistration stateless_lanes(std::string_view name, std::string_view type, std::string_view category,
                                               std::string_view desc) {
  return OperatorRegistration{name, &lanes_factory<F, G>, type, category, desc};
}

// The registration record of a stateless operator evaluated by F.
template <EvaluateFn F>
constexpr OperatorRegistration stateless(std::string_view name, std::string_view type, std::string_view category,
                                         std::string_view desc) {
  return OperatorRegistration{name, &function_factory<F>, type, category, desc};
}

}  // namespace lirn
