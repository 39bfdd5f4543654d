/*
 * Renders a UtilsError as its user-facing message, chosen by kind.
 */
#include "utils/common/utils_error.h"

#include "common/format.h"

namespace lirn {

std::string UtilsError::display() const {
  switch (kind_) {
    case Kind::InvalidParameter: return "invalid parameter: " + text_;
    case Kind::SeriesTooShort: return fmt("series length {} must be greater than m3 {}", length_, m3_);
    case Kind::Schema: return "schema error: " + text_;
    case Kind::Message: return text_;
  }
  // Reached only for a kind value outside the four enumerators.
  return {};
}

}  // namespace lirn
