/*
 * Alternates between scoring items and re-estimating the tables they are scored with. exactEStep
 * picks a passOver for the class count, which gathers log terms per item, normalises them into a
 * posterior and scatters that posterior as integers into an ExactCounts. exactTotals sums those
 * integers over the shards and turns them into doubles, and exactParameters adds the priors and
 * takes digammas, giving the logarithms the next pass reads. Threads share no cell they write, and
 * floating-point sums run in a fixed order, so the thread count does not alter the results. Counts
 * pile up until exactTotals is asked to clear them, and the measured movement until takeMeanChange
 * does.
 */
#include "ExactSteps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include "Digamma.h"
#include "FixedPoint.h"
#include "include/Parallel.h"

namespace {

// Sources below this many cells a thread are not worth one in the M-step.
constexpr std::size_t kCellsPerThread = 1 << 14;
// The sources of one block of the pooled matrix's sum: fixed, so that the
// sum's order does not depend on the threads.
constexpr std::size_t kPoolBlock = 1024;

// The number of classes: fixed when compiled for one of the common small
// numbers, so that the loops over the classes unroll, else (kFixed = 0) read
// at run time. Both do the same operations in the same order: the same bits.
template <std::size_t kFixed>
struct Width {
  // Ignored where kFixed is not 0; exactEStep still fills it with the matching number.
  std::size_t atRunTime;
  constexpr std::size_t size() const { return kFixed != 0 ? kFixed : atRunTime; }
};

// A row of K scratch values, on the stack where K is fixed.
template <std::size_t kFixed, typename T>
using Row = std::conditional_t<kFixed == 0, std::vector<T>, std::array<T, kFixed == 0 ? 1 : kFixed>>;

// Either form starts out zeroed. The branch has to be if constexpr, since std::array has no
// constructor that takes a size and the vector line would not compile for it.
template <std::size_t kFixed, typename T>
Row<kFixed, T> rowOf(Width<kFixed> width) {
  if constexpr (kFixed == 0) {
    return Row<kFixed, T>(width.size());
  } else {
    return Row<kFixed, T>{};
  }
}

// Adds one answer's weighted row to the log scores: a hard label gathers its
// row of E[ln pi]; a row of scores, each score times its label's row.
template <std::size_t kFixed>
inline void gatherAnswer(const LabelTable& table, std::size_t a, const double* logConfusion, Width<kFixed> width,
                         double* logScores) {
  const std::size_t noClasses = width.size();
  // A source's table is K*K cells, one row per label and within it one cell per true class. With K
  // = 3, source 2 and label 1 start at 2 * 9 + 1 * 3 = 21, and cells 21 to 23 are the terms for
  // the three classes. Keeping the true classes side by side lets one answer touch a single
  // contiguous row.
  const double* const source = logConfusion + static_cast<std::size_t>(table.answerSources[a]) * noClasses * noClasses;
  if (!table.soft) {
    const double* const row = source + static_cast<std::size_t>(table.labels[a]) * noClasses;
    for (std::size_t j = 0; j < noClasses; ++j) logScores[j] += row[j];
    return;
  }
  const float* const scores = table.scores[a];
  for (std::size_t l = 0; l < noClasses; ++l) {
    const double score = scores[l];
    // A label with no score would add nothing, so its row is not even read.
    if (score == 0) continue;
    const double* const row = source + l * noClasses;
    for (std::size_t j = 0; j < noClasses; ++j) logScores[j] += score * row[j];
  }
}

// How many answers ahead the rows of a hard answer are fetched: the rows of a
// source's table are met in no order, and each would miss the cache.
constexpr std::size_t kAhead = 24;

// Fetches both rows the answer will need: the logarithms that gatherAnswer reads, and the counts
// that scatterAnswer adds to, hence the write hint of 1 on the second. Soft answers leave early
// because they use the source's rows by score, not one row picked by table.labels.
inline void prefetchRows(const LabelTable& table, std::size_t a, const double* logConfusion,
                         const std::uint64_t* confusion, std::size_t noClasses) {
  if (table.soft) return;
  const std::size_t row = (static_cast<std::size_t>(table.answerSources[a]) * noClasses + table.labels[a]) * noClasses;
  __builtin_prefetch(logConfusion + row);
  __builtin_prefetch(confusion + row, 1);
}

// Adds one answer's terms to its source's counts, q[j] being the item's
// quantised posterior.
template <std::size_t kFixed>
inline void scatterAnswer(const LabelTable& table, std::size_t a, const double* posterior, const std::uint64_t* q,
                          Width<kFixed> width, std::uint64_t* confusion) {
  const std::size_t noClasses = width.size();
  std::uint64_t* const source = confusion + static_cast<std::size_t>(table.answerSources[a]) * noClasses * noClasses;
  if (!table.soft) {
    std::uint64_t* const row = source + static_cast<std::size_t>(table.labels[a]) * noClasses;
    // The item's posterior was quantised once by the caller, so a hard answer adds exactly the
    // integers that went into the class counts.
    for (std::size_t j = 0; j < noClasses; ++j) row[j] += q[j];
    return;
  }
  const float* const scores = table.scores[a];
  for (std::size_t l = 0; l < noClasses; ++l) {
    const double score = scores[l];
    if (score == 0) continue;
    std::uint64_t* const row = source + l * noClasses;
    // The product is quantised here instead of scaling q, as the counts must stay integers: a
    // posterior of 0.75 and a score of 0.5 add quantise(0.375). Each product is rounded by itself,
    // so an answer's cells need not sum exactly to q[j].
    for (std::size_t j = 0; j < noClasses; ++j) row[j] += fixedpoint::quantise(posterior[j] * score);
  }
}

// Makes log scores a distribution: the largest is subtracted, so that its
// exponential is exactly 1 and needs no call (one exp in all for 2 classes).
template <std::size_t kFixed>
inline void normaliseScores(const double* logScores, Width<kFixed> width, double* row) {
  // The shift also keeps very low scores from vanishing together: for -800 and -801 both plain
  // exponentials would underflow to 0 and the division would be 0 / 0, while the shifted ones are
  // 1 and about 0.368, giving 0.731 and 0.269. On a tie the first class is the top and the others
  // still get exp(0) = 1. `row` must not be `logScores` itself, because logScores[top] is still
  // read after row[top] has been written.
  const std::size_t noClasses = width.size();
  std::size_t top = 0;
  for (std::size_t j = 1; j < noClasses; ++j) {
    if (logScores[j] > logScores[top]) top = j;
  }
  double total = 0;
  for (std::size_t j = 0; j < noClasses; ++j) {
    row[j] = j == top ? 1.0 : std::exp(logScores[j] - logScores[top]);
    total += row[j];
  }
  for (std::size_t j = 0; j < noClasses; ++j) row[j] /= total;
}

// `posteriors` points at the row of item `begin`, not of item 0, so rows are indexed by i - begin.
// `counts` is added to, not reset, and must already have the size for all of the table's sources
// and classes.
template <std::size_t kFixed>
void passOver(const LabelTable& table, std::size_t begin, std::size_t end, const ExactParameters* parameters,
              double* posteriors, ExactCounts& counts, bool measure, Width<kFixed> width) {
  const std::size_t noClasses = width.size();
  Row<kFixed, double> logScores = rowOf<kFixed, double>(width);
  Row<kFixed, double> fresh = rowOf<kFixed, double>(width);
  Row<kFixed, std::uint64_t> q = rowOf<kFixed, std::uint64_t>(width);
  std::uint64_t* const classCounts = counts.classes.data();
  std::uint64_t* const confusion = counts.confusion.data();
  fixedpoint::Wide movement = 0;
  std::uint64_t noMeasured = 0;
  // Bounds the prefetch to this range's answers. It may reach past the current item into later
  // ones, as their answers follow on. The test on end > begin keeps end - 1 from wrapping round
  // for an empty range at 0.
  const std::size_t endAnswer = end > begin ? table.answersEnd(end - 1) : 0;
  for (std::size_t i = begin; i < end; ++i) {
    double* const row = posteriors + (i - begin) * noClasses;
    const std::size_t first = table.answersBegin(i);
    const std::size_t last = table.answersEnd(i);
    // A negative gold marks an item without a known class. A known item skips the scoring and
    // keeps the row it was given, but is still counted below.
    if (parameters != nullptr && table.gold[i] < 0) {
      std::copy_n(parameters->logProportions.data(), noClasses, logScores.data());
      for (std::size_t a = first; a < last; ++a) {
        if (a + kAhead < endAnswer) prefetchRows(table, a + kAhead, parameters->logConfusion.data(), confusion, noClasses);
        gatherAnswer(table, a, parameters->logConfusion.data(), width, logScores.data());
      }
      normaliseScores(logScores.data(), width, fresh.data());
      if (measure) {
        // Has to come before the copy below, which overwrites the old posterior. Half the absolute
        // changes is the probability that moved: from (0.9, 0.1) to (0.6, 0.4) the sum is 0.6 and
        // the movement 0.3.
        double change = 0;
        for (std::size_t j = 0; j < noClasses; ++j) change += std::fabs(fresh[j] - row[j]);
        movement = fixedpoint::addKeepingMark(movement, fixedpoint::movementTerm(change / 2));
        ++noMeasured;
      }
      std::copy_n(fresh.data(), noClasses, row);
    }
    // The counts are taken from the row after its update, so the next M-step sees this pass's
    // posteriors and not those of the pass before.
    for (std::size_t j = 0; j < noClasses; ++j) {
      q[j] = fixedpoint::quantise(row[j]);
      classCounts[j] += q[j];
    }
    for (std::size_t a = first; a < last; ++a) scatterAnswer(table, a, row, q.data(), width, confusion);
  }
  counts.movement = fixedpoint::addKeepingMark(counts.movement, movement);
  counts.noMeasured += noMeasured;
}

}  // namespace

