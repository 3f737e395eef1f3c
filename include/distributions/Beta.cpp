#include "Beta.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

// ln B(a, b), which a quantile needs at every step: taken once.
double logBeta(double a, double b) { return std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b); }

double cdfOf(double x, double a, double b, double lnBeta) {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  const double logFront = a * std::log(x) + b * std::log1p(-x) - lnBeta;
  // The fraction for the side where it converges; the other by symmetry.
  if (x < (a + 1.0) / (a + b + 2.0)) return std::exp(logFront) * continuedFraction(x, a, b) / a;
  return 1.0 - std::exp(logFront) * continuedFraction(1.0 - x, b, a) / b;
}

// Where the search for the p quantile starts. For a and b above 1, the
// normal approximation of Abramowitz and Stegun 26.5.22, with their 26.2.23
// for the normal quantile; else the power law of the end that p falls to:
// I_x ~ x^a / (a B) near 0, 1 - I_x ~ (1 - x)^b / (b B) near 1, each end
// taken to hold up to the mean.
double firstGuess(double p, double a, double b, double lnBeta) {
  if (a > 1.0 && b > 1.0) {
    const double t = std::sqrt(-2.0 * std::log(std::min(p, 1.0 - p)));
    double upper = t - (2.30753 + 0.27061 * t) / (1.0 + (0.99229 + 0.04481 * t) * t);
    if (p > 0.5) upper = -upper;  // the normal quantile of 1 - p
    const double lambda = (upper * upper - 3.0) / 6.0;
    const double h = 2.0 / (1.0 / (2.0 * a - 1.0) + 1.0 / (2.0 * b - 1.0));
    const double w = upper * std::sqrt(h + lambda) / h -
                     (1.0 / (2.0 * b - 1.0) - 1.0 / (2.0 * a - 1.0)) * (lambda + 5.0 / 6.0 - 2.0 / (3.0 * h));
    return a / (a + b * std::exp(2.0 * w));
  }
  const double mean = a / (a + b);
  const double nearZero = std::exp(a * std::log(mean)) / a;
  const double nearOne = std::exp(b * std::log1p(-mean)) / b;
  if (p * (nearZero + nearOne) < nearZero) return std::exp((std::log(p * a) + lnBeta) / a);
  return -std::expm1((std::log((1.0 - p) * b) + lnBeta) / b);
}

// The p quantile from `start` on, where it lies at or below about 1/2 (near
// 1 the numbers are too coarse to tell it apart): Halley's method on I_x - p,
// within a bracket of the root that every step narrows. A step that leaves
// the bracket, or a density out of range, halves it instead, so the search
// ends however poor the start.
double search(double p, double a, double b, double lnBeta, double start) {
  // Newton's step below kClose of x is at the rounding of x itself; below
  // kNoisy of x, a step that does not halve the error is at the cdf's own
  // rounding, which its large parameters or long fraction make coarser.
  constexpr double kClose = 1e-15;
  constexpr double kNoisy = 1e-9;
  constexpr int kMaxSteps = 200;
  double low = 0.0;
  double high = 1.0;
  double x = std::max(start, std::numeric_limits<double>::min());
  double lastError = 1.0;
  for (int step = 0; step < kMaxSteps; ++step) {
    const double error = cdfOf(x, a, b, lnBeta) - p;
    if (error == 0.0) return x;
    (error < 0.0 ? low : high) = x;
    const double density = std::exp((a - 1.0) * std::log(x) + (b - 1.0) * std::log1p(-x) - lnBeta);
    if (density > 0.0 && std::isfinite(density)) {
      const double newton = error / density;
      if (std::fabs(newton) <= kNoisy * x && std::fabs(error) > std::fabs(lastError) / 2.0) return x;
      lastError = error;
      // Halley's correction by the density's log-derivative, held between
      // half and twice Newton's step.
      const double curvature = (a - 1.0) / x - (b - 1.0) / (1.0 - x);
      const double halley = x - newton / (1.0 - 0.5 * std::clamp(newton * curvature, -2.0, 1.0));
      const bool inside = halley > low && halley < high;
      if (std::fabs(newton) <= kClose * x) return inside ? halley : x;
      if (inside) {
        x = halley;
        continue;
      }
    }
    lastError = 1.0;
    const double middle = (low + high) / 2.0;
    if (!(middle > low && middle < high)) return x;  // no number between them
    x = middle;
  }
  return x;
}

}  // namespace

double cdf(double x, double a, double b) { return cdfOf(x, a, b, logBeta(a, b)); }

double quantile(double p, double a, double b) {
  if (!(p > 0.0)) return 0.0;
  if (!(p < 1.0)) return 1.0;
  const double lnBeta = logBeta(a, b);
  // Above 1/2, 1 less the 1 - p quantile of the mirrored Beta(b, a), whose
  // ln B is the same: its own guess keeps the digits that 1 - x would lose.
  if (firstGuess(p, a, b, lnBeta) > 0.5) return 1.0 - search(1.0 - p, b, a, lnBeta, firstGuess(1.0 - p, b, a, lnBeta));
  return search(p, a, b, lnBeta, firstGuess(p, a, b, lnBeta));
}

}  // namespace beta
