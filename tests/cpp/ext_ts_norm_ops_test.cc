// The TSNorm operators through compiled expressions: argument binding, defaults, checks, engine errors.
#include <gtest/gtest.h>

#include <cmath>

#include "ext_test_support.h"
#include "utils/ts_norm/method.h"

namespace lirn::testing {
namespace {

// A wavy series with trends and a few repeated values, long enough for every default window.
std::vector<double> wave(std::size_t n) {
  // Rounding to whole numbers makes neighbouring rows repeat, and the 0.2 * i term adds a slow
  // rise; row 0 is round(100 + 0) = 100.
  std::vector<double> x;
  for (std::size_t i = 0; i < n; ++i) x.push_back(std::round(100.0 + 10.0 * std::sin(0.3 * i) + 0.2 * i));
  return x;
}

// Day numbers 0 .. n-1, the series as `x`, and an all-NaN column `nan` of the same length that
// lets a case pass NaN as a parameter through `$nan`.
FactorData with_x(std::vector<double> x) {
  std::vector<std::int64_t> days;
  for (std::size_t i = 0; i < x.size(); ++i) days.push_back(static_cast<std::int64_t>(i));
  const std::size_t n = x.size();
  return instrument(days, {{"x", std::move(x)}, {"nan", std::vector<double>(n, NaN)}});
}

// Builds the reference method: the kind's defaults, then the given values written over its
// parameters in the order ts_norm_params lists them, so fewer values keep the later defaults and
// surplus values are dropped.
TsNormMethod method(TsNormKind kind, std::initializer_list<double> params = {}) {
  TsNormMethod m = TsNormMethod::defaults(kind);
  auto value = params.begin();
  for (const TsNormParam& p : ts_norm_params(kind)) {
    if (value == params.end()) break;
    // Count parameters go through a cast to an unsigned integer, which truncates, so 2.9 becomes 2
    // as the "TSNormSma($x, 2.9)" case expects.
    if (p.is_count()) set_count(m, p, static_cast<std::uint64_t>(*value));
    else set_real(m, p, *value);
    ++value;
  }
  return m;
}

// Each operator text must give exactly the bits that the reference method gives on the same
// series; "TSNormSma($x, 10, 99)" shows that an argument beyond the method's parameters is
// ignored.
TEST(TsNormOps, EachOperatorAppliesItsMethodWithItsParameters) {
  using K = TsNormKind;
  const std::pair<std::string, TsNormMethod> cases[] = {
      {"TSNormSma($x)", method(K::Sma)},
      {"TSNormSma($x, 10, 99)", method(K::Sma, {10})},
      {"TSNormSma($x, 2.9)", method(K::Sma, {2})},
      {"TSNormEma($x, 7)", method(K::Ema, {7})},
      {"TSNormWma($x)", method(K::Wma)},
      {"TSNormDema($x)", method(K::Dema)},
      {"TSNormTema($x)", method(K::Tema)},
      {"TSNormTrima($x)", method(K::Trima)},
      {"TSNormKama($x)", method(K::Kama)},
      {"TSNormMama($x)", method(K::Mama)},
      {"TSNormMama($x, 0.4, 0.1)", method(K::Mama, {0.4, 0.1})},
      {"TSNormT3($x)", method(K::T3)},
      {"TSNormT3($x, 4, 0.5)", method(K::T3, {4, 0.5})},
      {"TSNormLinearSlope($x)", method(K::LinearSlope)},
      {"TSNormDoubleSma($x)", method(K::DoubleSma)},
      {"TSNormDoubleSma($x, 3, 8)", method(K::DoubleSma, {3, 8})},
      {"TSNormTripleSma($x)", method(K::TripleSma)},
      {"TSNormTripleSma($x, 3, 6, 9)", method(K::TripleSma, {3, 6, 9})},
      {"TSNormSingleSma($x)", method(K::SingleSmaNorm)},
      {"TSNormSingleEma($x)", method(K::SingleEmaNorm)},
      {"TSNormSingleWma($x)", method(K::SingleWmaNorm)},
      {"TSNormLinearR2($x)", method(K::LinearR2Norm)},
      {"TSNormMid($x)", method(K::MidNorm)},
      {"TSNormBoll($x)", method(K::BollNorm)},
      {"TSNormBoll($x, 7, 1.5)", method(K::BollNorm, {7, 1.5})},
      {"TSNormBollReverse($x)", method(K::BollReverseNorm)},
      {"TSNormBollReverse($x, 10, 1)", method(K::BollReverseNorm, {10, 1})},
      {"TSNormMms($x)", method(K::MmsNorm)},
      {"TSNormMms($x, 3, 7)", method(K::MmsNorm, {3, 7})},
      {"TSNormRsiReverse($x)", method(K::RsiReverseNorm)},
      {"TSNormRsiReverse($x, 10, 60, 40, 45)", method(K::RsiReverseNorm, {10, 60, 40, 45})},
      {"TSNormTanh($x)", method(K::TanhNorm)},
      {"TSNormRank($x, 9)", method(K::RankNorm, {9})},
  };
  // Eighty rows leave room for every default window.
  const std::vector<double> x = wave(80);
  const FactorData data = with_x(x);
  for (const auto& [text, m] : cases) {
    auto want = m.apply(x);
    // A reference that refuses the series would leave nothing to compare, so the case stops here
    // instead of comparing against an empty result.
    ASSERT_TRUE(want.has_value()) << text;
    expect_values(run(text, data), *want, text);
  }
  // A series too short for the library function is no error: 0.0 on every row.
  expect_values(run("TSNormKama($x)", with_x({1, 2, 3, 4, 5})), {0, 0, 0, 0, 0}, "short kama");
  // Twenty-one rows pass the TripleSma length check that twenty rows fail in the next test
  // ("series length 20 must be greater than m3 20").
  expect_values(run("TSNormTripleSma($x)", with_x(wave(21))), *method(K::TripleSma).apply(wave(21)),
                "21 rows");
}

// Every refusal is prefixed with the operator's own spelling; bad numbers are reported as
// "argument N" counting from 0 for the series, and method checks as the method's messages.
TEST(TsNormOps, ParameterAndMethodErrorsNameTheOperator) {
  const std::pair<std::string, std::string> cases[] = {
      {"TSNormSma($x, 0.5)", "argument error in TSNormSma: n must be greater than 0"},
      {"TSNormSma($x, -0)", "argument error in TSNormSma: n must be greater than 0"},
      {"TSNormSma($x, -1)", "argument error in TSNormSma: argument 1 must be a finite non-negative number, got -1"},
      {"TSNormSma($x, $nan)", "argument error in TSNormSma: argument 1 must be a finite non-negative number, got NaN"},
      {"TSNormSma($x, 1/0)", "argument error in TSNormSma: argument 1 must be a finite non-negative number, got inf"},
      // The first failing position wins.
      {"TSNormMms($x, -2, -3)",
       "argument error in TSNormMms: argument 1 must be a finite non-negative number, got -2"},
      {"TSNormBoll($x, 5, 0)", "argument error in TSNormBoll: k must be a positive finite number"},
      {"TSNormBoll($x, 5, $nan)", "argument error in TSNormBoll: k must be a positive finite number"},
      {"TSNormDoubleSma($x, 20, 5)", "argument error in TSNormDoubleSma: n must be smaller than m"},
      {"TSNormTripleSma($x, 5, 5, 20)", "argument error in TSNormTripleSma: m1, m2 and m3 must satisfy m1 < m2 < m3"},
      {"TSNormTripleSma($x)", "argument error in TSNormTripleSma: series length 20 must be greater than m3 20"},
      {"TSNormMama($x, 0.3, 0.5)", "argument error in TSNormMama: fastlimit must be greater than or equal to slowlimit"},
      {"TSNormMama($x, 0.5, 0.5)", "argument error in TSNormMama: fastlimit must be greater than slowlimit"},
      {"TSNormRsiReverse($x, 14, 70, 60, 50)", "argument error in TSNormRsiReverse: require rsi_lower < rsi_exit < rsi_upper"},
      {"TSNormRsiReverse($x, 14, 101)", "argument error in TSNormRsiReverse: rsi_upper must be a finite number in [0, 100]"},
      {"TSNormDema($x, 1)", "argument error in TSNormDema: n must be greater than 1"},
      {"TSNormT3($x, 5, 1.5)", "argument error in TSNormT3: vfactor must be in the interval (0, 1]"},
      {"TSNormSma()", "evaluation error: operator 'tsnormsma' panicked: index out of bounds: the len is 0 but the index is 0"},
  };
  // Twenty rows: long enough for most defaults, one short for TripleSma.
  const FactorData data = with_x(wave(20));
  for (const auto& [text, want] : cases) EXPECT_EQ(run(text, data).error, want) << text;

  // An unreadable parameter (an empty column) is wrapped with its position.
  EXPECT_EQ(run("TSNormBoll($x, $x)", with_x({})).error,
            "argument error in TSNormBoll: argument 1: evaluation error: index 0 out of bounds for array of length 0");
}

}  // namespace
}  // namespace lirn::testing
