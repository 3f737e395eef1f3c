#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

// Counts as whole multiples of 2^-32 in unsigned 64-bit integers. A term
// (a posterior probability, or one times a score) becomes
// q = round(term * 2^32); a count is the integer sum of its terms, exact, so
// the same in any order, on any number of threads or shards.
//
// Bounds, for this choice of 32 fraction bits in 64:
// - each term is off by at most 2^-33, so a count of n terms is within
//   n * 2^-33 of the sum of the terms as doubles (1.2e-3 at 10M terms);
// - a term of a probability is at most 2^32, so a count holds any
//   n <= 2^32 - 1 such terms without overflow: every class count while the
//   items are fewer than 2^32, every hard answer's confusion count while a
//   source gives fewer than 2^32 answers;
// - a term of a score s is at most round(s * 2^32): a source's scores of
//   each label must add up (so rounded) to at most 2^64 - 1.
// Input beyond them is refused before the first iteration (CountReach.h):
// a count never wraps.
namespace fixedpoint {

// Wide enough for any count's reach over at most 2^64 terms.
__extension__ typedef unsigned __int128 Wide;

constexpr int kFractionBits = 32;
constexpr double kOne = 4294967296.0;          // 2^32, the count of a whole answer
constexpr double kUnit = 1.0 / kOne;           // the count of one step
constexpr std::uint64_t kMostTerms = 0xFFFFFFFFu;  // 2^32 - 1 whole terms

// round(value * 2^32) for 0 <= value <= 2^32: the multiply by a power of 2
// is exact, and adding 0.5 then truncating rounds half up. A NaN counts 0
// (its change already keeps the run from passing for converged).
inline std::uint64_t quantise(double value) {
  const double scaled = value * kOne + 0.5;
  return scaled < 18446744073709551616.0 ? static_cast<std::uint64_t>(scaled) : 0;
}

// The largest count that `noTerms` terms of at most one whole each can reach.
inline Wide wholeTermsReach(std::uint64_t noTerms) {
  return static_cast<Wide>(noTerms) << kFractionBits;
}

// Whether a count that could reach `largest` (in steps of 2^-32) fits.
inline bool fits(Wide largest) { return largest <= ~std::uint64_t{0}; }

// A 128-bit sum of such steps marked as past every count (a single score
// of 2^32 or more, a change that is not a number): it stays marked whatever
// is added to it. No sum of fewer than 2^64 terms of under 2^64 each
// reaches it.
constexpr Wide kMarked = ~Wide{0};

// a + b, marked where either is.
inline Wide addKeepingMark(Wide a, Wide b) { return a == kMarked || b == kMarked ? kMarked : a + b; }

// How far a pass moved its items' posteriors (ExactCounts): each item's
// change, half the sum over classes of the absolute differences (at most
// 1), as a count of steps of 2^-32, summed with addKeepingMark, so the same
// for any split of the items; a change that is not a number is kMarked.
inline Wide movementTerm(double change) {
  return std::isnan(change) ? kMarked : static_cast<Wide>(quantise(std::min(change, 1.0)));
}

// The mean change of `noItems` items whose movement is `sum`: 0 for none,
// NaN where marked, so that it never passes for convergence.
inline double meanMovement(Wide sum, std::uint64_t noItems) {
  if (sum == kMarked) return NAN;
  return noItems == 0 ? 0.0 : static_cast<double>(sum) * kUnit / static_cast<double>(noItems);
}

// Why a count that could reach `largest` (in steps of 2^-32) cannot be kept
// exactly: "`what` could reach N in 64 bits of which 32 are fractional, more
// than they hold", with a remedy; empty where it fits.
std::string countBoundFault(const std::string& what, Wide largest);

// Why a single score `what` of 2^32 or more cannot be kept exactly: "`what`
// is 4294967296 or more, more than ...", with the same remedy.
std::string scoreBoundFault(const std::string& what);

}  // namespace fixedpoint
