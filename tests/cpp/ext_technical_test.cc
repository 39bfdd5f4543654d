// TSMode, TSDoubleSma, TSKdjJ, TSDeriv2 and TSRollingArgMax on small hand-worked series.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/format.h"
#include "ext_test_support.h"

namespace lirn::testing {
namespace {

// Each case compiles `text`, runs it on the series `x` and compares the rows with `want`; a `tol`
// of 0 asks for the same bits, NaN matching NaN, so the TSMode case that expects -0.0 fails on a
// plain 0.
struct Case {
  std::string text;
  std::vector<double> x;
  std::vector<double> want;
  double tol = 0.0;
};

TEST(TechnicalComposites, HandWorkedSeries) {
  // The weight c = 2/3 and the row-3 K value k3 = (2/3 + 0.5) / (5/3) = 0.7 let the TSKdjJ
  // expectations below spell out J in the same terms as their comments.
  const double c = 2.0 / 3.0, k3 = (c + 0.5) / (c + 1);
  const Case cases[] = {
      {"TSMode($x, 3)", {1, 2, 2, 3, 3, 1}, {NaN, NaN, 2, 2, 3, 3}},
      {"TSMode($x, 4)", {5, 7, 5, 7}, {NaN, NaN, NaN, 5}},
      {"TSMode($x, 3)", {0.0, -0.0, -0.0}, {NaN, NaN, -0.0}},
      {"TSMode($x, 2)", {1, NaN, NaN, 4}, {NaN, 1, NaN, 4}},
      {"TSMode($x, 0)", {2, 1, 1, 2}, {2, 2, 1, 2}},
      {"TSDoubleSma($x, 2, 4)", {1, 2, 3, 4, 5}, {NaN, NaN, NaN, 1, 1}},
      {"TSDoubleSma($x, 2, 4)", {1, 2, NaN, 4, 5, 6, 7, 8}, {NaN, NaN, NaN, NaN, NaN, NaN, 1, 1}},
      {"TSDoubleSma($x, 0, 5)", {1, 2, 3, 4, 5, 6}, {NaN, NaN, NaN, NaN, NaN, NaN}},
      // RSV 1 then 0.5: K = D = 1 on row 2; K = (c + 0.5) / (c + 1) with c = 2/3 on row 3.
      {"TSKdjJ($x, 3, 2)", {1, 2, 3, 2.5}, {NaN, NaN, 1.0, 3 * k3 - 2 * (c + k3) / (c + 1)}, 1e-12},
      // Row 4's window holds a NaN: no RSV, K keeps its level and D takes it in.
      {"TSKdjJ($x, 3, 2)", {1, 2, 3, 2.5, NaN},
       {NaN, NaN, 1.0, 3 * k3 - 2 * (c + k3) / (c + 1), 3 * k3 - 2 * (c * (c + k3) + k3) / (c * (c + 1) + 1)},
       1e-12},
      {"TSKdjJ($x, 2, $x / 0 * 0)", {1, 2, 3}, {NaN, NaN, NaN}},
      {"TSKdjJ($x, 2, 5)", {4, 4, 4, 4}, {NaN, NaN, NaN, NaN}},
      {"TSKdjJ($x, 0, 5)", {1, 2, 3}, {NaN, NaN, NaN}},
      {"TSDeriv2($x, 3)", {0, 1, 4, 9, 16}, {NaN, NaN, 1, 1, 1}, 1e-12},
      {"TSDeriv2($x, 4)", {1, 3, 5, 7, NaN, 11, 13, 15, 17}, {NaN, NaN, NaN, 0, NaN, NaN, NaN, NaN, 0}, 1e-12},
      {"TSDeriv2($x, 2)", {0, 1, 4}, {NaN, NaN, NaN}},
      {"TSRollingArgMax($x, 3)", {1, 3, 2, 5, 4}, {NaN, NaN, 1, 2, 1}},
      {"TSRollingArgMax($x, 3)", {1, NaN, 2}, {NaN, NaN, 1}},
      {"TSRollingArgMax($x, 0)", {3, 1, 4}, {0, 0, 2}},
      {"TSRollingArgMax($x, 2)", {NaN, NaN, 1}, {NaN, NaN, 0}},
  };
  // Every text is compiled against the full registry and evaluated afresh for each case.
  for (const Case& c : cases) expect_values(run(c.text, series(c.x)), c.want, c.text, c.tol);
}

// A negative window gives the same refusal in every argument position and for every operator,
// while a missing window argument ends in an index-out-of-bounds panic that names the lower-case
// operator.
TEST(TechnicalComposites, WindowsAreReadInOrderAndRefusedAtOnce) {
  const FactorData data = series({1, 2, 3});
  // The refusal text names no operator, only "operator", so one string serves all seven cases.
  const std::string bad = "argument error in operator: window must be a finite non-negative number, got -1";
  // The two numbers are the argument count the text gave and the index that was read, both equal
  // in each case below.
  const std::string missing = "evaluation error: operator '{}' panicked: index out of bounds: the len is {} but the index is {}";
  struct ErrorCase {
    std::string text;
    std::string error;
  };
  const ErrorCase cases[] = {
      {"TSMode($x, -1)", bad},
      {"TSDoubleSma($x, -1, 2)", bad},
      {"TSDoubleSma($x, 2, -1)", bad},
      {"TSDoubleSma($x, -1)", bad},
      {"TSKdjJ($x, -1, 2)", bad},
      {"TSDeriv2($x, -1)", bad},
      {"TSRollingArgMax($x, -1)", bad},
      {"TSDoubleSma($x, 5)", fmt(missing, "tsdoublesma", 2, 2)},
      {"TSKdjJ($x, 3)", fmt(missing, "tskdjj", 2, 2)},
      {"TSMode($x)", fmt(missing, "tsmode", 1, 1)},
  };
  // The three-row series is shared; only the text varies.
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(run(c.text, data).error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace lirn::testing
