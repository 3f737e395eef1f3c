#include "LabelModel.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

#include "InputError.h"
#include "include/PlainRecord.h"
#include "QuietErrors.h"
#include "paramdefs.h"

namespace {

// Gold items first, then the rest, each in table order.
std::vector<std::size_t> epochOrder(const LabelTable& table) {
  std::vector<std::size_t> epochOf(table.items.size());
  std::size_t next = 0;
  for (const bool gold : {true, false}) {
    for (std::size_t i = 0; i < epochOf.size(); ++i) {
      if ((table.gold[i] >= 0) == gold) epochOf[i] = next++;
    }
  }
  return epochOf;
}

// Each source's answers as records in ascending epoch order: K scores (one-hot
// for a hard label), then the best-scoring class as the discrete output, which
// this model does not read. A record of zero scores adds nothing, so it is not
// stored.
RecordStore recordsOf(const LabelTable& table, const std::vector<std::size_t>& epochOf) {
  const std::size_t noClasses = table.classes.size();
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> bySource(table.sources.size());
  for (std::size_t a = 0; a < table.answers.size(); ++a) {
    bySource[table.answers[a].source].emplace_back(static_cast<std::uint32_t>(epochOf[table.answers[a].item]),
                                                   static_cast<std::uint32_t>(a));
  }
  RecordStore data(noClasses + 1);
  for (std::size_t s = 0; s < bySource.size(); ++s) {
    std::sort(bySource[s].begin(), bySource[s].end());
    data.addSource();
    for (const auto& [epoch, a] : bySource[s]) {
      float* row;
      if (table.soft) {
        const float* scores = table.scores[a];
        if (!holdsScore(scores, noClasses)) continue;
        row = data.append(epoch);
        std::copy(scores, scores + noClasses, row);
        row[noClasses] = static_cast<float>(std::max_element(scores, scores + noClasses) - scores);
      } else {
        row = data.append(epoch);
        row[table.labels[a]] = 1.0f;
        row[noClasses] = static_cast<float>(table.labels[a]);
      }
    }
  }
  return data;
}

FloatVec labelsOf(const LabelTable& table, const std::vector<std::size_t>& epochOf) {
  FloatVec labels(table.items.size(), 0.0f);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (table.gold[i] >= 0) labels[epochOf[i]] = static_cast<float>(table.gold[i]);
  }
  return labels;
}

Parameters optionsFor(const LabelTable& table, const std::string& classPrior,
                      const std::string& confusionPrior, const std::string& origin) {
  const QuietErrors quiet;
  Parameters params(paramdefs, kNoParamDefs);
  params.setParamValue("input", origin);
  params.setParamValue("test-epochs", std::to_string(table.items.size() - table.noGold));
  params.setParamValue("unsupervised", table.noGold == 0 ? Parameters::kTrueValue : Parameters::kFalseValue);
  params.setParamValue("nu0", classPrior);
  params.setParamValue("alp0", confusionPrior);
  return params;
}

}  // namespace

double modelBytes(const LabelTable& table, const std::vector<std::string>& confusionPrior) {
  const auto noClasses = static_cast<double>(table.classes.size());
  const auto noAnswers = static_cast<double>(table.answers.size());
  std::size_t longest = 0;
  for (const std::string& number : confusionPrior) longest = std::max(longest, number.size());
  // The answers as read, and as the model's records (a row of scores, an
  // epoch and a sort key each).
  const double answers = noAnswers * (sizeof(Answer) + sizeof(std::uint32_t) + sizeof(float) * noClasses) +
                         noAnswers * (sizeof(float) * (noClasses + 1) + 16);
  // The prior as the text of a K x K matrix, in the copies the options make.
  const double priorText = 4 * noClasses * noClasses * static_cast<double>(longest + 1);
  const double cubes = IBCC::confusionBytes(static_cast<double>(table.sources.size()), noClasses, noClasses);
  // The posteriors, before and after a step.
  const double posteriors = 2 * sizeof(float) * static_cast<double>(table.items.size()) * noClasses;
  return answers + priorText + cubes + posteriors;
}

std::string priorMatrix(const std::vector<std::string>& numbers, std::size_t noClasses) {
  const std::size_t noCells = noClasses * noClasses;
  if (numbers.size() != 2 && numbers.size() != noCells) {
    throw UsageError("--confusion-prior: expected 2 numbers (diagonal, off-diagonal) or " +
                     std::to_string(noCells) + " (one per pair of the " + std::to_string(noClasses) +
                     " classes), found " + std::to_string(numbers.size()));
  }
  std::string matrix;
  for (std::size_t cell = 0; cell < noCells; ++cell) {
    if (cell > 0) matrix += ' ';
    if (numbers.size() == noCells) {
      matrix += numbers[cell];
    } else {
      matrix += cell / noClasses == cell % noClasses ? numbers[0] : numbers[1];
    }
  }
  return matrix;
}

LabelModel::LabelModel(const LabelTable& table, const std::string& classPrior,
                       const std::string& confusionPrior, const std::string& origin)
    : LabelModel(table, optionsFor(table, classPrior, confusionPrior, origin), epochOrder(table)) {}

LabelModel::LabelModel(const LabelTable& table, Parameters params, std::vector<std::size_t> epochOf)
    : CIBCC(std::move(params), recordsOf(table, epochOf), labelsOf(table, epochOf), table.classes.size()),
      epochOf_(std::move(epochOf)) {
  // Answers are mostly one-hot: their logarithms are 0 or ln 0, found at once
  // again, while a cache of them would outweigh the records.
  keepLogScores_ = false;
}

void LabelModel::start() {
  const QuietErrors quiet;
  initialize();
}

double LabelModel::step(bool measure) {
  FloatRows before;
  if (measure) before = rho_;
  {
    const QuietErrors quiet;
    iterate(noIterations_++);
  }
  double largest = 0;
  const std::size_t noValues = measure ? rho_.size() * rho_.width() : 0;
  for (std::size_t v = 0; v < noValues; ++v) {
    const double change = std::fabs(std::exp(static_cast<double>(rho_[0][v])) -
                                    std::exp(static_cast<double>(before[0][v])));
    // A NaN is the largest change: it never passes for convergence.
    if (!(change <= largest)) largest = change;
  }
  return largest;
}

Convergence LabelModel::run(int iterations, double tolerance, int maxIterations, bool progress) {
  Convergence result;
  const int limit = iterations > 0 ? iterations : maxIterations;
  while (result.iterations < limit) {
    // A fixed number of iterations needs the change only to show it.
    result.change = step(iterations == 0 || progress);
    ++result.iterations;
    if (progress) {
      std::cerr << "ibcc-labels: iteration " << result.iterations << ", largest change " << result.change
                << std::endl;
    }
    if (iterations == 0 && result.change < tolerance) {
      result.converged = true;
      break;
    }
  }
  return result;
}

double LabelModel::posterior(std::size_t item, std::size_t cls) const {
  return std::exp(static_cast<double>(rho_[epochOf_[item]][cls]));
}

double LabelModel::confusion(std::size_t source, std::size_t trueClass, std::size_t label) const {
  const float* const row = alpha_[source][trueClass];
  double total = 0;
  for (std::size_t k = 0; k < alpha_.width(); ++k) total += std::exp(static_cast<double>(row[k]));
  return std::exp(static_cast<double>(row[label])) / total;
}

std::vector<double> LabelModel::classProportions() const {
  std::vector<double> proportions;
  double total = 0;
  for (const float count : nu_) {
    proportions.push_back(std::exp(static_cast<double>(count)));
    total += proportions.back();
  }
  for (double& p : proportions) p /= total;
  return proportions;
}
