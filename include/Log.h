#pragma once

#include <cmath>
#include <limits>

// Arithmetic on values held as natural logarithms.
template <typename T>
struct Log {
  static T zero() { return -std::numeric_limits<T>::infinity(); }

  // ln(e^a + e^b), factoring out the larger term. Only the first argument is
  // tested for ln 0: that keeps add(zero, zero) at zero instead of NaN.
  static T add(T a, T b) {
    if (a == zero()) return b;
    if (a > b) return a + std::log(1 + std::exp(b - a));
    return b + std::log(1 + std::exp(a - b));
  }
};
