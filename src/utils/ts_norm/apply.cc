// TsNormMethod::apply: routes each kind to its family of methods.
#include "utils/ts_norm/average_methods.h"
#include "utils/ts_norm/method.h"
#include "utils/ts_norm/smoothed_methods.h"

namespace lirn {

UtilsResult<std::vector<double>> TsNormMethod::apply(std::span<const double> x) const {
  // The ten kinds that first smooth the series with a rolling mean go to apply_smoothed_method.
  // Every other kind goes to apply_average_method, which faults on any kind it does not handle.
  switch (kind) {
    case TsNormKind::SingleSmaNorm:
    case TsNormKind::SingleEmaNorm:
    case TsNormKind::SingleWmaNorm:
    case TsNormKind::MidNorm:
    case TsNormKind::BollNorm:
    case TsNormKind::BollReverseNorm:
    case TsNormKind::MmsNorm:
    case TsNormKind::RsiReverseNorm:
    case TsNormKind::TanhNorm:
    case TsNormKind::RankNorm:
      return apply_smoothed_method(*this, x);
    default:
      return apply_average_method(*this, x);
  }
}

}  // namespace lirn
