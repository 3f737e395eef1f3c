#pragma once

// The Beta distribution, for credible intervals of probabilities that the
// model holds as Dirichlet pseudo-counts.
namespace beta {

// I_x(a, b), the regularised incomplete beta function: the probability that a
// Beta(a, b) variable is at most x. For a, b > 0 and x in [0, 1].
double cdf(double x, double a, double b);

// The x at which cdf(x, a, b) reaches p, as closely as the rounding of cdf
// itself tells (within 1e-13 for a and b up to 2e4), in a few evaluations of
// cdf; 0 for p at most 0, 1 for p at least 1.
double quantile(double p, double a, double b);

}  // namespace beta
