/*
 * Renders a FactorError in two ways. display() gives the sentence users read for each Kind.
 * debug() gives a structural form, in which every text goes through quoted() so that embedded
 * quotes and control characters cannot break its layout. Both switches name every Kind; the
 * trailing empty string is reached only by a value outside the enum.
 */
#include "common/error.h"

#include "common/format.h"

namespace lirn {

namespace {
// A string in the structural debug form: quoted, with quotes, backslashes and control characters escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (const auto uc = static_cast<unsigned char>(c); uc < 0x20 || uc == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (uc >= 16) out.push_back(kHex[uc >> 4]);
          out.push_back(kHex[uc & 15]);
          out.push_back('}');
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}
}  // namespace

std::string FactorError::display() const {
  switch (kind_) {
    // Only Parse prints pos_, and only Argument prints second_; every other kind prints its one
    // text.
    case Kind::Parse: return fmt("parse error at position {}: {}", pos_, text_);
    case Kind::UnknownOperator: return "unknown operator: " + text_;
    case Kind::Argument: return fmt("argument error in {}: {}", text_, second_);
    case Kind::FieldNotFound: return "field not found: " + text_;
    case Kind::InstrumentNotFound: return "instrument not found: " + text_;
    case Kind::TypeMismatch: return "type mismatch: " + text_;
    case Kind::Eval: return "evaluation error: " + text_;
    case Kind::Io: return "io error: " + text_;
  }
  return {};
}

std::string FactorError::debug() const {
  switch (kind_) {
    case Kind::Parse: return fmt("Parse { pos: {}, message: {} }", pos_, quoted(text_));
    case Kind::UnknownOperator: return "UnknownOperator(" + quoted(text_) + ")";
    case Kind::Argument: return fmt("Argument { operator: {}, message: {} }", quoted(text_), quoted(second_));
    case Kind::FieldNotFound: return "FieldNotFound(" + quoted(text_) + ")";
    case Kind::InstrumentNotFound: return "InstrumentNotFound(" + quoted(text_) + ")";
    case Kind::TypeMismatch: return "TypeMismatch(" + quoted(text_) + ")";
    case Kind::Eval: return "Eval(" + quoted(text_) + ")";
    case Kind::Io: return "Io(" + quoted(text_) + ")";
  }
  return {};
}

}  // namespace lirn
