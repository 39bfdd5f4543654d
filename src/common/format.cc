/*
 * Turns doubles into text by taking std::to_chars' shortest round-trip digits in scientific form
 * and laying them out again. format_real never uses an exponent. format_real_debug forces a ".0"
 * in the middle range and uses a trimmed exponent outside it. copy_to_placeholder is the step that
 * fmt repeats once per argument.
 */
#include "common/format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace lirn {

std::string format_real(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits in scientific form, then laid out without an exponent.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < e_pos; ++k)
    if (sci[k] != '.') digits.push_back(sci[k]);
  const int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  // value = 0.d1d2d3... * 10^(exp10 + 1)
  const int point = exp10 + 1;  // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits);
  } else if (point >= n) {
    out.append(digits);
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
  return out;
}

std::string format_real_debug(double value) {
  if (std::isnan(value) || std::isinf(value)) return format_real(value);
  const double mag = std::fabs(value);
  // Zero takes this branch, so -0.0 prints as "-0.0" rather than in exponent form.
  if (mag == 0.0 || (mag >= 1e-4 && mag < 1e16)) {
    std::string out = format_real(value);
    if (out.find('.') == std::string::npos) out.append(".0");
    return out;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_pos = sci.find('e');
  std::string out(sci.substr(0, e_pos));
  out.push_back('e');
  // to_chars writes "e+16" / "e-07": drop the plus sign and the leading zeros.
  std::string_view exp = sci.substr(e_pos + 1);
  if (exp[0] == '-') out.push_back('-');
  if (exp[0] == '-' || exp[0] == '+') exp.remove_prefix(1);
  while (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
  out.append(exp);
  return out;
}

namespace detail {
std::string_view copy_to_placeholder(std::string& out, std::string_view pattern) {
  const std::size_t at = pattern.find("{}");
  // With no placeholder left, the rest is copied and an empty view is returned, so any later
  // arguments are appended with no text between them.
  if (at == std::string_view::npos) {
    out.append(pattern);
    return {};
  }
  out.append(pattern.substr(0, at));
  return pattern.substr(at + 2);
}
}  // namespace detail

}  // namespace lirn
