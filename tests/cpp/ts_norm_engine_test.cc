/*
 * Tests run_ts_norm, which validates its inputs and applies every method to each instrument's
 * rows, gathered through a SymbolIndex. It writes the mean of the method outputs back at each
 * row's original position and keeps one timing per method. The tests cover the order of the
 * up-front checks, the reported group error, duplicate methods, empty input and the carry
 * arithmetic of TsNormDuration.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/fault.h"
#include "utils/common/row_gather.h"
#include "utils/ts_norm/engine.h"

using namespace lirn;
using Series = std::vector<double>;

namespace {

SymbolIndex index_of(const std::vector<std::int32_t>& keys, std::size_t dictionary_length) {
  return *SymbolIndex::from_dictionary(keys, dictionary_length);
}

TsNormMethod method(std::string_view name) { return *TsNormMethod::from_name(name); }

// Two instruments interleaved by date: rows 0, 2, 4, ... belong to key 0, the others to key 1.
struct Interleaved {
  std::vector<std::int32_t> keys;
  Series values;
  // Each step adds one row per key, giving rows_each rows per instrument and twice that in all.
  explicit Interleaved(std::size_t rows_each) {
    for (std::size_t i = 0; i < rows_each; ++i) {
      const double t = static_cast<double>(i);
      keys.insert(keys.end(), {0, 1});
      values.insert(values.end(), {100.0 + 5.0 * std::sin(t / 4.0), 50.0 + t * 0.1 - 3.0 * std::cos(t / 2.0)});
    }
  }
};

}  // namespace

TEST(TsNormEngine, ChecksInOrderBeforeAnyGroup) {
  const Interleaved data(10);
  const SymbolIndex index = index_of(data.keys, 2);
  const FloatColumn with_nulls{data.values, true};
  TsNormMethod bad = method("sma");
  bad.n = 0;
  // Each case trips one check while every later check would also fail. Together they show the
  // order: empty list first, then each method's validate, then nulls in the factor.
  const struct {
    std::vector<TsNormMethod> methods;
    FloatColumn factor;
    const char* display;
  } cases[] = {
      {{}, with_nulls, "invalid parameter: methods cannot be empty"},
      {{method("ema"), bad}, with_nulls, "invalid parameter: n must be greater than 0"},
      {{method("ema")}, with_nulls, "schema error: values must not contain nulls"},
  };
  for (const auto& c : cases) {
    auto r = run_ts_norm(index, c.factor, c.methods);
    ASSERT_FALSE(r.has_value()) << c.display;
    EXPECT_EQ(r.error().display(), c.display);
  }
}

TEST(TsNormEngine, FirstFailingGroupInIndexOrder) {
  // Instrument sizes 100 and 20 in both group orders: the short one fails whatever its place.
  for (std::int32_t short_key : {0, 1}) {
    std::vector<std::int32_t> keys;
    // Every sixth row goes to short_key, giving 20 rows against 100. triple_sma needs more than m3
    // = 20 rows, so the short instrument fails with the same error in either position.
    for (int i = 0; i < 120; ++i) keys.push_back(i % 6 == 0 ? short_key : 1 - short_key);
    const Series values(keys.size(), 1.0);
    auto r = run_ts_norm(index_of(keys, 2), {values, false}, std::vector{method("sma"), method("triple_sma")});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), UtilsError::series_too_short(20, 20));
  }
}

TEST(TsNormEngine, CompositeIsTheMeanOfTheMethodsAtEachInstrumentsRows) {
  const Interleaved data(80);
  const SymbolIndex index = index_of(data.keys, 2);
  const std::vector methods = {method("sma"), method("ema"), method("rank_norm")};
  auto r = run_ts_norm(index, {data.values, false}, methods);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->composite.size(), data.values.size());
  for (std::size_t g = 0; g < index.size(); ++g) {
    const Series x = gather_rows(data.values, index[g]);
    Series want(x.size(), 0.0);
    for (const auto& m : methods) {
      const Series out = *m.apply(x);
      for (std::size_t i = 0; i < x.size(); ++i) want[i] += out[i];
    }
    // Exact equality holds only if the engine adds the outputs in method order and divides by the
    // method count.
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_EQ(r->composite[index[g][i]], want[i] / 3.0) << g << " " << i;
  }
  ASSERT_EQ(r->timings.size(), 3u);
  EXPECT_EQ(r->timings[0].first, "sma");
  EXPECT_EQ(r->timings[2].first, "rank_norm");
}

TEST(TsNormEngine, DuplicateMethodsCountSeparately) {
  const Interleaved data(40);
  const SymbolIndex index = index_of(data.keys, 2);
  auto once = run_ts_norm(index, {data.values, false}, std::vector{method("sma")});
  auto twice = run_ts_norm(index, {data.values, false}, std::vector{method("sma"), method("sma")});
  ASSERT_TRUE(once && twice);
  // sma listed twice averages to the same column, since (a + a) / 2 is exactly a.
  EXPECT_EQ(once->composite, twice->composite);
  ASSERT_EQ(twice->timings.size(), 2u);
  EXPECT_EQ(twice->timings[1].first, "sma");
  auto mixed = run_ts_norm(index, {data.values, false}, std::vector{method("sma"), method("ema")});
  for (double v : mixed->composite) EXPECT_TRUE(v == -1.0 || v == -0.5 || v == 0.0 || v == 0.5 || v == 1.0) << v;
}

TEST(TsNormEngine, ZeroRowsGiveAnEmptyColumnAndZeroTimings) {
  auto r = run_ts_norm(index_of({}, 0), {Series{}, false}, std::vector{method("sma")});
  ASSERT_TRUE(r.has_value());
  // Zero rows still yield one timing per method, each of zero seconds.
  EXPECT_TRUE(r->composite.empty());
  const auto seconds = timings_to_seconds(r->timings);
  ASSERT_EQ(seconds.size(), 1u);
  EXPECT_EQ(seconds[0].first, "sma");
  EXPECT_EQ(seconds[0].second, 0.0);
}

TEST(TsNormEngine, DurationsCarryAndRefuseOverflow) {
  TsNormDuration d;
  // Nanoseconds carry into seconds. 999,999,999 + 2 gives {1, 1}, and adding 3.5 seconds gives {4,
  // 500,000,001}, which is 4.500000001 s.
  d.add(999'999'999);
  d.add(2);
  EXPECT_EQ(d, (TsNormDuration{1, 1}));
  d.add(3'500'000'000);
  EXPECT_EQ(d, (TsNormDuration{4, 500'000'001}));
  const std::pair<std::string_view, TsNormDuration> timing{"ema", d};
  EXPECT_DOUBLE_EQ(timings_to_seconds(std::span(&timing, 1))[0].second, 4.500000001);
  TsNormDuration full{std::numeric_limits<std::uint64_t>::max(), 999'999'999};
  EXPECT_THROW(full.add(1), InternalFault);
}
