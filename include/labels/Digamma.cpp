#include "Digamma.h"

#include <cmath>

namespace {

// From here on, the asymptotic series below is good to the last place.
constexpr double kSeriesFrom = 10;

// 1/x + 1/(x + 1) + 1/(x + 2) as one fraction: a division for three terms,
// with no cancellation for x > 0.
inline double threeTerms(double x) { return ((3 * x + 6) * x + 2) / (x * (x + 1) * (x + 2)); }

}  // namespace

double accurateDigamma(double x) {
  // psi(x) = psi(x + n) - sum of 1/(x + i). Below 1 (a tiny pseudo-count) a
  // term at a time; then, below the series, always nine terms in three
  // independent fractions: no branch on how far, and the divisions overlap.
  double shift = 0;
  while (x < 1) {
    shift += 1 / x;
    x += 1;
  }
  if (x < kSeriesFrom) {
    shift += threeTerms(x) + threeTerms(x + 3) + threeTerms(x + 6);
    x += 9;
  }
  // ln x - 1/(2x) - sum of B_2k / (2k x^2k), to x^-14: under 1e-16 from x = 10.
  const double r = 1 / x;
  const double r2 = r * r;
  const double series =
      r2 * (1.0 / 12 - r2 * (1.0 / 120 - r2 * (1.0 / 252 - r2 * (1.0 / 240 - r2 * (1.0 / 132 - r2 * (691.0 / 32760 - r2 / 12))))));
  return std::log(x) - 0.5 * r - series - shift;
}
