/*
 * Turns numbers into text with std::to_chars, which ignores the locale. goFloat takes the shortest
 * digits and the exponent from the scientific form and then places the point itself.
 */
#include "common/format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace brevona {

std::string fmtFixed(double x, int decimals) {
  if (decimals < 0) decimals = 0;
  char buf[400]; // the largest double in fixed form has 309 digits before the point
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
  // The text did not fit into buf, as when very many decimals are asked for.
  if (r.ec != std::errc{}) return "0";
  return std::string(buf, r.ptr);
}

std::string goFloat(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]XX
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  auto epos = sci.find('e');
  std::string_view mant = sci.substr(0, epos);
  int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());

  const bool negative = !mant.empty() && mant[0] == '-';
  if (negative) mant.remove_prefix(1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);

  std::string out;
  if (negative) out.push_back('-');
  // 1000000 has exponent 6 and becomes "1e+06", while 150000 has 5 and stays plain.
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    int a = std::abs(exp);
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  if (exp < 0) {
    // For 0.0015 the digits are "15" and exp is -3, so two zeros follow the point.
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else if (static_cast<std::size_t>(exp) + 1 >= digits.size()) {
    // A whole number, filled up with zeros: 120000 has digits "12" and exp 5, so four are added.
    out += digits;
    out.append(static_cast<std::size_t>(exp) + 1 - digits.size(), '0');
  } else {
    // The point falls inside the digits: 12.5 has "125" and exp 1, so two digits precede it.
    out.append(digits, 0, static_cast<std::size_t>(exp) + 1);
    out += '.';
    out.append(digits, static_cast<std::size_t>(exp) + 1);
  }
  return out;
}

// The rounded value must fit into 64 bits; NaN and infinities must not be passed.
std::int64_t roundHalfAway(double x) {
  return static_cast<std::int64_t>(std::round(x));
}

} // namespace brevona
