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
  const std::size_t noKnown = known.size();
  // Each row's logarithms less its largest's, taken once.
  std::vector<double> logs(posteriors.size());
  for (std::size_t r = 0; r < noKnown; ++r) {
    const double* const row = &posteriors[r * noClasses];
    double top = -INFINITY;
    for (std::size_t c = 0; c < noClasses; ++c) top = std::max(top, finiteLog(row[c]));
    for (std::size_t c = 0; c < noClasses; ++c) logs[r * noClasses + c] = finiteLog(row[c]) - top;
  }
  // A known class is taken as drawn from its tempered row, or, with the
  // chance 1 / (n + 2) that the rule of succession gives a slip none of n
  // items showed, at random: a wrong class of near-zero probability then
  // costs a bounded amount, where alone it would pull T without end.
  const double slip = 1.0 / (static_cast<double>(noKnown) + 2);
  const double floor = slip / static_cast<double>(noClasses);
  // A Gaussian prior on ln beta about 0, the model's own temperature, of
  // precision ln(K + 1): one item's pull on ln beta grows as the log of the
  // classes its answers rule out, and within a factor 2 of T = 1 this
  // outweighs it (2 to 400 classes). Its weight is fixed, the data's grows
  // with n, so with plenty of items the fit is theirs.
  const double precision = std::log(static_cast<double>(noClasses) + 1);
  // The penalised negative log-likelihood at u = ln beta, summed in row order.
  const auto cost = [&](double u) {
    const double beta = std::exp(u);
    double total = precision * u * u / 2;
    for (std::size_t r = 0; r < noKnown; ++r) {
      const double* const row = &logs[r * noClasses];
      double sum = 0;
      for (std::size_t c = 0; c < noClasses; ++c) sum += std::exp(beta * row[c]);
      total -= std::log((1 - slip) * std::exp(beta * row[known[r]]) / sum + floor);
    }
    return total;
  };
  // The slip makes the cost other than convex: the best point of a grid
  // over the range, then golden sections about it.
  const double least = std::log(kLeastBeta), most = std::log(kMostBeta);
  const double step = std::log(2.0) / 4;
  const int noSteps = static_cast<int>(std::lround((most - least) / step));
  int best = 0;
  double bestCost = INFINITY;
  for (int i = 0; i <= noSteps; ++i) {
    const double value = cost(least + step * i);
    if (value < bestCost) bestCost = value, best = i;
  }
  double low = least + step * std::max(best - 1, 0), high = least + step * std::min(best + 1, noSteps);
  const double ratio = (std::sqrt(5.0) - 1) / 2;
  double left = high - ratio * (high - low), right = low + ratio * (high - low);
  double leftCost = cost(left), rightCost = cost(right);
  while (high - low > 1e-10) {
    if (leftCost <= rightCost) {
      high = right, right = left, rightCost = leftCost;
      left = high - ratio * (high - low), leftCost = cost(left);
    } else {
      low = left, left = right, leftCost = rightCost;
      right = low + ratio * (high - low), rightCost = cost(right);
    }
  }
  const double found = (low + high) / 2;
  // Against an end of the range, the end itself where no better, so that
  // the bound shows as the bound.
  if ((best == 0 || best == noSteps) && bestCost <= cost(found)) return best == 0 ? kLeastBeta : kMostBeta;
  return std::exp(found);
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

std::vector<std::string> calibrationWarnings(std::size_t noKnown, double beta, const char* option) {
  std::vector<std::string> lines;
  if (noKnown < kFewestGold) {
    lines.push_back(std::string(option) + ": the temperature is fitted on " + std::to_string(noKnown) + " item" +
                    (noKnown == 1 ? "" : "s") + " of known class, fewer than " + std::to_string(kFewestGold) +
                    ", and is held nearer 1 than they alone would put it");
  }
  if (beta == kLeastBeta || beta == kMostBeta) {
    const std::string bound = beta == kLeastBeta ? std::to_string(std::lround(1 / kLeastBeta))
                                                 : "1/" + std::to_string(std::lround(kMostBeta));
    lines.push_back(std::string(option) + ": the temperature ended at its bound, " + bound +
                    ": the items of known class would take it further");
  }
  return lines;
}

Temperature fittedTemperature(const std::vector<double>& rows, const std::vector<std::size_t>& known,
                              std::size_t noClasses, const char* option) {
  Temperature temperature;
  temperature.beta = fittedBeta(rows, known, noClasses);
  temperature.warnings = calibrationWarnings(known.size(), temperature.beta, option);
  return temperature;
}

Temperature calibrate(const LabelTable& table, CrowdModel& model, const char* option) {
  if (table.noGold == 0) {
    throw UsageError(std::string(option) + " fits its temperature on items of known class, and none is known");
  }
  std::vector<std::size_t> known;
  const std::vector<double> rows = judgedRows(table, model, known);
  Temperature temperature = fittedTemperature(rows, known, table.classes.size(), option);
  model.temper(temperature.beta);
  return temperature;
}
