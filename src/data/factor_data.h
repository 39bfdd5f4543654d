// FactorData (one instrument's date-times and named float columns), the Panel of all instruments, and their look-ups.
#pragma once
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/dates.h"
#include "common/error.h"
#include "common/unicode.h"

namespace lirn {

// Field name -> column; names compared and hashed without regard to case.
using FieldMap = CaseInsensitiveMap<std::vector<double>>;
// Field name -> a view of its column.
using FieldViews = CaseInsensitiveMap<std::span<const double>>;
// Field name -> the position of its column among an instrument's columns. One index serves every
// instrument of a panel, so that an instrument holds no map of its own.
using FieldIndex = CaseInsensitiveMap<std::size_t>;

// One instrument's rows: its date-times (unsorted, possibly repeated) and one float column per field,
// every column exactly as long as the dates. Immutable once built.
class FactorData {
public:
  FactorData() = default;

  // Takes ownership of both. Fails with Argument("FactorData::new", "field '{}' has length {} but dates
  // has length {}") for the first field (in map order) whose length differs from the dates.
  static Result<FactorData> create(std::vector<DateTime> dates, FieldMap fields);
  // Views of columns that `owner` keeps alive (instruments of one panel share its blocks); the length
  // rule of create.
  static Result<FactorData> view(std::span<const DateTime> dates, const FieldViews& fields,
                                 std::shared_ptr<const void> owner);
  // The same with the names given by an index shared with other instruments: columns[i] is the column
  // of the field that the index maps to i.
  static Result<FactorData> view(std::span<const DateTime> dates, std::shared_ptr<const FieldIndex> index,
                                 std::vector<std::span<const double>> columns, std::shared_ptr<const void> owner);

  std::span<const DateTime> dates() const { return dates_; }
  std::size_t rows() const { return dates_.size(); }
  // Every field by name (a map built on each call).
  FieldViews fields() const;

  // A view of one column without copying: the name normalised by normalize_field_name, then looked up
  // without regard to case; FieldNotFound with the normalised name when absent.
  Result<std::span<const double>> get_field(std::string_view name) const;

private:
  std::span<const DateTime> dates_;
  std::shared_ptr<const FieldIndex> index_;      // null: no fields
  std::vector<std::span<const double>> columns_;  // by the index's positions
  std::shared_ptr<const void> owner_;             // the storage of dates_ and columns_
};

// Instrument symbol -> its data; symbols compared and hashed without regard to case, never trimmed.
using Panel = CaseInsensitiveMap<FactorData>;

// Trims Unicode white space, drops one leading "$$" or else one "$", and trims again.
std::string normalize_field_name(std::string_view name);

// The instrument's data looked up without regard to case (no trimming), or InstrumentNotFound with the
// symbol exactly as passed.
Result<const FactorData*> find_instrument(const Panel& panel, std::string_view symbol);

}  // namespace lirn
