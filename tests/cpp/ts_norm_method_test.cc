/*
 * Tests TsNormMethod's name table, its per-kind defaults, the parameter descriptor tables, and the
 * order in which validate reports problems. Names map to kinds exactly and back again, and every
 * default set passes validation. Each validation error has kind InvalidParameter and a text that
 * display prefixes with its category.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "utils/ts_norm/method.h"

using namespace lirn;

namespace {

// No validate call here, unlike the helper in the apply tests, so the validate table can build
// invalid parameters.
TsNormMethod method(std::string_view name, const std::function<void(TsNormMethod&)>& set = {}) {
  TsNormMethod m = *TsNormMethod::from_name(name);
  if (set) set(m);
  return m;
}

}  // namespace

TEST(TsNormMethod, NamesRoundTripWithTheirDefaults) {
  const struct {
    const char* name;
    TsNormKind kind;
    std::function<bool(const TsNormMethod&)> defaults;
  } cases[] = {
      {"sma", TsNormKind::Sma, [](auto& m) { return m.n == 5; }},
      {"kama", TsNormKind::Kama, [](auto& m) { return m.n == 10; }},
      {"mama", TsNormKind::Mama, [](auto& m) { return m.fastlimit == 0.5 && m.slowlimit == 0.05; }},
      {"t3", TsNormKind::T3, [](auto& m) { return m.n == 5 && m.vfactor == 0.7; }},
      {"double_sma", TsNormKind::DoubleSma, [](auto& m) { return m.n == 5 && m.m == 20; }},
      {"triple_sma", TsNormKind::TripleSma, [](auto& m) { return m.m1 == 5 && m.m2 == 10 && m.m3 == 20; }},
      {"mid_norm", TsNormKind::MidNorm, [](auto& m) { return m.n == 13; }},
      {"boll_norm", TsNormKind::BollNorm, [](auto& m) { return m.n == 5 && m.k == 0.1; }},
      {"boll_reverse_norm", TsNormKind::BollReverseNorm, [](auto& m) { return m.n == 20 && m.k == 2.0; }},
      {"mms_norm", TsNormKind::MmsNorm, [](auto& m) { return m.timeperiod == 5 && m.window == 5; }},
      {"rsi_reverse_norm", TsNormKind::RsiReverseNorm,
       [](auto& m) { return m.n == 14 && m.rsi_upper == 70.0 && m.rsi_lower == 30.0 && m.rsi_exit == 50.0; }},
      {"rank_norm", TsNormKind::RankNorm, [](auto& m) { return m.n == 5; }},
  };
  for (const auto& c : cases) {
    auto m = TsNormMethod::from_name(c.name);
    ASSERT_TRUE(m.has_value()) << c.name;
    EXPECT_EQ(m->kind, c.kind) << c.name;
    EXPECT_EQ(m->name(), c.name);
    EXPECT_TRUE(c.defaults(*m)) << c.name;
    EXPECT_TRUE(m->validate().has_value()) << c.name;
  }
  // Every kind's name leads back to it.
  for (std::size_t i = 0; i < kTsNormKindCount; ++i) {
    const TsNormMethod d = TsNormMethod::defaults(static_cast<TsNormKind>(i));
    EXPECT_EQ(TsNormMethod::from_name(d.name())->kind, d.kind);
  }
}

TEST(TsNormMethod, NamesMatchExactly) {
  // Matching is exact: case and surrounding blanks count, and the empty name fails too. The
  // message echoes the name after a fixed prefix.
  for (const char* name : {"SMA", " sma", "sma ", "", "Sma"}) {
    auto m = TsNormMethod::from_name(name);
    ASSERT_FALSE(m.has_value()) << name;
    EXPECT_EQ(m.error().display(), std::string("invalid parameter: Unsupported ts_norm method: ") + name);
  }
}

TEST(TsNormMethod, ParameterTablesNameTheFieldsInOrder) {
  // ts_norm_params lists a kind's fields in order, with a flag for counts. set_count and set_real
  // write through a descriptor, so rsi[0] reaches n and rsi[3] reaches rsi_exit.
  const auto rsi = ts_norm_params(TsNormKind::RsiReverseNorm);
  ASSERT_EQ(rsi.size(), 4u);
  EXPECT_STREQ(rsi[0].name, "n");
  EXPECT_TRUE(rsi[0].is_count());
  EXPECT_STREQ(rsi[3].name, "rsi_exit");
  EXPECT_FALSE(rsi[3].is_count());
  TsNormMethod m = TsNormMethod::defaults(TsNormKind::RsiReverseNorm);
  set_count(m, rsi[0], 9);
  set_real(m, rsi[3], 45.0);
  EXPECT_EQ(m.n, 9u);
  EXPECT_EQ(m.rsi_exit, 45.0);
  EXPECT_STREQ(ts_norm_params(TsNormKind::MmsNorm)[1].name, "window");
  EXPECT_STREQ(ts_norm_params(TsNormKind::Mama)[0].name, "fastlimit");
}

TEST(TsNormMethod, ValidateReportsTheFirstFailingCheck) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  // When several checks fail, the first in validate's order wins. double_sma with n and m both 0
  // names n, and triple_sma names m1 before m2 and m3. Range checks come before ordering checks,
  // and boll_norm's n comes before its k. mama reports a slowlimit above fastlimit and two equal
  // limits with different texts.
  const struct {
    TsNormMethod m;
    const char* message;  // nullptr: passes
  } cases[] = {
      {method("sma", [](auto& m) { m.n = 0; }), "n must be greater than 0"},
      {method("sma", [](auto& m) { m.n = 1; }), nullptr},
      {method("rank_norm", [](auto& m) { m.n = 1; }), nullptr},
      // Kinds whose library functions need two rows refuse n = 1.
      {method("dema", [](auto& m) { m.n = 1; }), "n must be greater than 1"},
      {method("tema", [](auto& m) { m.n = 1; }), "n must be greater than 1"},
      {method("kama", [](auto& m) { m.n = 1; }), "n must be greater than 1"},
      {method("t3", [](auto& m) { m.n = 1; }), "n must be greater than 1"},
      {method("linear_slope", [](auto& m) { m.n = 1; }), "n must be greater than 1"},
      {method("linear_r2_norm", [](auto& m) { m.n = 1; }), "n must be greater than 1"},
      {method("rsi_reverse_norm", [](auto& m) { m.n = 1; }), "n must be greater than 1"},
      {method("t3", [](auto& m) { m.n = 0; }), "n must be greater than 0"},
      {method("mama", [](auto& m) { m.fastlimit = 0.0; m.slowlimit = nan; }), "fastlimit must be in the interval (0, 1]"},
      {method("mama", [](auto& m) { m.fastlimit = nan; }), "fastlimit must be in the interval (0, 1]"},
      {method("mama", [](auto& m) { m.slowlimit = 1.5; }), "slowlimit must be in the interval (0, 1]"},
      {method("mama", [](auto& m) { m.fastlimit = 0.5; m.slowlimit = 0.6; }),
       "fastlimit must be greater than or equal to slowlimit"},
      {method("mama", [](auto& m) { m.fastlimit = 0.5; m.slowlimit = 0.5; }), "fastlimit must be greater than slowlimit"},
      {method("mama", [](auto& m) { m.fastlimit = 1.0; m.slowlimit = 0.01; }), nullptr},
      {method("t3", [](auto& m) { m.vfactor = 0.0; }), "vfactor must be in the interval (0, 1]"},
      {method("t3", [](auto& m) { m.vfactor = 1.0; }), nullptr},
      {method("double_sma", [](auto& m) { m.n = 0; m.m = 0; }), "n must be greater than 0"},
      {method("double_sma", [](auto& m) { m.m = 0; }), "m must be greater than 0"},
      {method("double_sma", [](auto& m) { m.n = 20; }), "n must be smaller than m"},
      {method("triple_sma", [](auto& m) { m.m1 = 0; m.m2 = 0; }), "m1 must be greater than 0"},
      {method("triple_sma", [](auto& m) { m.m2 = 0; }), "m2 must be greater than 0"},
      {method("triple_sma", [](auto& m) { m.m3 = 0; }), "m3 must be greater than 0"},
      {method("triple_sma", [](auto& m) { m.m2 = 5; }), "m1, m2 and m3 must satisfy m1 < m2 < m3"},
      {method("triple_sma", [](auto& m) { m.m3 = 10; }), "m1, m2 and m3 must satisfy m1 < m2 < m3"},
      {method("boll_norm", [](auto& m) { m.k = 0.0; }), "k must be a positive finite number"},
      {method("boll_norm", [](auto& m) { m.k = -0.0; }), "k must be a positive finite number"},
      {method("boll_reverse_norm", [](auto& m) { m.k = inf; }), "k must be a positive finite number"},
      {method("boll_norm", [](auto& m) { m.k = nan; }), "k must be a positive finite number"},
      {method("boll_norm", [](auto& m) { m.k = std::numeric_limits<double>::denorm_min(); }), nullptr},
      {method("boll_norm", [](auto& m) { m.n = 0; m.k = -1.0; }), "n must be greater than 0"},
      {method("mms_norm", [](auto& m) { m.timeperiod = 0; m.window = 0; }), "timeperiod must be greater than 0"},
      {method("mms_norm", [](auto& m) { m.window = 0; }), "window must be greater than 0"},
      {method("rsi_reverse_norm", [](auto& m) { m.rsi_upper = 100; m.rsi_lower = 0; m.rsi_exit = 50; }), nullptr},
      {method("rsi_reverse_norm", [](auto& m) { m.rsi_upper = 100.5; }), "rsi_upper must be a finite number in [0, 100]"},
      {method("rsi_reverse_norm", [](auto& m) { m.rsi_upper = nan; m.rsi_lower = 200; }),
       "rsi_upper must be a finite number in [0, 100]"},
      {method("rsi_reverse_norm", [](auto& m) { m.rsi_lower = -1; }), "rsi_lower must be a finite number in [0, 100]"},
      {method("rsi_reverse_norm", [](auto& m) { m.rsi_exit = inf; }), "rsi_exit must be a finite number in [0, 100]"},
      {method("rsi_reverse_norm", [](auto& m) { m.rsi_lower = 50; }), "require rsi_lower < rsi_exit < rsi_upper"},
      {method("rsi_reverse_norm", [](auto& m) { m.rsi_exit = 70; }), "require rsi_lower < rsi_exit < rsi_upper"},
  };
  // k rejects 0, -0.0, inf and NaN but accepts the smallest denormal. RSI levels may be 0 or 100
  // but must satisfy lower < exit < upper strictly.
  for (const auto& c : cases) {
    auto status = c.m.validate();
    if (c.message == nullptr) {
      EXPECT_TRUE(status.has_value()) << c.m.name() << ": " << status.error().display();
    } else {
      ASSERT_FALSE(status.has_value()) << c.m.name() << " should fail with " << c.message;
      EXPECT_EQ(status.error().kind(), UtilsError::Kind::InvalidParameter);
      // text() is the bare message. display(), as seen in NamesMatchExactly, adds the category
      // prefix.
      EXPECT_EQ(status.error().text(), c.message);
    }
  }
}
