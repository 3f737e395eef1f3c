#include "Dist.h"

#include <cmath>

#include "../Stop.h"

namespace {
// Nearest doubles to 1/24, 7/960, 31/8064 and 127/30720.
constexpr double kSeries1 = 0.041666666666666664;
constexpr double kSeries2 = 0.007291666666666667;
constexpr double kSeries3 = 0.0038442460317460315;
constexpr double kSeries4 = 0.004134114583333333;
}  // namespace

double Dist::digamma(double x) {
  if (!(x > 0)) stopOnPrecondition("x > 0", "digamma", "include/distributions", 14);
  double result = 0;
  // Shift the argument up to 7 so that the asymptotic series is accurate.
  while (x < 7) {
    result -= 1 / x;
    x += 1;
  }
  // The series is expanded about x - 1/2, which halves the number of terms needed.
  x -= 0.5;
  const double r = 1 / x;
  const double r2 = r * r;
  const double r4 = r2 * r2;
  double s = std::log(x);
  s = s + kSeries1 * r2;
  s = s - kSeries2 * r4;
  s = s + (kSeries3 * r4) * r2;
  s = s - (kSeries4 * r4) * r4;
  return result + s;
}
