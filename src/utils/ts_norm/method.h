// TsNormMethod: one time-series normalisation method with its parameters, their defaults and checks.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "utils/common/utils_error.h"

namespace lirn {

enum class TsNormKind : std::uint8_t {
  Sma,
  Ema,
  Wma,
  Dema,
  Tema,
  Trima,
  Kama,
  Mama,
  T3,
  LinearSlope,
  DoubleSma,
  TripleSma,
  SingleSmaNorm,
  SingleEmaNorm,
  SingleWmaNorm,
  LinearR2Norm,
  MidNorm,
  BollNorm,
  BollReverseNorm,
  MmsNorm,
  RsiReverseNorm,
  TanhNorm,
  RankNorm,
};

inline constexpr std::size_t kTsNormKindCount = 23;

// A kind and its parameters. Only the fields the kind reads are meaningful; the others keep
// their zero values. Plain data: built by value, shared read-only once built.
struct TsNormMethod {
  TsNormKind kind = TsNormKind::Sma;
  std::uint64_t n = 0, m = 0, m1 = 0, m2 = 0, m3 = 0, timeperiod = 0, window = 0;
  double vfactor = 0.0, fastlimit = 0.0, slowlimit = 0.0, k = 0.0;
  double rsi_upper = 0.0, rsi_lower = 0.0, rsi_exit = 0.0;

  // The kind with every parameter at its default.
  static TsNormMethod defaults(TsNormKind kind);
  // The kind named exactly (byte for byte) by `name`, with defaults; otherwise InvalidParameter
  // "Unsupported ts_norm method: {name}".
  static UtilsResult<TsNormMethod> from_name(std::string_view name);

  // The canonical method name, e.g. "boll_reverse_norm".
  std::string_view name() const;
  // The parameter checks; InvalidParameter with the first failing check's message.
  UtilsStatus validate() const;
  // The method's signal, one value per row of x; the only error is SeriesTooShort of triple_sma.
  UtilsResult<std::vector<double>> apply(std::span<const double> x) const;

  bool operator==(const TsNormMethod&) const = default;
};

// One parameter of a kind: its key, its type and the field that holds it. A caller that reads
// parameters from elsewhere (the Python dictionaries of ts_norm) walks ts_norm_params in order and
// stores each value it finds with set_count or set_real.
struct TsNormParam {
  const char* name;
  std::uint64_t TsNormMethod::*count;  // set for count parameters
  double TsNormMethod::*real;          // set for real parameters
  double default_value;                // a whole number for count parameters
  bool is_count() const { return count != nullptr; }
};

std::span<const TsNormParam> ts_norm_params(TsNormKind kind);
inline void set_count(TsNormMethod& method, const TsNormParam& param, std::uint64_t value) { method.*(param.count) = value; }
inline void set_real(TsNormMethod& method, const TsNormParam& param, double value) { method.*(param.real) = value; }

}  // namespace lirn
