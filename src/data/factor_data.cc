#include "data/factor_data.h"

#include "common/fault.h"
#include "common/format.h"

namespace lirn {

Result<FactorData> FactorData::create(std::vector<DateTime> dates, FieldMap fields) {
  struct Storage {
    std::vector<DateTime> dates;
    FieldMap fields;
  };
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
  for (const auto& [name, column] : fields) {
    index->emplace(name, columns.size());
    columns.push_back(column);
  }
  return view(dates, std::move(index), std::move(columns), std::move(owner));
}

Result<FactorData> FactorData::view(std::span<const DateTime> dates, std::shared_ptr<const FieldIndex> index,
                                    std::vector<std::span<const double>> columns, std::shared_ptr<const void> owner) {
  if (index == nullptr ? !columns.empty() : index->size() != columns.size())
    fault("a field index and its columns differ in number");
  if (index != nullptr) {
    for (const auto& [name, position] : *index) {
      const std::span<const double> column = checked_at(columns, position);
      if (column.size() != dates.size())
        return fail(FactorError::argument("FactorData::new", fmt("field '{}' has length {} but dates has length {}",
                                                                 name, column.size(), dates.size())));
    }
  }
  FactorData data;
  data.dates_ = dates;
  if (!columns.empty()) data.index_ = std::move(index);
  data.columns_ = std::move(columns);
  data.owner_ = std::move(owner);
  return data;
}

FieldViews FactorData::fields() const {
  FieldViews views;
  if (index_ != nullptr)
    for (const auto& [name, position] : *index_) views.emplace(name, columns_[position]);
  return views;
}

Result<std::span<const double>> FactorData::get_field(std::string_view name) const {
  std::string key = normalize_field_name(name);
  if (index_ != nullptr) {
    const auto it = index_->find(std::string_view(key));
    if (it != index_->end()) return columns_[it->second];
  }
  return fail(FactorError::field_not_found(std::move(key)));
}

std::string normalize_field_name(std::string_view name) {
  std::string_view s = trim_unicode(name);
  if (s.starts_with("$$")) {
    s.remove_prefix(2);
  } else if (s.starts_with("$")) {
    s.remove_prefix(1);
  }
  return std::string(trim_unicode(s));
}

Result<const FactorData*> find_instrument(const Panel& panel, std::string_view symbol) {
  const auto it = panel.find(symbol);
  if (it == panel.end()) return fail(FactorError::instrument_not_found(std::string(symbol)));
  return &it->second;
}

}  // namespace lirn
