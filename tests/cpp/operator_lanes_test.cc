// Operators that evaluate several instruments side by side: the lane kernels against their one-series
// kernels, and the per-instrument pass with lanes against the evaluation one instrument at a time.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "eval_test_support.h"
#include "ext/registration_order.h"
#include "kernels/ta/oscillator.h"
#include "kernels/ta/volatility.h"
#include "session/root_kind.h"
#include "session/symbol_pass.h"

namespace lirn::testing {
namespace {

// Number of series a lane kernel takes side by side; Lanes builds exactly this many.
constexpr std::size_t L = ta::kSeriesLanes;

// Compares bits, so a NaN matches a NaN of the same pattern while 0.0 and -0.0 differ, which ==
// would not tell apart.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Lane k of a wandering path of n rows, with the values that take the rarer ways: NaN, infinities,
// flat stretches (a zero average loss), signed zeros.
std::vector<double> path(std::size_t k, std::size_t n) {
  std::vector<double> v(n);
  // Each lane starts at its own level and moves with its own frequency and amplitude, so the lanes
  // do not share values.
  double c = 10.0 + static_cast<double>(k);
  for (std::size_t i = 0; i < n; ++i) {
    c += std::sin(static_cast<double>(i * (k + 2)) * 0.9) * (1.0 + static_cast<double>(k) * 0.3);
    v[i] = c;
  }
  if (k == 1 && n > 12) v[12] = NaN;
  if (k == 2 && n > 20) v[20] = Inf, v[21] = -Inf;
  if (k == 3) {
    // Lane 3 rises through its first half and then stays flat at zero, with -0.0 three rows from
    // the end.
    for (std::size_t i = 0; i < n; ++i) v[i] = i < n / 2 ? 5.0 + static_cast<double>(i) : 0.0;
    if (n > 3) v[n - 3] = -0.0;
  }
  return v;
}

// Holds per-lane high, low, close and output vectors, with spans over them set in the constructor.
// The spans view this object's own vectors, so a copy of a Lanes would keep spans into the
// original.
struct Lanes {
  std::array<std::vector<double>, L> high, low, close, out;
  std::array<std::span<const double>, L> h, l, c;
  std::array<std::span<double>, L> o;

  explicit Lanes(std::size_t n) {
    for (std::size_t k = 0; k < L; ++k) {
      close[k] = path(k, n);
      high[k] = close[k], low[k] = close[k];
      // High sits 0.25 to 0.75 above close and low sits 0.75 below it; at row 0, cos(0) = 1, so
      // high = close + 0.75.
      for (std::size_t i = 0; i < n; ++i) high[k][i] += 0.5 + 0.25 * std::cos(double(i)), low[k][i] -= 0.75;
      if (k == 1 && n > 5) high[k][5] = NaN;
      // Outputs start at -7 so a refused call can be checked to have written nothing.
      out[k].assign(n, -7.0);
      h[k] = high[k], l[k] = low[k], c[k] = close[k], o[k] = out[k];
    }
  }
};

void expect_lane(const ta::TaResult<ta::Series>& one, const std::vector<double>& lane) {
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), lane.size());
  for (std::size_t i = 0; i < lane.size(); ++i)
    EXPECT_TRUE(same_bits(lane[i], (*one)[i])) << "row " << i << ": " << lane[i] << " vs " << (*one)[i];
}