// Both sides must be built for the same numbers of sources and classes, as the loops run over this
// object's sizes.
void ExactCounts::add(const ExactCounts& other) {
  for (std::size_t j = 0; j < classes.size(); ++j) classes[j] += other.classes[j];
  for (std::size_t c = 0; c < confusion.size(); ++c) confusion[c] += other.confusion[c];
  movement = fixedpoint::addKeepingMark(movement, other.movement);
  noMeasured += other.noMeasured;
}

// The parts must all have the shape of the first. An empty list leaves `out` as it was. `clear`
// zeroes the class and confusion counts but not movement and noMeasured, which takeMeanChange
// resets.
void exactTotals(std::vector<ExactCounts>& parts, bool clear, ExactTotals& out) {
  if (parts.empty()) return;
  const std::size_t noClasses = parts[0].classes.size();
  const std::size_t noCells = parts[0].confusion.size();
  out.classes.assign(noClasses, 0);
  for (std::size_t j = 0; j < noClasses; ++j) {
    // The shards are summed as integers and converted once at the end; adding doubles instead
    // would let the rounding depend on how the items were split.
    std::uint64_t count = 0;
    for (ExactCounts& part : parts) {
      count += part.classes[j];
      if (clear) part.classes[j] = 0;
    }
    out.classes[j] = static_cast<double>(count) * fixedpoint::kUnit;
  }
  out.confusion.resize(noCells);
  const std::size_t width = noClasses * noClasses;
  const std::size_t noSources = noCells / std::max<std::size_t>(1, width);
  // Each range writes its own sources' cells, in `out` and, when clearing, in every part, so the
  // threads need no locks.
  forSourceRanges(noSources, width, [&](std::size_t begin, std::size_t end) {
    for (std::size_t cell = begin * width; cell < end * width; ++cell) {
      std::uint64_t count = 0;
      for (ExactCounts& part : parts) {
        count += part.confusion[cell];
        if (clear) part.confusion[cell] = 0;
      }
      out.confusion[cell] = static_cast<double>(count) * fixedpoint::kUnit;
    }
  });
}

