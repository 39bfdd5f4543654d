// FactorError, the engine's one error type, and Result<T>, a value or a FactorError.
#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <utility>

namespace lirn {

class FactorError {
public:
  enum class Kind {
    Parse,
    UnknownOperator,
    Argument,
    FieldNotFound,
    InstrumentNotFound,
    TypeMismatch,
    Eval,
    Io,
  };

  static FactorError parse(std::size_t pos, std::string message) {
    return FactorError(Kind::Parse, pos, std::move(message), {});
  }
  static FactorError unknown_operator(std::string name) {
    return FactorError(Kind::UnknownOperator, 0, std::move(name), {});
  }
  static FactorError argument(std::string op, std::string message) {
    return FactorError(Kind::Argument, 0, std::move(op), std::move(message));
  }
  static FactorError field_not_found(std::string name) {
    return FactorError(Kind::FieldNotFound, 0, std::move(name), {});
  }
  static FactorError instrument_not_found(std::string symbol) {
    return FactorError(Kind::InstrumentNotFound, 0, std::move(symbol), {});
  }
  static FactorError type_mismatch(std::string what) {
    return FactorError(Kind::TypeMismatch, 0, std::move(what), {});
  }
  static FactorError eval(std::string what) { return FactorError(Kind::Eval, 0, std::move(what), {}); }
  static FactorError io(std::string what) { return FactorError(Kind::Io, 0, std::move(what), {}); }

  Kind kind() const { return kind_; }
  // Parse: the code-point position.
  std::size_t pos() const { return pos_; }
  // Parse: the message; Argument: the operator; every other variant: its one text.
  const std::string& text() const { return text_; }
  // Argument: the message.
  const std::string& message() const { return kind_ == Kind::Parse ? text_ : second_; }
  const std::string& op() const { return text_; }

  // What users read, e.g. "parse error at position 7: expected RParen, found Comma".
  std::string display() const;
  // Structural form, e.g. Parse { pos: 7, message: "..." } or Eval("...").
  std::string debug() const;

  bool operator==(const FactorError&) const = default;

private:
  FactorError(Kind kind, std::size_t pos, std::string text, std::string second)
      : kind_(kind), pos_(pos), text_(std::move(text)), second_(std::move(second)) {}

  Kind kind_;
  std::size_t pos_;
  std::string text_;
  std::string second_;
};

template <class T>
using Result = std::expected<T, FactorError>;

using Status = std::expected<void, FactorError>;

inline std::unexpected<FactorError> fail(FactorError e) { return std::unexpected<FactorError>(std::move(e)); }

}  // namespace lirn
