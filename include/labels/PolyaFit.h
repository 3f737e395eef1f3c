#pragma once

#include <cstddef>
#include <vector>

// The shared pseudo-counts of every source's confusion rows: one on the
// diagonal, one for the rest.
struct PriorPair {
  double diagonal = 2;
  double offDiagonal = 1;
};

// Confusion counts as the prior sees them: at [n], how many of the sources'
// diagonal cells, off-diagonal cells and whole rows hold n answers, in
// expectation over the true classes.
struct CountHistograms {
  std::vector<double> diagonal;
  std::vector<double> offDiagonal;
  std::vector<double> rows;
};

// Adds the distribution of a count of independent draws, each a success with
// its `chances`, to `histogram`. Tails below 1e-12 are left out.
void addCountOfDraws(const std::vector<double>& chances, std::vector<double>& histogram);

// The log likelihood of the counts under Dirichlet confusion rows of `prior`
// with the rows' probabilities integrated out (Polya), up to terms that do
// not depend on the prior.
double polyaLogLikelihood(const CountHistograms& counts, std::size_t noClasses, const PriorPair& prior);

// The prior that maximises polyaLogLikelihood, searched from `start`; each
// pseudo-count stays within 0.001 and a million.
PriorPair maximisePolya(const CountHistograms& counts, std::size_t noClasses, const PriorPair& start);
