// The Polya likelihood of a confusion row with counts n_k and prior a_k
// (a on the diagonal, o elsewhere, A = d + (K-1) o, N the row's total) is
//   lnG(A) - lnG(A + N) + sum_k [lnG(a_k + n_k) - lnG(a_k)].
// Cells and rows with the same count give the same terms, so histograms of
// the counts carry all the likelihood needs, and a count of 0 adds nothing.
// It is smooth in (ln d, ln o), searched there by Newton's method with a
// backtracking line search.
#include "PolyaFit.h"

#include <algorithm>
#include <cmath>

#include "include/distributions/Dist.h"

namespace {

constexpr double kLowestPseudoCount = 1e-3;
constexpr double kHighestPseudoCount = 1e6;
constexpr int kMaxNewtonSteps = 100;
constexpr double kNewtonTolerance = 1e-10;  // of a step in ln d and ln o
constexpr double kNegligible = 1e-12;

double trigamma(double x) {
  double sum = 0;
  for (; x < 6; x += 1) sum += 1 / (x * x);
  const double inverse = 1 / x;
  const double square = inverse * inverse;
  return sum + inverse + square / 2 +
         inverse * square * (1.0 / 6 - square * (1.0 / 30 - square * (1.0 / 42 - square / 30)));
}

// sum_n histogram[n] [f(a + n) - f(a)]
template <typename F>
double rise(const std::vector<double>& histogram, double a, F f) {
  double sum = 0;
  const double base = f(a);
  for (std::size_t n = 1; n < histogram.size(); ++n) {
    if (histogram[n] != 0) sum += histogram[n] * (f(a + static_cast<double>(n)) - base);
  }
  return sum;
}

double lnGamma(double x) { return std::lgamma(x); }
double digamma(double x) { return Dist::psi(x); }

// The gradient and Hessian of the likelihood in (ln d, ln o).
struct Slope {
  double gradient[2] = {0, 0};
  double hessian[2][2] = {{0, 0}, {0, 0}};
};

Slope slopeAt(const CountHistograms& counts, std::size_t noClasses, const PriorPair& prior) {
  const double d = prior.diagonal;
  const double o = prior.offDiagonal;
  const double others = static_cast<double>(noClasses - 1);
  const double total = d + others * o;
  const double rowFirst = -rise(counts.rows, total, digamma);
  const double rowSecond = -rise(counts.rows, total, trigamma);
  const double gradD = rowFirst + rise(counts.diagonal, d, digamma);
  const double gradO = others * rowFirst + rise(counts.offDiagonal, o, digamma);
  Slope slope;
  slope.gradient[0] = d * gradD;
  slope.gradient[1] = o * gradO;
  slope.hessian[0][0] = d * gradD + d * d * (rowSecond + rise(counts.diagonal, d, trigamma));
  slope.hessian[1][1] = o * gradO + o * o * (others * others * rowSecond + rise(counts.offDiagonal, o, trigamma));
  slope.hessian[0][1] = slope.hessian[1][0] = d * o * others * rowSecond;
  return slope;
}

PriorPair within(double logD, double logO) {
  const double low = std::log(kLowestPseudoCount);
  const double high = std::log(kHighestPseudoCount);
  return {std::exp(std::clamp(logD, low, high)), std::exp(std::clamp(logO, low, high))};
}

// Newton's step where the Hessian is negative definite, else one up the gradient.
void ascentStep(const Slope& slope, double step[2]) {
  const double(&h)[2][2] = slope.hessian;
  const double determinant = h[0][0] * h[1][1] - h[0][1] * h[1][0];
  if (h[0][0] < 0 && determinant > 0) {
    step[0] = -(h[1][1] * slope.gradient[0] - h[0][1] * slope.gradient[1]) / determinant;
    step[1] = -(h[0][0] * slope.gradient[1] - h[1][0] * slope.gradient[0]) / determinant;
    return;
  }
  step[0] = slope.gradient[0];
  step[1] = slope.gradient[1];
}

}  // namespace

void addCountOfDraws(const std::vector<double>& chances, std::vector<double>& histogram) {
  std::vector<double> distribution{1.0};  // of the count less `certain`
  std::size_t certain = 0;
  for (const double chance : chances) {
    if (chance >= 1) {
      ++certain;
      continue;
    }
    if (!(chance > 0)) continue;
    distribution.push_back(0);
    for (std::size_t n = distribution.size() - 1; n > 0; --n) {
      distribution[n] = distribution[n] * (1 - chance) + distribution[n - 1] * chance;
    }
    distribution[0] *= 1 - chance;
    while (distribution.size() > 1 && distribution.back() < kNegligible) distribution.pop_back();
    std::size_t unlikely = 0;
    while (unlikely + 1 < distribution.size() && distribution[unlikely] < kNegligible) ++unlikely;
    distribution.erase(distribution.begin(), distribution.begin() + static_cast<std::ptrdiff_t>(unlikely));
    certain += unlikely;
  }
  if (histogram.size() < certain + distribution.size()) histogram.resize(certain + distribution.size(), 0.0);
  for (std::size_t n = 0; n < distribution.size(); ++n) histogram[certain + n] += distribution[n];
}

double polyaLogLikelihood(const CountHistograms& counts, std::size_t noClasses, const PriorPair& prior) {
  const double total = prior.diagonal + static_cast<double>(noClasses - 1) * prior.offDiagonal;
  return -rise(counts.rows, total, lnGamma) + rise(counts.diagonal, prior.diagonal, lnGamma) +
         rise(counts.offDiagonal, prior.offDiagonal, lnGamma);
}

PriorPair maximisePolya(const CountHistograms& counts, std::size_t noClasses, const PriorPair& start) {
  PriorPair prior = within(std::log(start.diagonal), std::log(start.offDiagonal));
  double likelihood = polyaLogLikelihood(counts, noClasses, prior);
  for (int s = 0; s < kMaxNewtonSteps; ++s) {
    double step[2];
    ascentStep(slopeAt(counts, noClasses, prior), step);
    // Halve the step until the likelihood rises: Newton's step overshoots
    // where the function is far from quadratic.
    bool rose = false;
    double moved = 0;
    for (double scale = 1; scale > 1e-6 && !rose; scale /= 2) {
      const PriorPair next =
          within(std::log(prior.diagonal) + scale * step[0], std::log(prior.offDiagonal) + scale * step[1]);
      const double nextLikelihood = polyaLogLikelihood(counts, noClasses, next);
      if (!(nextLikelihood > likelihood)) continue;
      rose = true;
      moved = std::max(std::fabs(std::log(next.diagonal / prior.diagonal)),
                       std::fabs(std::log(next.offDiagonal / prior.offDiagonal)));
      prior = next;
      likelihood = nextLikelihood;
    }
    if (!rose || moved < kNewtonTolerance) break;
  }
  return prior;
}
