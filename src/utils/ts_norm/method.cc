/*
 * Holds, for each kind, the canonical name and the parameter list with defaults, in one table
 * indexed by the enum's value, and builds and checks methods from it. defaults walks a kind's
 * parameters and stores each default through its member pointer. from_name looks a name up with a
 * linear search and returns that kind's defaults. validate checks only the fields the kind reads.
 * The table order must follow TsNormKind exactly, since info indexes the table by the kind's
 * integer value.
 */
#include "utils/ts_norm/method.h"

#include <array>
#include <cmath>

#include "common/format.h"

namespace lirn {
namespace {

using M = TsNormMethod;

// A count parameter keeps its default as a double and sets only the count pointer; is_count tells
// the two kinds of parameter apart by that pointer.
constexpr TsNormParam count_param(const char* name, std::uint64_t M::*field, std::uint64_t value) {
  return {name, field, nullptr, static_cast<double>(value)};
}
constexpr TsNormParam real_param(const char* name, double M::*field, double value) {
  return {name, nullptr, field, value};
}

// These parameter lists are shared; for example, kN5 serves every kind whose only parameter is n
// with default 5.
constexpr TsNormParam kN5[] = {count_param("n", &M::n, 5)};
constexpr TsNormParam kN10[] = {count_param("n", &M::n, 10)};
constexpr TsNormParam kN13[] = {count_param("n", &M::n, 13)};
constexpr TsNormParam kMama[] = {real_param("fastlimit", &M::fastlimit, 0.5),
                                 real_param("slowlimit", &M::slowlimit, 0.05)};
constexpr TsNormParam kT3[] = {count_param("n", &M::n, 5), real_param("vfactor", &M::vfactor, 0.7)};
constexpr TsNormParam kDoubleSma[] = {count_param("n", &M::n, 5), count_param("m", &M::m, 20)};
constexpr TsNormParam kTripleSma[] = {count_param("m1", &M::m1, 5), count_param("m2", &M::m2, 10),
                                      count_param("m3", &M::m3, 20)};
constexpr TsNormParam kBoll[] = {count_param("n", &M::n, 5), real_param("k", &M::k, 0.1)};
constexpr TsNormParam kBollReverse[] = {count_param("n", &M::n, 20), real_param("k", &M::k, 2.0)};
constexpr TsNormParam kMms[] = {count_param("timeperiod", &M::timeperiod, 5), count_param("window", &M::window, 5)};
constexpr TsNormParam kRsi[] = {count_param("n", &M::n, 14), real_param("rsi_upper", &M::rsi_upper, 70.0),
                                real_param("rsi_lower", &M::rsi_lower, 30.0), real_param("rsi_exit", &M::rsi_exit, 50.0)};

// One table entry: the canonical name and that kind's parameters in the order callers walk them.
struct KindInfo {
  std::string_view name;
  std::span<const TsNormParam> params;
};

// In kind order.
constexpr std::array<KindInfo, kTsNormKindCount> kKinds = {{
    {"sma", kN5},
    {"ema", kN5},
    {"wma", kN5},
    {"dema", kN5},
    {"tema", kN5},
    {"trima", kN5},
    {"kama", kN10},
    {"mama", kMama},
    {"t3", kT3},
    {"linear_slope", kN5},
    {"double_sma", kDoubleSma},
    {"triple_sma", kTripleSma},
    {"single_sma_norm", kN5},
    {"single_ema_norm", kN5},
    {"single_wma_norm", kN5},
    {"linear_r2_norm", kN5},
    {"mid_norm", kN13},
    {"boll_norm", kBoll},
    {"boll_reverse_norm", kBollReverse},
    {"mms_norm", kMms},
    {"rsi_reverse_norm", kRsi},
    {"tanh_norm", kN5},
    {"rank_norm", kN5},
}};

// The kind's integer value is the index, so entry i must describe kind i.
const KindInfo& info(TsNormKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// The interval is half-open: 0 is rejected and 1 is accepted.
bool in_unit_interval(double v) { return v > 0.0 && v <= 1.0; }

UtilsStatus invalid(std::string message) { return fail(UtilsError::invalid_parameter(std::move(message))); }

// Kinds whose library functions need a period of at least 2.
bool needs_two_rows(TsNormKind kind) {
  // For these kinds, validate rejects n = 1 in addition to n = 0.
  switch (kind) {
    case TsNormKind::Dema:
    case TsNormKind::Tema:
    case TsNormKind::Kama:
    case TsNormKind::T3:
    case TsNormKind::LinearSlope:
    case TsNormKind::LinearR2Norm:
    case TsNormKind::RsiReverseNorm:
      return true;
    default:
      return false;
  }
}

}  // namespace

TsNormMethod TsNormMethod::defaults(TsNormKind kind) {
  TsNormMethod m;
  m.kind = kind;
  for (const TsNormParam& p : info(kind).params) {
    if (p.is_count())
      set_count(m, p, static_cast<std::uint64_t>(p.default_value));
    else
      set_real(m, p, p.default_value);
  }
  return m;
}

UtilsResult<TsNormMethod> TsNormMethod::from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    // The index where the name matches is the kind's value, which holds because of the table
    // order.
    if (kKinds[i].name == name) return defaults(static_cast<TsNormKind>(i));
  }
  return fail(UtilsError::invalid_parameter(fmt("Unsupported ts_norm method: {}", name)));
}

