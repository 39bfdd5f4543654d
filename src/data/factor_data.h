// FactorData (one instrument's date-times and named float columns), the Panel of all instruments, and their look-ups.
#pragma once
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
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
  friend class FieldLookup;
  friend class FieldColumns;
  // The position of the named column (normalised as get_field does), or none.
  std::optional<std::size_t> field_position(std::string_view name) const;

  std::span<const DateTime> dates_;
  std::shared_ptr<const FieldIndex> index_;      // null: no fields
  // The view of the column at a position of the index.
  std::span<const double> column(std::size_t position) const {
    return position < kInlineColumns ? inline_columns_[position] : more_columns_[position - kInlineColumns];
  }

  // The columns by the index's positions: the first few in the object itself, so that the instruments of
  // a panel (which mostly read a few fields) cost no allocation each; the others in a vector.
  static constexpr std::size_t kInlineColumns = 4;
  std::array<std::span<const double>, kInlineColumns> inline_columns_{};
  std::vector<std::span<const double>> more_columns_;
  std::shared_ptr<const void> owner_;  // the storage of dates_ and the columns
};

// get_field for one instrument after another. The instruments of a panel share one field index, so the
// position that a name was found at serves every later instrument of that index: it is remembered, and
// found again by comparing the name as written instead of normalising and hashing it. The lookup holds
// the index it remembers, so no other index can take its place in memory meanwhile.
class FieldLookup {
public:
  // The same as data.get_field(name).
  Result<std::span<const double>> get(const FactorData& data, std::string_view name);

private:
  static constexpr std::size_t kMaxKnown = 16;
  struct Known {
    std::string name;  // as written
    std::size_t position;
  };
  std::shared_ptr<const FieldIndex> index_;
  std::vector<Known> known_;  // names found in index_
};

// A few named columns read by position for instrument after instrument of a panel whose instruments share
// one field index: the names are looked up once, in the index of the instrument they are resolved with;
// an instrument of another index is not served (look its fields up by name instead).
class FieldColumns {
public:
  static constexpr std::size_t kMaxColumns = 3;

  // The positions of `names` (at most kMaxColumns) in data's field index, normalised as get_field does;
  // none when data has no index or lacks one of them.
  static std::optional<FieldColumns> resolve(const FactorData& data, std::span<const std::string_view> names);

  bool serves(const FactorData& data) const { return data.index_ == index_; }
  // Column k of `names` for an instrument that this serves.
  std::span<const double> column(const FactorData& data, std::size_t k) const { return data.column(positions_[k]); }

private:
  std::shared_ptr<const FieldIndex> index_;
  std::array<std::size_t, kMaxColumns> positions_{};
};

// Instrument symbol -> its data; symbols compared and hashed without regard to case, never trimmed.
using Panel = CaseInsensitiveMap<FactorData>;

// Trims Unicode white space, drops one leading "$$" or else one "$", and trims again.
std::string normalize_field_name(std::string_view name);

// The instrument's data looked up without regard to case (no trimming), or InstrumentNotFound with the
// symbol exactly as passed.
Result<const FactorData*> find_instrument(const Panel& panel, std::string_view symbol);

}  // namespace lirn
