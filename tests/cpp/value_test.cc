/*
 * Tests Value, which holds a scalar, a bool scalar, a number array or a bool array. It covers
 * bounds-checked get_f64 and get_bool with messages naming each kind, the truth of numbers, and
 * expansion to a double vector with to_vec. It also checks array buffers that are shared rather
 * than copied, and the InternalFault thrown when a view of the wrong kind is asked for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/fault.h"
#include "data/value.h"

using namespace lirn;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST(Value, GetF64AndBoundsMessagesPerVariant) {
  const struct {
    Value v;
    std::size_t index;
    double expected;  // NaN marks an expected error
    const char* error;
  } cases[] = {
      {Value::scalar(2.5, 3), 0, 2.5, nullptr},
      {Value::scalar(2.5, 3), 2, 2.5, nullptr},
      {Value::scalar(2.5, 3), 3, kNaN, "evaluation error: index 3 out of bounds for scalar of length 3"},
      {Value::scalar(1.0, 0), 0, kNaN, "evaluation error: index 0 out of bounds for scalar of length 0"},
      {Value::bool_scalar(true, 2), 1, 1.0, nullptr},
      {Value::bool_scalar(false, 2), 0, 0.0, nullptr},
      {Value::bool_scalar(true, 2), 5, kNaN, "evaluation error: index 5 out of bounds for bool scalar of length 2"},
      {Value::from_vec({1.5, -2.0}), 1, -2.0, nullptr},
      {Value::from_vec({1.5, -2.0}), 2, kNaN, "evaluation error: index 2 out of bounds for array of length 2"},
      {Value::from_vec({}), 0, kNaN, "evaluation error: index 0 out of bounds for array of length 0"},
      {Value::from_bool_vec(std::vector<bool>{true, false}), 0, 1.0, nullptr},
      {Value::from_bool_vec(std::vector<bool>{true, false}), 1, 0.0, nullptr},
      {Value::from_bool_vec(std::vector<bool>{true}), 1, kNaN,
       "evaluation error: index 1 out of bounds for bool array of length 1"},
  };
  for (const auto& c : cases) {
    // A scalar carries a length, and an index at or past it fails just as an array's would, even
    // though every in-range index reads the same value.
    const auto got = c.v.get_f64(c.index);
    const auto got_bool = c.v.get_bool(c.index);
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.error;
      EXPECT_EQ(got.error().display(), c.error);
      ASSERT_FALSE(got_bool.has_value());
      EXPECT_EQ(got_bool.error().display(), c.error);
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.expected);
      // get_bool on the same row must give the truth of the number read, so 1.0 reads true and 0.0
      // false.
      EXPECT_EQ(*got_bool, c.expected != 0.0);
    }
  }
}

TEST(Value, TruthOfNumbers) {
  const struct {
    double v;
    // Only zero of either sign and NaN are false. Any other value, however small, and both
    // infinities are true, and scalars and arrays agree.
    bool truth;
  } cases[] = {{kNaN, false}, {0.0, false}, {-0.0, false}, {-1e-300, true}, {kInf, true}, {-kInf, true}, {3.0, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(*Value::scalar(c.v, 1).get_bool(0), c.truth) << c.v;
    EXPECT_EQ(*Value::from_vec({c.v}).get_bool(0), c.truth) << c.v;
  }
}

TEST(Value, ToVecPerVariant) {
  using V = std::vector<double>;
  EXPECT_EQ(Value::bool_scalar(true, 2).to_vec(), (V{1.0, 1.0}));
  EXPECT_EQ(Value::scalar(-3.5, 3).to_vec(), (V{-3.5, -3.5, -3.5}));
  // A scalar of length 0 expands to nothing, like an empty array.
  EXPECT_EQ(Value::scalar(7.0, 0).to_vec(), V{});
  EXPECT_EQ(Value::from_vec({}).to_vec(), V{});
  EXPECT_EQ(Value::from_bool_vec(std::vector<bool>{true, false}).to_vec(), (V{1.0, 0.0}));
  // A byte array counts any nonzero byte as true, so 2 reads back as 1.0.
  EXPECT_EQ(Value::from_bool_vec(std::vector<std::uint8_t>{2, 0}).to_vec(), (V{1.0, 0.0}));
  const auto nan_copy = Value::from_vec({kNaN, 1.0}).to_vec();
  EXPECT_TRUE(std::isnan(nan_copy[0]));
  EXPECT_EQ(nan_copy[1], 1.0);
}

TEST(Value, ArraysAreSharedNotCopied) {
  std::vector<double> data{1.0, 2.0, 3.0};
  const double* raw = data.data();
  const Value a = Value::from_vec(std::move(data));
  EXPECT_EQ(a.array().data(), raw);  // ownership taken without copying
  const Value b = a;                 // copies share the buffer
  EXPECT_EQ(b.array().data(), raw);
  EXPECT_EQ(b.len(), 3u);

  const std::vector<double> column{4.0, 5.0};
  // borrow views the caller's column without copying it, so the vector must outlive the Value and
  // any copies of it.
  const Value view = Value::borrow(column);
  EXPECT_EQ(view.array().data(), column.data());
  EXPECT_EQ(*view.get_f64(1), 5.0);

  // The buffer outlives the value it was made by.
  Value survivor;
  {
    const Value temp = Value::from_vec({9.0});
    // Copying into survivor shares the buffer, so the buffer stays alive after temp is destroyed
    // at the closing brace.
    survivor = temp;
  }
  EXPECT_EQ(*survivor.get_f64(0), 9.0);
}

TEST(Value, ViewsOfTheWrongKindFault) {
  // Asking for a view that does not match the held kind throws InternalFault rather than returning
  // an error.
  EXPECT_THROW(Value::scalar(1.0, 1).array(), InternalFault);
  EXPECT_THROW(Value::from_vec({1.0}).bool_array(), InternalFault);
  EXPECT_THROW(Value::from_vec({1.0}).scalar_value(), InternalFault);
}
