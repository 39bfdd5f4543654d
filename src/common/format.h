// Message formatting: "{}" placeholders filled in order, reals printed as shortest round-trip decimals.
#pragma once
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace lirn {

// Shortest decimal that reads back as the same double, never in exponent form: 1 -> "1",
// 0.1 -> "0.1", 1e-7 -> "0.0000001", 1e21 -> "1000000000000000000000", -0.0 -> "-0",
// NaN -> "NaN", infinities -> "inf" and "-inf".
std::string format_real(double value);

// The structural form of a real: shortest round-trip digits with at least one digit after the point
// ("2.0", "-0.0", "0.5"), in exponent form for magnitudes of 1e16 and above or below 1e-4 other than 0
// ("1e16", "1.5e-7"), "NaN", "inf" and "-inf".
std::string format_real_debug(double value);

inline void append_text(std::string& out, std::string_view s) { out.append(s); }
inline void append_text(std::string& out, const char* s) { out.append(s); }
inline void append_text(std::string& out, const std::string& s) { out.append(s); }
inline void append_text(std::string& out, char c) { out.push_back(c); }
inline void append_text(std::string& out, bool b) { out.append(b ? "true" : "false"); }
inline void append_text(std::string& out, double v) { out.append(format_real(v)); }
inline void append_text(std::string& out, float v) { out.append(format_real(static_cast<double>(v))); }
template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
inline void append_text(std::string& out, I v) {
  out.append(std::to_string(v));
}

namespace detail {
// Copies the text up to the next "{}" into out and returns the rest after it (or "" when none).
std::string_view copy_to_placeholder(std::string& out, std::string_view pattern);
}  // namespace detail

// fmt("index {} out of bounds for array of length {}", i, n)
template <class... Args>
std::string fmt(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 16 * sizeof...(Args));
  ((pattern = detail::copy_to_placeholder(out, pattern), append_text(out, args)), ...);
  out.append(pattern);
  return out;
}

}  // namespace lirn