std::string_view TsNormMethod::name() const { return info(kind).name; }

std::span<const TsNormParam> ts_norm_params(TsNormKind kind) { return info(kind).params; }

UtilsStatus TsNormMethod::validate() const {
  switch (kind) {
    case TsNormKind::Mama:
      if (!in_unit_interval(fastlimit)) return invalid("fastlimit must be in the interval (0, 1]");
      if (!in_unit_interval(slowlimit)) return invalid("slowlimit must be in the interval (0, 1]");
      // The order matters for the message: fastlimit 0.3 with slowlimit 0.5 gets the "greater than
      // or equal" message, while equal limits get the strict one.
      if (slowlimit > fastlimit) return invalid("fastlimit must be greater than or equal to slowlimit");
      if (slowlimit == fastlimit) return invalid("fastlimit must be greater than slowlimit");
      return {};
    case TsNormKind::DoubleSma:
      if (n == 0) return invalid("n must be greater than 0");
      if (m == 0) return invalid("m must be greater than 0");
      // The comparison is strict: the defaults 5 and 20 pass, and n = m fails.
      if (n >= m) return invalid("n must be smaller than m");
      return {};
    case TsNormKind::TripleSma:
      if (m1 == 0) return invalid("m1 must be greater than 0");
      if (m2 == 0) return invalid("m2 must be greater than 0");
      if (m3 == 0) return invalid("m3 must be greater than 0");
      // All three must increase strictly, as the defaults 5, 10 and 20 do.
      if (!(m1 < m2 && m2 < m3)) return invalid("m1, m2 and m3 must satisfy m1 < m2 < m3");
      return {};
    case TsNormKind::MmsNorm:
      if (timeperiod == 0) return invalid("timeperiod must be greater than 0");
      if (window == 0) return invalid("window must be greater than 0");
      return {};
    default:
      break;
  }
  // Every other kind has n first.
  if (n == 0) return invalid("n must be greater than 0");
  if (n == 1 && needs_two_rows(kind)) return invalid("n must be greater than 1");
  switch (kind) {
    case TsNormKind::T3:
      if (!in_unit_interval(vfactor)) return invalid("vfactor must be in the interval (0, 1]");
      return {};
    case TsNormKind::BollNorm:
    case TsNormKind::BollReverseNorm:
      if (!(std::isfinite(k) && k > 0.0)) return invalid("k must be a positive finite number");
      return {};
    case TsNormKind::RsiReverseNorm: {
      // The entries kRsi[1..3] are rsi_upper, rsi_lower and rsi_exit; reading them through their
      // member pointers lets the message use the table's names.
      const TsNormParam* thresholds = kRsi + 1;
      for (int i = 0; i < 3; ++i) {
        const double v = this->*(thresholds[i].real);
        if (!std::isfinite(v) || v < 0.0 || v > 100.0)
          return invalid(fmt("{} must be a finite number in [0, 100]", thresholds[i].name));
      }
      // The defaults pass, since 30 < 50 < 70; equal thresholds fail.
      if (!(rsi_lower < rsi_exit && rsi_exit < rsi_upper)) return invalid("require rsi_lower < rsi_exit < rsi_upper");
      return {};
    }
    default:
      return {};
  }
}

}  // namespace lirn
