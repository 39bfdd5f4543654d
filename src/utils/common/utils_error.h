// UtilsError, the error value of the utils functions, and UtilsResult<T>, a value or a UtilsError.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace lirn {

class UtilsError {
public:
  enum class Kind {
    InvalidParameter,
    SeriesTooShort,
    Schema,
    Message,
  };

  static UtilsError invalid_parameter(std::string text) {
    return UtilsError(Kind::InvalidParameter, std::move(text), 0, 0);
  }
  static UtilsError series_too_short(std::uint64_t length, std::uint64_t m3) {
    return UtilsError(Kind::SeriesTooShort, {}, length, m3);
  }
  static UtilsError schema(std::string text) { return UtilsError(Kind::Schema, std::move(text), 0, 0); }
  static UtilsError message(std::string text) { return UtilsError(Kind::Message, std::move(text), 0, 0); }

  Kind kind() const { return kind_; }
  // InvalidParameter, Schema, Message: the text.
  const std::string& text() const { return text_; }
  // SeriesTooShort: the series length and m3.
  std::uint64_t length() const { return length_; }
  std::uint64_t m3() const { return m3_; }

  // What Python shows: "invalid parameter: {}", "series length {} must be greater than m3 {}",
  // "schema error: {}" or the bare text of a Message.
  std::string display() const;

  bool operator==(const UtilsError&) const = default;

private:
  UtilsError(Kind kind, std::string text, std::uint64_t length, std::uint64_t m3)
      : kind_(kind), text_(std::move(text)), length_(length), m3_(m3) {}

  Kind kind_;
  std::string text_;
  std::uint64_t length_;
  std::uint64_t m3_;
};

template <class T>
using UtilsResult = std::expected<T, UtilsError>;

using UtilsStatus = std::expected<void, UtilsError>;

inline std::unexpected<UtilsError> fail(UtilsError e) { return std::unexpected<UtilsError>(std::move(e)); }

}  // namespace lirn
