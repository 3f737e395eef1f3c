#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "LabelTable.h"
#include "include/MappedPages.h"

// The two steps of the crowd model with exact counts, as a seam: the answers
// may be split into shards of whole items (threads, or machines), each
// shard's E-step giving its items' posteriors and its partial counts, and
// one M-step taking the counts of all shards added in any order. The result
// is the same to the bit for every split.

// Counts in steps of 2^-32 (FixedPoint.h): the expected items of each class,
// and each source's answers by [source][label][true class].
// The tables of sources are read at random: mapped::Vector gives them huge
// pages where they are large.
struct ExactCounts {
  std::vector<std::uint64_t> classes;
  mapped::Vector<std::uint64_t> confusion;

  ExactCounts() = default;
  ExactCounts(std::size_t noSources, std::size_t noClasses)
      : classes(noClasses, 0), confusion(noSources * noClasses * noClasses, 0) {}
  // Adds `other`'s counts; exact, so the order of additions does not matter.
  void add(const ExactCounts& other);
};

// The Dirichlet priors: pseudo-counts of each class, and of each source's
// answers by [source][label][true class] where sources have priors of their
// own, else one K*K matrix by [label][true class] for all.
struct ExactPriors {
  std::vector<double> classes;
  mapped::Vector<double> confusion;

  bool perSource() const { return confusion.size() > classes.size() * classes.size(); }
  const double* confusionOf(std::size_t source) const {
    return perSource() ? &confusion[source * classes.size() * classes.size()] : confusion.data();
  }
};

// What an M-step gives: the Dirichlet posteriors' pseudo-counts and the
// expected logarithms the E-step reads, by [source][label][true class].
struct ExactParameters {
  std::vector<double> classCounts;
  std::vector<double> logProportions;   // E[ln kappa]
  mapped::Vector<double> confusionCounts;
  mapped::Vector<double> rowTotals;     // [source][true class]: the counts of each row
  mapped::Vector<double> logConfusion;  // E[ln pi]
};

// The M-step from the counts of all shards: `parts` are added, cell by cell,
// to the priors. With `clear`, each part is zeroed as it is read, ready for
// the next E-step. Sources are shared out over threads.
void exactMStep(const ExactPriors& priors, std::vector<ExactCounts>& parts, bool clear, ExactParameters& out);

// The E-step over items [begin, end) of `table` (a shard of whole items):
// each item without a known class gets its posterior under `parameters`,
// written over its row of `posteriors` (K per item from `begin`); every
// item, known or not, then adds its row to `counts`. Without `parameters`,
// only adds the rows as they stand. Returns the largest absolute change of a
// posterior probability where `measure`, else 0 (a NaN where one is NaN).
double exactEStep(const LabelTable& table, std::size_t begin, std::size_t end, const ExactParameters* parameters,
                  double* posteriors, ExactCounts& counts, bool measure);

// The posterior of one item from its answers alone, into `row` (K values).
void exactPosterior(const LabelTable& table, std::size_t item, const ExactParameters& parameters, double* row);
