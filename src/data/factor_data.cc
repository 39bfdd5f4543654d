/*
 * Builds FactorData as non-owning views of dates and columns, kept alive by a shared owner, plus a
 * shared index that maps field names to column positions. create moves owned vectors into one
 * shared block and calls view by name, which numbers the fields in map order and calls view by
 * index, where the lengths are checked and the columns are split into inline slots and a vector.
 * Name look-ups normalise the name (trim, strip "$$" or "$") and then search the case-insensitive
 * index. FieldLookup and FieldColumns remember positions per shared index, so later instruments
 * skip that work.
 */
#include "data/factor_data.h"

#include <algorithm>

#include "common/fault.h"
#include "common/format.h"

namespace lirn {

Result<FactorData> FactorData::create(std::vector<DateTime> dates, FieldMap fields) {
  struct Storage {
    std::vector<DateTime> dates;
    FieldMap fields;
  };
  // The vectors are moved into a shared const block before any view is taken, so the spans stay
  // valid for as long as any copy of the result holds owner_.
  auto storage = std::make_shared<const Storage>(Storage{std::move(dates), std::move(fields)});
  FieldViews views;
  views.reserve(storage->fields.size());
  for (const auto& [name, column] : storage->fields) views.emplace(name, column);
  return view(storage->dates, views, storage);
}

Result<FactorData> FactorData::view(std::span<const DateTime> dates, const FieldViews& fields,
                                    std::shared_ptr<const void> owner) {
  auto index = std::make_shared<FieldIndex>();
  std::vector<std::span<const double>> columns;
  index->reserve(fields.size());
  columns.reserve(fields.size());
  // Positions follow the iteration order of the map, so every call builds its own index. Positions
  // can be reused across instruments only through the index overload given one shared index.
  for (const auto& [name, column] : fields) {
    index->emplace(name, columns.size());
    columns.push_back(column);
  }
  return view(dates, std::move(index), std::move(columns), std::move(owner));
}

Result<FactorData> FactorData::view(std::span<const DateTime> dates, std::shared_ptr<const FieldIndex> index,
                                    std::vector<std::span<const double>> columns, std::shared_ptr<const void> owner) {
  // A size mismatch between index and columns is raised as a fault rather than returned as a
  // Result failure. A null index with no columns is accepted.
  if (index == nullptr ? !columns.empty() : index->size() != columns.size())
    fault("a field index and its columns differ in number");
  if (index != nullptr) {
    for (const auto& [name, position] : *index) {
      const std::span<const double> column = checked_at(columns, position);
      // The first mismatching field, in index iteration order, ends the build with an argument
      // error.
      if (column.size() != dates.size())
        return fail(FactorError::argument("FactorData::new", fmt("field '{}' has length {} but dates has length {}",
                                                                 name, column.size(), dates.size())));
    }
  }
  FactorData data;
  data.dates_ = dates;
  // With no columns the index is dropped, so field_position answers none at once and FieldLookup
  // bypasses its cache.
  if (!columns.empty()) data.index_ = std::move(index);
  // For example, six columns put positions 0–3 in inline_columns_ and positions 4 and 5 at
  // more_columns_[0] and [1]. column() undoes this split.
  const std::size_t inline_count = std::min(columns.size(), kInlineColumns);
  std::copy_n(columns.begin(), inline_count, data.inline_columns_.begin());
  data.more_columns_.assign(columns.begin() + static_cast<std::ptrdiff_t>(inline_count), columns.end());
  data.owner_ = std::move(owner);
  return data;
}

FieldViews FactorData::fields() const {
  FieldViews views;
  if (index_ != nullptr)
    for (const auto& [name, position] : *index_) views.emplace(name, column(position));
  return views;
}

namespace {

// The field name without its white space and "$" prefix: a part of the name itself.
std::string_view field_key(std::string_view name) {
  // For example, "  $$ close " trims to "$$ close", loses its "$$" to become " close", and trims
  // again to "close". The result is a view into the argument.
  std::string_view s = trim_unicode(name);
  if (s.starts_with("$$")) {
    s.remove_prefix(2);
  } else if (s.starts_with("$")) {
    s.remove_prefix(1);
  }
  return trim_unicode(s);
}

}  // namespace

std::optional<std::size_t> FactorData::field_position(std::string_view name) const {
  if (index_ == nullptr) return std::nullopt;
  const auto it = index_->find(field_key(name));
  if (it == index_->end()) return std::nullopt;
  return it->second;
}

Result<std::span<const double>> FactorData::get_field(std::string_view name) const {
  if (const auto position = field_position(name)) return column(*position);
  return fail(FactorError::field_not_found(normalize_field_name(name)));
}

std::string normalize_field_name(std::string_view name) { return std::string(field_key(name)); }

Result<std::span<const double>> FieldLookup::get(const FactorData& data, std::string_view name) {
  // When the instrument brings another index, the remembered positions are cleared and the new
  // index is held. An instrument without an index is answered directly and leaves the cache
  // untouched.
  if (data.index_ != index_) {
    if (data.index_ == nullptr) return data.get_field(name);
    index_ = data.index_;
    known_.clear();
  }
  // The names are compared byte for byte as written, so "Close" and "close" become two entries for
  // the same position.
  for (const Known& known : known_) {
    if (known.name == name) return data.column(known.position);
  }
  const auto position = data.field_position(name);
  // A miss is not remembered, so each later miss repeats the full look-up and its error.
  if (!position) return data.get_field(name);
  // Once kMaxKnown names are held, further names still resolve but are not remembered.
  if (known_.size() < kMaxKnown) known_.push_back({std::string(name), *position});
  return data.column(*position);
}

std::optional<FieldColumns> FieldColumns::resolve(const FactorData& data, std::span<const std::string_view> names) {
  // Too many names are refused before any look-up is made. A single missing name makes the whole
  // resolve answer none.
  if (data.index_ == nullptr || names.size() > kMaxColumns) return std::nullopt;
  FieldColumns columns;
  columns.index_ = data.index_;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const auto position = data.field_position(names[k]);
    if (!position) return std::nullopt;
    columns.positions_[k] = *position;
  }
  return columns;
}

Result<const FactorData*> find_instrument(const Panel& panel, std::string_view symbol) {
  const auto it = panel.find(symbol);
  if (it == panel.end()) return fail(FactorError::instrument_not_found(std::string(symbol)));
  // The pointer refers to the element inside the panel and stays valid until that entry is erased
  // or the panel is destroyed.
  return &it->second;
}

}  // namespace lirn
