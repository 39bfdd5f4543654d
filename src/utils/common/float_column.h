// FloatColumn: the values of a Float64 column and whether its validity bitmap marks any null.
#pragma once
#include <span>

namespace lirn {

struct FloatColumn {
  std::span<const double> values;
  bool has_nulls = false;
};

}  // namespace lirn