TEST(LaneKernels, EveryLaneIsItsOwnKernelsBits) {
  for (const std::size_t n : {std::size_t{3}, std::size_t{6}, std::size_t{15}, std::size_t{16}, std::size_t{60}}) {
    for (const std::size_t period : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{14}}) {
      SCOPED_TRACE("n " + std::to_string(n) + " period " + std::to_string(period));
      Lanes rsi(n);
      const bool rsi_ran = ta::rsi_flat_high_lanes(rsi.c, period, rsi.o);
      // The lane kernel must succeed exactly when the one-series kernel succeeds on lane 0. When
      // it does, every lane must match its own series' result bit for bit.
      EXPECT_EQ(rsi_ran, ta::rsi_flat_high(rsi.close[0], period).has_value());
      Lanes atr(n);
      const bool atr_ran = ta::atr_lanes(atr.h, atr.l, atr.c, period, atr.o);
      EXPECT_EQ(atr_ran, ta::atr(atr.high[0], atr.low[0], atr.close[0], period).has_value());
      for (std::size_t k = 0; k < L; ++k) {
        SCOPED_TRACE("lane " + std::to_string(k));
        if (rsi_ran) expect_lane(ta::rsi_flat_high(rsi.close[k], period), rsi.out[k]);
        if (atr_ran) expect_lane(ta::atr(atr.high[k], atr.low[k], atr.close[k], period), atr.out[k]);
      }
    }
  }
}

TEST(LaneKernels, LanesOfUnequalLengthOrCountAreRefused) {
  Lanes lanes(30);
  auto shorter = lanes.o;
  // Lane 2's output is one row short. None of the refusals below may touch the outputs, which the
  // final loop checks are still -7.
  shorter[2] = shorter[2].first(29);
  EXPECT_FALSE(ta::rsi_flat_high_lanes(lanes.c, 5, shorter));
  EXPECT_FALSE(ta::atr_lanes(lanes.h, lanes.l, lanes.c, 5, shorter));
  auto short_input = lanes.l;
  short_input[1] = short_input[1].first(29);
  EXPECT_FALSE(ta::atr_lanes(lanes.h, short_input, lanes.c, 5, lanes.o));
  EXPECT_FALSE(ta::rsi_flat_high_lanes(std::span(lanes.c).first(L - 1), 5, std::span(lanes.o).first(L - 1)));
  for (const std::vector<double>& out : lanes.out)
    for (const double v : out) EXPECT_EQ(v, -7.0);
}

// Builds, once, a registry of just the oscillator and volume registrations. The nodes and the list
// are function statics, so the RegistrationNode objects linked into the list outlive the call.
const OperatorRegistry& lanes_registry() {
  static std::vector<RegistrationNode> nodes;
  static std::atomic<RegistrationNode*> list{nullptr};
  static const OperatorRegistry registry = [] {
    for (auto family : {talib_oscillator_registrations, talib_volume_registrations}) {
      for (const OperatorRegistration& r : family()) nodes.push_back(RegistrationNode{&r, nullptr});
    }
    // The vector is filled completely before any node is linked, so its storage no longer moves
    // while the list holds pointers into it.
    for (RegistrationNode& node : nodes) submit_registration(node, list);
    return OperatorRegistry::from_list(list.load());
  }();
  return registry;
}