std::vector<double> pooledConfusion(const ExactTotals& totals, std::size_t noClasses, double strength) {
  const std::size_t width = noClasses * noClasses;
  const std::size_t noSources = totals.confusion.size() / width;
  // Rounds up so that a last, partly filled block is kept: 1025 sources give 2048 / 1024 = 2
  // blocks, the second holding one source.
  const std::size_t noBlocks = (noSources + kPoolBlock - 1) / kPoolBlock;
  std::vector<double> blocks(noBlocks * width, 0);
  // Each block has a partial sum of its own, so which thread takes it has no effect on the sum.
  parallel::forRanges(noBlocks, 1, [&](std::size_t begin, std::size_t end) {
    std::vector<double> rowTotals(noClasses);
    for (std::size_t b = begin; b < end; ++b) {
      double* const sum = &blocks[b * width];
      for (std::size_t s = b * kPoolBlock; s < std::min(noSources, (b + 1) * kPoolBlock); ++s) {
        const double* const counts = &totals.confusion[s * width];
        std::fill(rowTotals.begin(), rowTotals.end(), 0.0);
        for (std::size_t l = 0; l < noClasses; ++l) {
          for (std::size_t j = 0; j < noClasses; ++j) rowTotals[j] += counts[l * noClasses + j];
        }
        // For one true class, counts of 8 and 2 total 10 and add 0.8 and 0.2. Counts of 0.4 and
        // 0.1 total 0.5, are divided by 1, and add just 0.4 and 0.1, so this source weighs half.
        for (std::size_t l = 0; l < noClasses; ++l) {
          for (std::size_t j = 0; j < noClasses; ++j) {
            // counts / total, weighed by min(1, total).
            sum[l * noClasses + j] += counts[l * noClasses + j] / std::max(rowTotals[j], 1.0);
          }
        }
      }
    }
  });
  // The source that answers alike: 1/K in every cell.
  std::vector<double> pooled(width, 1.0 / static_cast<double>(noClasses));
  // Done on one thread in block order, because adding doubles in another order could change the
  // last bits.
  for (std::size_t b = 0; b < noBlocks; ++b) {
    for (std::size_t cell = 0; cell < width; ++cell) pooled[cell] += blocks[b * width + cell];
  }
  // Scales the labels of each true class to sum to `strength`. Continuing the two sources above
  // with K = 2: 0.5 + 0.8 + 0.4 = 1.7 and 0.5 + 0.2 + 0.1 = 0.8 total 2.5, so a strength of 5
  // gives 3.4 and 1.6.
  for (std::size_t j = 0; j < noClasses; ++j) {
    double rowTotal = 0;
    for (std::size_t l = 0; l < noClasses; ++l) rowTotal += pooled[l * noClasses + j];
    for (std::size_t l = 0; l < noClasses; ++l) pooled[l * noClasses + j] *= strength / rowTotal;
  }
  return pooled;
}

