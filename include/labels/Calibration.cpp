#include "Calibration.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "InputError.h"

namespace {

// The logarithm of a probability, kept finite: a class that underflowed to
// 0 stays the least likely by far, and the sums stay numbers.
double finiteLog(double p) { return std::log(std::max(p, 1e-300)); }

// The gold rows' judged posteriors, and the class of each.
std::vector<double> judgedRows(const LabelTable& table, const CrowdModel& model, std::vector<std::size_t>& known) {
  std::vector<std::size_t> items;
  for (std::size_t i = 0; i < table.noItems(); ++i) {
    if (table.gold[i] < 0) continue;
    items.push_back(i);
    known.push_back(static_cast<std::size_t>(table.gold[i]));
  }
  return judgedPosteriors(model, items, table.classes.size());
}

}  // namespace

std::vector<double> judgedPosteriors(const CrowdModel& model, const std::vector<std::size_t>& items,
                                     std::size_t noClasses) {
  std::vector<double> rows = model.heldOutPosteriors(items);
  if (model.inverseTemperature() != 1) {
    for (std::size_t r = 0; r < items.size(); ++r) temperRow(&rows[r * noClasses], noClasses, model.inverseTemperature());
  }
  return rows;
}

void temperRow(double* row, std::size_t noClasses, double beta) {
  std::size_t top = 0;
  for (std::size_t c = 1; c < noClasses; ++c) {
    if (row[c] > row[top]) top = c;
  }
  const double logTop = finiteLog(row[top]);
  double total = 0;
  for (std::size_t c = 0; c < noClasses; ++c) {
    row[c] = c == top ? 1.0 : std::exp(beta * (finiteLog(row[c]) - logTop));
    total += row[c];
  }
  for (std::size_t c = 0; c < noClasses; ++c) row[c] /= total;
}

double fittedBeta(const std::vector<double>& posteriors, const std::vector<std::size_t>& known, std::size_t noClasses) {
  // The negative log-likelihood is convex in beta: its slope, the sum over
  // rows of E_beta[ln p] - ln p_known, rises with beta. Newton's steps on
  // the slope, kept inside a bracket that bisection narrows.
  auto slopeAndCurve = [&](double beta, double& curve) {
    double slope = 0;
    curve = 0;
    std::vector<double> logs(noClasses);
    for (std::size_t r = 0; r < known.size(); ++r) {
      const double* const row = &posteriors[r * noClasses];
      double top = -INFINITY;
      for (std::size_t c = 0; c < noClasses; ++c) {
        logs[c] = finiteLog(row[c]);
        top = std::max(top, logs[c]);
      }
      double total = 0, mean = 0, square = 0;
      for (std::size_t c = 0; c < noClasses; ++c) {
        const double weight = std::exp(beta * (logs[c] - top));
        total += weight;
        mean += weight * logs[c];
        square += weight * logs[c] * logs[c];
      }
      mean /= total;
      slope += mean - logs[known[r]];
      curve += std::max(0.0, square / total - mean * mean);
    }
    return slope;
  };
  double low = kLeastBeta, high = kMostBeta, curve = 0;
  if (slopeAndCurve(low, curve) >= 0) return low;
  if (slopeAndCurve(high, curve) <= 0) return high;
  double beta = 1;
  for (int round = 0; round < 100 && high - low > 1e-12 * high; ++round) {
    const double slope = slopeAndCurve(beta, curve);
    if (slope == 0) return beta;
    (slope > 0 ? high : low) = beta;
    const double newton = curve > 0 ? beta - slope / curve : NAN;
    beta = newton > low && newton < high ? newton : (low + high) / 2;
  }
  return beta;
}

CalibrationCheck calibrationCheck(const LabelTable& table, const CrowdModel& model) {
  std::vector<std::size_t> known;
  const std::vector<double> rows = judgedRows(table, model, known);
  return calibrationOf(rows, known, table.classes.size());
}

CalibrationCheck calibrationOf(const std::vector<double>& rows, const std::vector<std::size_t>& known,
                               std::size_t noClasses) {
  CalibrationCheck check;
  check.noItems = known.size();
  for (std::size_t r = 0; r < known.size(); ++r) {
    const double* const row = &rows[r * noClasses];
    const std::size_t top = static_cast<std::size_t>(std::max_element(row, row + noClasses) - row);
    check.meanConfidence += row[top];
    check.accuracy += top == known[r] ? 1 : 0;
  }
  if (check.noItems > 0) {
    check.meanConfidence /= static_cast<double>(check.noItems);
    check.accuracy /= static_cast<double>(check.noItems);
  }
  return check;
}

double calibrate(const LabelTable& table, CrowdModel& model, const char* option) {
  if (table.noGold == 0) {
    throw UsageError(std::string(option) + " fits its temperature on items of known class, and none is known");
  }
  std::vector<std::size_t> known;
  const std::vector<double> rows = judgedRows(table, model, known);
  const double beta = fittedBeta(rows, known, table.classes.size());
  model.temper(beta);
  return beta;
}