// The per-instrument pass runs neighbours of equal length side by side; every instrument's output and
// the failures are what the evaluation one instrument at a time gives, whichever way each one took:
// unequal lengths, a refused period, arguments the operator's lanes do not take (a second series), a
// call whose arguments are not plain fields then constants.
TEST(OperatorLanes, PassGivesTheOneByOneValuesAndFailures) {
  // Mostly 40 rows, with a 33 and a 3 that cut the runs of equal-length neighbours.
  const std::size_t lengths[] = {40, 40, 40, 40, 40, 40, 40, 40, 40, 33, 40, 40, 3, 40, 40, 40, 40};
  const std::size_t total = [&] {
    std::size_t t = 0;
    for (const std::size_t n : lengths) t += n;
    return t;
  }();
  // One block and one field index shared by every instrument, as a gathered panel has them.
  const auto block = std::make_shared<std::vector<double>>(3 * total);
  auto index = std::make_shared<FieldIndex>();
  index->emplace("high", 0);
  index->emplace("low", 1);
  index->emplace("close", 2);
  std::vector<DateTime> days(total);
  Panel panel;
  std::vector<std::string> symbols;
  std::vector<std::uint64_t> row_offsets{0};
  for (std::size_t s = 0, at = 0; s < std::size(lengths); ++s) {
    const std::size_t n = lengths[s];
    const Lanes source(n);
    double* base = block->data();
    // Instrument s takes lane s % L of a fresh Lanes of its own length, so the NaN, infinity and
    // flat lanes recur across instruments.
    std::copy(source.high[s % L].begin(), source.high[s % L].end(), base + at);
    std::copy(source.low[s % L].begin(), source.low[s % L].end(), base + total + at);
    std::copy(source.close[s % L].begin(), source.close[s % L].end(), base + 2 * total + at);
    for (std::size_t i = 0; i < n; ++i) days[at + i] = day(static_cast<std::int64_t>(i));
    const std::span<const double> all(*block);
    // Each instrument's data is a view over the shared block rather than a copy, and the block's
    // shared_ptr is handed over with the spans.
    auto data = FactorData::view(std::span<const DateTime>(days).subspan(at, n), index,
                                 {all.subspan(at, n), all.subspan(total + at, n), all.subspan(2 * total + at, n)},
                                 block);
    ASSERT_TRUE(data.has_value());
    symbols.push_back("S" + std::to_string(100 + s));
    panel.emplace(symbols.back(), std::move(*data));
    at += n;
    row_offsets.push_back(at);
  }
  std::vector<SymbolTask> tasks;
  for (std::size_t s = 0; s < symbols.size(); ++s) tasks.push_back({symbols[s], s, &panel.at(symbols[s])});

  const struct {
    const char* text;
    bool lanes;
  } cases[] = {
      {"TSRsi($close)", true},           {"TSRsi($close, 5)", true},       {"TSRsi($CLOSE, 2)", true},
      {"TSRsi($close, 1)", true},        {"TSRsi($close, 50)", true},      {"TSAtr($high, $low, $close)", true},
      {"TSAtr($high, $low, $close, 7)", true}, {"TSAtr($high, $low, $close, 0)", true},
      {"TSAtr($high, $low, $close, 3, 99)", true}, {"TSAtr($high, $low, 14)", true},
      {"TSAtr($high, $low)", true},      {"TSRsi($close, $close)", true}, {"TSRsi($close + 0)", false},
      {"TSRsi($missing)", false},        {"TSCmo($close)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto expr = std::make_shared<const CompiledExpr>(compile(c.text, lanes_registry()));
    const RootKind kind = RootKind::of(*expr);
    // Lanes are prepared only for the cases marked so, and never when the last argument is true.
    EXPECT_EQ(prepare_factor(*expr, kind, panel, false).lanes.has_value(), c.lanes);
    EXPECT_FALSE(prepare_factor(*expr, kind, panel, true).lanes.has_value());

    // The pass and the one-by-one run start from different fill values, -1 and -2, so a slot
    // passes only where both wrote the same bits.
    std::vector<double> passed(total, -1.0);
    const std::vector<std::span<double>> outputs{passed};
    const std::vector<CompiledHandle> factors{expr};
    const std::vector<RootKind> kinds{kind};
    const auto failures = evaluate_symbols(tasks, factors, kinds, row_offsets, panel, false, outputs);

    std::uint64_t failed = 0;
    for (std::size_t s = 0; s < tasks.size(); ++s) {
      SCOPED_TRACE(symbols[s]);
      std::vector<double> alone(lengths[s], -2.0);
      const auto done = evaluate_factor_into(*expr, kind, *tasks[s].data, panel, false, alone);
      failed += !done;
      // Only the first instrument's outcome is tied to first_error. It must be present exactly
      // when instrument 0 failed alone, and then with the same message.
      if (s == 0) {
        ASSERT_EQ(failures[0].first_error.has_value(), !done);
        if (!done) {
          EXPECT_EQ(failures[0].first_error->display(), done.error().display());
        }
      }
      for (std::size_t i = 0; i < alone.size(); ++i)
        EXPECT_TRUE(same_bits(passed[row_offsets[s] + i], alone[i])) << "row " << i;
    }
    // The pass's failure count must equal the number of instruments that failed one at a time.
    EXPECT_EQ(failures[0].count, failed);
  }
}

}  // namespace
}  // namespace lirn::testing
