/*
 * Holds what the crowd models share whatever their arithmetic: choosing the variant, checking warm
 * starts, and the loop that iterates a fit. The loop in run() knows a model only through its
 * virtual methods, calling step() until the change is small enough, the limit is reached or the
 * hook stops it. Accuracy is likewise derived from the variant's own proportions and confusion
 * matrix.
 */
#include "CrowdModel.h"

#include <algorithm>
#include <cmath>

#include "Columns.h"
#include "ExactModel.h"
#include "InputError.h"
#include "LabelModel.h"

Arithmetic arithmeticNamed(const std::string& name, const char* option) {
  if (name == "exact") return Arithmetic::kExact;
  if (name == "ibcc") return Arithmetic::kIbcc;
  throw UsageError(std::string(option) + ": " + quoted(name) + " is not an arithmetic; give exact or ibcc");
}

std::unique_ptr<CrowdModel> crowdModel(const LabelTable& table, const std::string& classPrior,
                                       const std::string& confusionPrior, const std::string& origin,
                                       Arithmetic arithmetic, const ExactChoices& choices) {
  // The choices reach only the exact model, and the origin only the other one.
  if (arithmetic == Arithmetic::kExact) {
    return std::make_unique<ExactModel>(table, classPrior, confusionPrior, choices);
  }
  return std::make_unique<LabelModel>(table, classPrior, confusionPrior, origin);
}

double warmRowTotal(const double* row, std::size_t noClasses) {
  double total = 0;
  for (std::size_t c = 0; c < noClasses; ++c) {
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused along with negatives.
    if (!(row[c] >= 0) || !std::isfinite(row[c])) return 0;
    total += row[c];
  }
  return total > 0 ? total : 0;
}

bool unknownRowsAlike(const LabelTable& table, const double* posteriors, std::size_t noClasses) {
  const double* first = nullptr;
  bool several = false;
  for (std::size_t i = 0; i < table.noItems(); ++i) {
    if (table.gold[i] >= 0) continue;
    const double* const row = posteriors + i * noClasses;
    // The first unknown item is only the reference, so with a single one the answer stays false.
    // The comparison is exact, so rows a rounding apart count as different.
    if (first == nullptr) {
      first = row;
    } else if (!std::equal(row, row + noClasses, first)) {
      return false;
    } else {
      several = true;
    }
  }
  return several;
}

Convergence CrowdModel::run(int iterations, double tolerance, int maxIterations, bool trace,
                            const IterationHook& after) {
  Convergence result;
  // Reported as converged after 0 iterations, without calling the hook.
  if (!iterates()) {
    result.converged = true;
    return result;
  }
  result.tolerance = std::isnan(tolerance) ? defaultTolerance() : tolerance;
  const int limit = iterations > 0 ? iterations : maxIterations;
  // A fixed number of iterations needs the change only to show or trace it.
  const bool measure = iterations == 0 || trace;
  while (result.iterations < limit) {
    result.change = step(measure);
    if (measure) result.changes.push_back(result.change);
    ++result.iterations;
    // A fixed number of iterations never converges early, even when traced. The comparison is
    // strict, so a tolerance of 0 runs to the limit.
    result.converged = iterations == 0 && lastStepPlain_ && result.change < result.tolerance;
    // The hook sees the converging iteration too, since it runs before the loop is left.
    const bool goOn = !after || after(result.iterations, result.change);
    if (result.converged || !goOn) break;
  }
  return result;
}

double CrowdModel::accuracy(std::size_t source) const {
  const std::vector<double> proportions = classProportions();
  double accuracy = 0;
  // With proportions 0.6 and 0.4 and diagonal cells 0.9 and 0.7, the accuracy is 0.54 + 0.28 =
  // 0.82.
  for (std::size_t c = 0; c < proportions.size(); ++c) accuracy += proportions[c] * confusion(source, c, c);
  return accuracy;
}
