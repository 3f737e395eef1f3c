#include "Digamma.h"

#include <cmath>

namespace {

// Past this, the asymptotic series below is good to the last place.
constexpr double kSeriesFrom = 10;

}  // namespace

double accurateDigamma(double x) {
  // psi(x) = psi(x + n) - sum of 1/(x + i): the sum kept as one fraction, so
  // that the shift costs a division in all.
  double numerator = 0;
  double denominator = 1;
  while (x < kSeriesFrom) {
    numerator = numerator * x + denominator;
    denominator *= x;
    x += 1;
  }
  // ln x - 1/(2x) - sum of B_2k / (2k x^2k), to x^-14: under 1e-16 from x = 10.
  const double r = 1 / x;
  const double r2 = r * r;
  const double series =
      r2 * (1.0 / 12 - r2 * (1.0 / 120 - r2 * (1.0 / 252 - r2 * (1.0 / 240 - r2 * (1.0 / 132 - r2 * (691.0 / 32760 - r2 / 12))))));
  return std::log(x) - 0.5 * r - series - numerator / denominator;
}
