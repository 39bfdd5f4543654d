#include "data/factor_data.h"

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
  return view(storage->dates, std::move(views), storage);
}

Result<FactorData> FactorData::view(std::span<const DateTime> dates, FieldViews fields,
                                    std::shared_ptr<const void> owner) {
  for (const auto& [name, column] : fields) {
    if (column.size() != dates.size())
      return fail(FactorError::argument(
          "FactorData::new", fmt("field '{}' has length {} but dates has length {}", name, column.size(), dates.size())));
  }
  FactorData data;
  data.dates_ = dates;
  data.fields_ = std::move(fields);
  data.owner_ = std::move(owner);
  return data;
}

Result<std::span<const double>> FactorData::get_field(std::string_view name) const {
  std::string key = normalize_field_name(name);
  const auto it = fields_.find(std::string_view(key));
  if (it == fields_.end()) return fail(FactorError::field_not_found(std::move(key)));
  return it->second;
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