void forSourceRanges(std::size_t noSources, std::size_t width,
                     const std::function<void(std::size_t begin, std::size_t end)>& work) {
  // Turns the cell threshold into sources: with 2 classes a source has 4 cells, so 16384 / 4 =
  // 4096 sources. Above 128 classes the division gives 0, which the outer max lifts to 1.
  parallel::forRanges(noSources, std::max<std::size_t>(1, kCellsPerThread / std::max<std::size_t>(1, width)), work);
}

// Just the class vectors are reset; the per-source tables are sized, and the caller has to write
// every cell of them instead of counting on zeros.
std::size_t sizeParameters(const ExactTotals& totals, ExactParameters& out) {
  const std::size_t noClasses = totals.classes.size();
  const std::size_t width = noClasses * noClasses;
  const std::size_t noSources = totals.confusion.size() / std::max<std::size_t>(1, width);
  out.classCounts.assign(noClasses, 0);
  out.logProportions.assign(noClasses, 0);
  out.confusionCounts.resize(noSources * width);
  out.logConfusion.resize(noSources * width);
  out.rowTotals.resize(noSources * noClasses);
  return noSources;
}

void exactParameters(const ExactPriors& priors, const ExactTotals& totals, ExactParameters& out) {
  const std::size_t noClasses = priors.classes.size();
  const std::size_t width = noClasses * noClasses;
  const std::size_t noSources = sizeParameters(totals, out);
  double total = 0;
  for (std::size_t j = 0; j < noClasses; ++j) {
    out.classCounts[j] = priors.classes[j] + totals.classes[j];
    total += out.classCounts[j];
  }
  // The expected logarithm of a Dirichlet share is the digamma of its count less the digamma of
  // the total, so the total must be complete before the first class is done.
  const double psiTotal = accurateDigamma(total);
  for (std::size_t j = 0; j < noClasses; ++j) out.logProportions[j] = accurateDigamma(out.classCounts[j]) - psiTotal;

  // The pooled matrix is added to every source's own prior.
  const std::vector<double> pooled = priors.pooledStrength > 0
                                         ? pooledConfusion(totals, noClasses, priors.pooledStrength)
                                         : std::vector<double>(width, 0.0);
  // A cell that counted nothing holds its prior: where the prior is shared,
  // its digamma is taken once here (of the same number, so the same bits).
  std::vector<double> sharedPrior;
  std::vector<double> priorDigammas;
  // With priors per source both vectors stay empty, and the loop below takes an empty
  // priorDigammas as the sign that there is nothing to reuse.
  if (!priors.perSource()) {
    for (std::size_t cell = 0; cell < width; ++cell) {
      sharedPrior.push_back(priors.confusion[cell] + pooled[cell]);
      priorDigammas.push_back(accurateDigamma(sharedPrior.back()));
    }
  }
  forSourceRanges(noSources, width, [&](std::size_t begin, std::size_t end) {
    std::vector<double> ownPrior(width);
    for (std::size_t s = begin; s < end; ++s) {
      const double* prior = sharedPrior.data();
      if (priors.perSource()) {
        const double* const own = priors.confusionOf(s);
        for (std::size_t cell = 0; cell < width; ++cell) ownPrior[cell] = own[cell] + pooled[cell];
        prior = ownPrior.data();
      }
      const double* const count = &totals.confusion[s * width];
      double* const counts = &out.confusionCounts[s * width];
      double* const logs = &out.logConfusion[s * width];
      for (std::size_t cell = 0; cell < width; ++cell) {
        counts[cell] = prior[cell] + count[cell];
        // The shortcut needs a count of exactly 0, where counts[cell] equals the shared prior.
        logs[cell] = count[cell] == 0 && !priorDigammas.empty() ? priorDigammas[cell] : accurateDigamma(counts[cell]);
      }
      // Hides the parameter `totals` from here on, so `count` has to be taken above.
      double* const totals = &out.rowTotals[s * noClasses];
      std::fill_n(totals, noClasses, 0.0);
      for (std::size_t l = 0; l < noClasses; ++l) {
        for (std::size_t j = 0; j < noClasses; ++j) totals[j] += counts[l * noClasses + j];
      }
      // Normalises over labels within a true class, so the same digamma goes to cells K apart.
      // Counts of 3 and 1 for a class total 4 and give logarithms of -1/3 and -11/6.
      for (std::size_t j = 0; j < noClasses; ++j) {
        const double psiTotal = accurateDigamma(totals[j]);
        for (std::size_t l = 0; l < noClasses; ++l) logs[l * noClasses + j] -= psiTotal;
      }
    }
  });
}

