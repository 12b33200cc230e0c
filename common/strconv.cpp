/*
 * Turns whole texts into numbers and gives nothing for what does not fit. The integer reader
 * checks that all is digits, then accumulates with a range test before each step. The
 * floating-point reader strips the sign, settles the named values, checks the shape by hand while
 * tracking the magnitude, and only then lets from_chars convert.
 */
#include "common/strconv.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace brevona {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Only `a` is folded, and only A to Z, so `b` must be given in lowercase.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

} // namespace

std::optional<std::int64_t> parseInt(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (!isDigit(c)) return std::nullopt;
  // Accumulate negatively so that the most negative value fits too.
  std::int64_t value = 0;
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    const int digit = c - '0';
    // The first test keeps value * 10 in range, the second the subtraction. At the last digit of
    // 9223372036854775808, value * 10 is -9223372036854775800, equal to lowest + 8, so the step
    // passes and lands on lowest.
    if (value < lowest / 10 || value * 10 < lowest + digit) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // Lowest has no positive counterpart: 9223372036854775808 is refused here, yet accepted with a
    // minus.
    if (value == lowest) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<double> parseFloat(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equalsIgnoreCase(body, "inf") || equalsIgnoreCase(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  if (equalsIgnoreCase(body, "nan")) {
    if (body.size() != text.size()) return std::nullopt; // a signed NaN means nothing
    return std::numeric_limits<double>::quiet_NaN();
  }

  // Check the shape ourselves: from_chars would stop at the first stray character, accept
  // "nan(...)" and read on into forms we refuse.
  std::size_t i = 0;
  std::size_t mantissaDigits = 0;
  long long leadingPlaces = 0; // decimal position of the first significant digit, roughly
  bool seenSignificant = false;
  while (i < body.size() && isDigit(body[i])) {
    if (body[i] != '0') seenSignificant = true;
    if (seenSignificant) ++leadingPlaces;
    ++i;
    ++mantissaDigits;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && isDigit(body[i])) {
      // Zeros right after the point count down: 123.4 gives 3, 0.5 gives 0, 0.005 gives -2.
      if (!seenSignificant) {
        if (body[i] != '0')
          seenSignificant = true;
        else
          --leadingPlaces;
      }
      ++i;
      ++mantissaDigits;
    }
  }
  if (mantissaDigits == 0) return std::nullopt;
  long long exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      expNegative = body[i] == '-';
      ++i;
    }
    const std::size_t expStart = i;
    while (i < body.size() && isDigit(body[i])) {
      // Growth stops below 10^10, so this cannot overflow; further digits are still consumed for
      // the shape check.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
      ++i;
    }
    if (i == expStart) return std::nullopt;
    if (expNegative) exponent = -exponent;
  }
  if (i != body.size()) return std::nullopt;

  double value = 0;
  const auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // Both extremes come back as this one code, so the magnitude decides: 1e-400 gives 1 - 400 =
  // -399, hence zero; 1e400 gives 401, hence nothing.
  if (ec == std::errc::result_out_of_range) {
    // Too small reads as zero; too large is no number.
    if (!seenSignificant || leadingPlaces + exponent < 0)
      value = 0;
    else
      return std::nullopt;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  // Negating last keeps the sign of a zero: -1e-400 reads as -0.0.
  return negative ? -value : value;
}

double parseFiniteOr0(std::string_view text) {
  const auto v = parseFloat(text);
  if (!v || !std::isfinite(*v)) return 0;
  return *v;
}

} // namespace brevona
