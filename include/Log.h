#pragma once

#include <cmath>
#include <limits>

// Arithmetic on values held as natural logarithms.
template <typename T>
struct Log {
  static T zero() { return -std::numeric_limits<T>::infinity(); }

  // Below this the smaller term cannot change the sum: exp(-37) < 2^-53, so
  // 1 + exp(-d) rounds to exactly 1 and its logarithm is exactly 0.
  static constexpr T kNegligible = 37;

  // ln(e^a + e^b), factoring out the larger term. Only the first argument is
  // tested for ln 0: that keeps add(zero, zero) at zero instead of NaN.
  // Where the smaller term is negligible the result is the larger term plus
  // 0.0, bit for bit what the full formula gives (the sum turns -0 into +0):
  // the difference tested is, up to its sign, the one the formula would use,
  // and IEEE subtraction is exact under negation. NaN and equal arguments
  // fail the tests and take the formula.
  static T add(T a, T b) {
    if (a == zero()) return b;
    if (a > b) {
      if (a - b > kNegligible) return a + T(0);
      return a + std::log(1 + std::exp(b - a));
    }
    if (b - a > kNegligible) return b + T(0);
    return b + std::log(1 + std::exp(a - b));
  }
};
