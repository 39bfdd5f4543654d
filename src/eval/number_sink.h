// NumberSink: where an operation puts the number array it computes.
#pragma once
#include <cstddef>
#include <span>
#include <utility>

#include "data/value.h"

namespace lirn {

// A fresh buffer, or the caller's own memory when the result is exactly as long as it: the node whose
// value is about to be copied into an output column computes straight into that column instead.
class NumberSink {
public:
  NumberSink() = default;
  explicit NumberSink(std::span<double> dest) : dest_(dest), offered_(true) {}

  // A number array of n elements that the caller fills in full before the value is read. Taken in the
  // destination (which the value then only borrows) when one of exactly n elements is offered.
  std::pair<Value, double*> take(std::size_t n) const {
    if (offered_ && n == dest_.size()) return {Value::borrow(dest_), dest_.data()};
    return Value::fill_numbers(n);
  }

private:
  std::span<double> dest_;
  bool offered_ = false;
};

}  // namespace lirn
