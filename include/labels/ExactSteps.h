#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "FixedPoint.h"
#include "LabelTable.h"
#include "include/MappedPages.h"

// The two steps of the crowd model with exact counts, as a seam: the answers
// may be split into shards of whole items (threads, or machines), each
// shard's E-step giving its items' posteriors and its partial counts, and
// one M-step taking the counts of all shards added in any order. The result
// is the same to the bit for every split.

// Counts in steps of 2^-32 (FixedPoint.h): the expected items of each class,
// and each source's answers by [source][label][true class]; where a pass
// measures, how far it moved the posteriors of its items without a known
// class (FixedPoint.h), and how many they are.
// The tables of sources are read at random: mapped::Vector gives them huge
// pages where they are large.
struct ExactCounts {
  std::vector<std::uint64_t> classes;
  mapped::Vector<std::uint64_t> confusion;
  fixedpoint::Wide movement = 0;
  std::uint64_t noMeasured = 0;

  ExactCounts() = default;
  ExactCounts(std::size_t noSources, std::size_t noClasses)
      : classes(noClasses, 0), confusion(noSources * noClasses * noClasses, 0) {}
  // Adds `other`'s counts; exact, so the order of additions does not matter.
  void add(const ExactCounts& other);
};

// The Dirichlet priors: pseudo-counts of each class, and of each source's
// answers by [source][label][true class] where sources have priors of their
// own, else one K*K matrix by [label][true class] for all. With a pooled
// strength, each M-step adds to these the crowd's pooled matrix
// (pooledConfusion) of that many pseudo-answers a row.
struct ExactPriors {
  std::vector<double> classes;
  mapped::Vector<double> confusion;
  double pooledStrength = 0;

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

// The counts of all shards added, as numbers: the state that one iteration
// maps to the next, and that the acceleration extrapolates. Whole counts
// where they come from shards; any non-negative numbers where extrapolated.
struct ExactTotals {
  std::vector<double> classes;
  mapped::Vector<double> confusion;  // [source][label][true class]
};

// Adds the counts of `parts`, cell by cell, into `out`. With `clear`, each
// part is zeroed as it is read, ready for the next E-step. Sources are
// shared out over threads.
void exactTotals(std::vector<ExactCounts>& parts, bool clear, ExactTotals& out);

// The crowd's pooled confusion matrix under `totals`, by [label][true class],
// `strength` pseudo-answers a row: the mean over the sources of each one's
// row as proportions, beside one source that answers every label alike, so
// that no cell is 0. A source counts once in a row where it holds at least
// one whole answer, so that a prolific source does not speak for the crowd,
// and as the fraction it holds below that: a row of almost nothing (that of
// a class no answer names, say) must not pass for a typical one. The sources
// are added in blocks of a fixed size, in order: the same bits for any
// number of threads.
std::vector<double> pooledConfusion(const ExactTotals& totals, std::size_t noClasses, double strength);

// Runs work(begin, end) over ranges of the sources, of `width` cells each:
// on several threads where there are cells enough to be worth them. Each
// source's cells are its own, so the results do not depend on the threads.
void forSourceRanges(std::size_t noSources, std::size_t width,
                     const std::function<void(std::size_t begin, std::size_t end)>& work);

// Sizes `out` for the sources of `totals`, every class number 0; returns
// the number of sources.
std::size_t sizeParameters(const ExactTotals& totals, ExactParameters& out);

// The M-step from the totals: the priors (and the pooled matrix where they
// ask for one) added to them, then the expected logarithms.
void exactParameters(const ExactPriors& priors, const ExactTotals& totals, ExactParameters& out);

// The mean change of an item's posterior in the pass that made `parts` (the
// mean over the items without a known class of half the sum over classes of
// the absolute changes), which it clears from them: the same for any split
// of the items. An average, it needs no more iterations to settle for more
// items of the same kind of crowd, where the largest change of any one item
// does.
double takeMeanChange(std::vector<ExactCounts>& parts);

// Both, for a caller that keeps no totals.
void exactMStep(const ExactPriors& priors, std::vector<ExactCounts>& parts, bool clear, ExactParameters& out);

// The E-step over items [begin, end) of `table` (a shard of whole items):
// each item without a known class gets its posterior under `parameters`,
// written over its row of `posteriors` (K per item from `begin`); every
// item, known or not, then adds its row to `counts`. Without `parameters`,
// only adds the rows as they stand. Where `measure` (and `parameters`),
// adds how far the posteriors moved to `counts` too.
void exactEStep(const LabelTable& table, std::size_t begin, std::size_t end, const ExactParameters* parameters,
                double* posteriors, ExactCounts& counts, bool measure);

// The posterior of one item from its answers alone, into `row` (K values).
void exactPosterior(const LabelTable& table, std::size_t item, const ExactParameters& parameters, double* row);
