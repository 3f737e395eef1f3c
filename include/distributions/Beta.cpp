#include "Beta.h"

#include <cmath>

namespace beta {

namespace {

// The continued fraction of I_x(a, b), evaluated by the modified Lentz
// method; it converges quickly for x < (a + 1) / (a + b + 2).
double continuedFraction(double x, double a, double b) {
  constexpr double kTiny = 1e-300;
  constexpr double kEpsilon = 1e-16;
  constexpr int kMaxTerms = 10000;
  double c = 1.0;
  double d = 1.0 - (a + b) * x / (a + 1.0);
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1.0 / d;
  double fraction = d;
  for (int m = 1; m <= kMaxTerms; ++m) {
    const double twoM = 2.0 * m;
    // The even term, then the odd one.
    const double even = m * (b - m) * x / ((a + twoM - 1.0) * (a + twoM));
    d = 1.0 + even * d;
    c = 1.0 + even / c;
    if (std::fabs(d) < kTiny) d = kTiny;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    fraction *= d * c;
    const double odd = -(a + m) * (a + b + m) * x / ((a + twoM) * (a + twoM + 1.0));
    d = 1.0 + odd * d;
    c = 1.0 + odd / c;
    if (std::fabs(d) < kTiny) d = kTiny;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    const double step = d * c;
    fraction *= step;
    if (std::fabs(step - 1.0) < kEpsilon) break;
  }
  return fraction;
}

}  // namespace

double cdf(double x, double a, double b) {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  const double logFront = a * std::log(x) + b * std::log1p(-x) - (std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b));
  // The fraction for the side where it converges; the other by symmetry.
  if (x < (a + 1.0) / (a + b + 2.0)) return std::exp(logFront) * continuedFraction(x, a, b) / a;
  return 1.0 - std::exp(logFront) * continuedFraction(1.0 - x, b, a) / b;
}

double quantile(double p, double a, double b) {
  // Bisection of [0, 1] to within kWidth: some 40 halvings, each one cdf.
  constexpr double kWidth = 1e-12;
  double low = 0.0;
  double high = 1.0;
  while (high - low > kWidth) {
    const double middle = (low + high) / 2.0;
    (cdf(middle, a, b) < p ? low : high) = middle;
  }
  return (low + high) / 2.0;
}

}  // namespace beta