// Call it once after each measured pass, before the next one adds its movement on top. It can run
// before or after exactTotals, as the two touch different fields of the parts.
double takeMeanChange(std::vector<ExactCounts>& parts) {
  fixedpoint::Wide movement = 0;
  std::uint64_t noMeasured = 0;
  for (ExactCounts& part : parts) {
    movement = fixedpoint::addKeepingMark(movement, part.movement);
    noMeasured += part.noMeasured;
    part.movement = 0;
    part.noMeasured = 0;
  }
  return fixedpoint::meanMovement(movement, noMeasured);
}

void exactMStep(const ExactPriors& priors, std::vector<ExactCounts>& parts, bool clear, ExactParameters& out) {
  ExactTotals totals;
  exactTotals(parts, clear, totals);
  exactParameters(priors, totals, out);
}

// The caller clears `counts` between passes, or the new posteriors would be added to the old ones.
void exactEStep(const LabelTable& table, std::size_t begin, std::size_t end, const ExactParameters* parameters,
                double* posteriors, ExactCounts& counts, bool measure) {
  const std::size_t noClasses = table.classes.size();
  switch (noClasses) {
    case 2: return passOver(table, begin, end, parameters, posteriors, counts, measure, Width<2>{2});
    case 3: return passOver(table, begin, end, parameters, posteriors, counts, measure, Width<3>{3});
    case 4: return passOver(table, begin, end, parameters, posteriors, counts, measure, Width<4>{4});
    case 5: return passOver(table, begin, end, parameters, posteriors, counts, measure, Width<5>{5});
    // Takes one class and anything above five; `width` then carries the number at run time.
    default: return passOver(table, begin, end, parameters, posteriors, counts, measure, Width<0>{noClasses});
  }
}

// Does not look at gold, so an item with a known class is scored from its answers too. It changes
// no counts. An item without answers gets the normalised exponentials of logProportions alone.
void exactPosterior(const LabelTable& table, std::size_t item, const ExactParameters& parameters, double* row) {
  const Width<0> width{table.classes.size()};
  std::vector<double> logScores(parameters.logProportions);
  for (std::size_t a = table.answersBegin(item); a < table.answersEnd(item); ++a) {
    gatherAnswer(table, a, parameters.logConfusion.data(), width, logScores.data());
  }
  normaliseScores(logScores.data(), width, row);
}
