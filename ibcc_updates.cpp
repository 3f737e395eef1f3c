#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>

#include "ibcc.h"
#include "include/Log.h"
#include "include/LogMemo.h"
#include "include/Parallel.h"
#include "include/Stop.h"
#include "include/distributions/Dist.h"

namespace {

// Below this many steps (a record times a class times an output) a thread
// costs more to start than it saves.
constexpr double kStepsPerThread = 1 << 16;

// A pseudo-count that is not positive stops the run at digamma's precondition
// right after; this line first says which one it is and how to mend the run.
// A model without a trace (log null) has a caller that names its priors its
// own way: the explanation is then the stop itself.
void explainCount(std::ostream* log, double count, const std::string& which, const char* option) {
  const std::string reason = count == 0
      ? "is 0: it has no prior and gained no count from the data"
      : "is not a number: a prior value is negative";
  if (log == nullptr) stopWithError("the pseudo-count of " + which + " " + reason + "; give it a positive prior");
  *log << "ERROR: the pseudo-count of " << which << " " << reason << "; give a prior with "
       << option << ", for example " << option << " 1" << std::endl;
}

}  // namespace

// Expected number of epochs of each class: known labels count whole, the others
// through their current posterior.
void IBCC::lblCnts(bool firstIteration) {
  const auto noClasses = static_cast<std::size_t>(noClasses_);
  for (std::size_t j = 0; j < noClasses; ++j) {
    if (unsupervised_) {
      nu_[j] = static_cast<float>(Log<double>::zero());
      continue;
    }
    int count = 0;
    for (const float label : trainLabels_) count += label == static_cast<float>(j) ? 1 : 0;
    nu_[j] = static_cast<float>(std::log(static_cast<double>(count)));
    if (firstIteration) {
      *log_ << std::exp(static_cast<double>(nu_[j])) << " train instances of class " << j
                << std::endl;
    }
  }
  // Each class's count is its own: the classes are shared out over threads.
  const std::size_t first = firstCountedEpoch();
  const std::size_t noEpochs = labels_.size();
  const bool worthThreads = static_cast<double>(noEpochs - first) * noClasses_ > kStepsPerThread;
  parallel::forRanges(noClasses, worthThreads ? 1 : noClasses, [&](std::size_t begin, std::size_t end) {
    for (std::size_t j = begin; j < end; ++j) {
      for (std::size_t e = first; e < noEpochs; ++e) {
        nu_[j] = static_cast<float>(Log<double>::add(nu_[j], rho_[e][j]));
      }
    }
  });
}

void IBCC::updateNu() {
  for (std::size_t j = 0; j < noClasses_; ++j) {
    nu_[j] = static_cast<float>(Log<double>::add(nu0_[j], nu_[j]));
  }
}

void IBCC::expctKappa() {
  double total = Log<double>::zero();
  for (std::size_t j = 0; j < noClasses_; ++j) total = Log<double>::add(total, nu_[j]);
  for (std::size_t j = 0; j < noClasses_; ++j) {
    const double count = std::exp(static_cast<double>(nu_[j]));
    if (!(count > 0)) {
      explainCount(traced() ? log_ : nullptr, count, "class " + std::to_string(j), "-nu0");
      break;
    }
  }
  const double psiTotal = Dist::psi(std::exp(total));
  for (std::size_t j = 0; j < noClasses_; ++j) {
    kappa_[j] = static_cast<float>(Dist::psi(std::exp(static_cast<double>(nu_[j]))) - psiTotal);
  }
}

void IBCC::updateAlpha() {
  for (std::size_t s = 0; s < noSources_; ++s) {
    for (std::size_t c = 0; c < noClasses_; ++c) {
      for (std::size_t k = 0; k < noOutputs_; ++k) {
        alpha_[s][c][k] = static_cast<float>(Log<double>::add(alpha0_[s][c][k], alpha_[s][c][k]));
      }
    }
  }
}

void IBCC::expctPi() {
  for (std::size_t s = 0; s < noSources_; ++s) {
    for (std::size_t c = 0; c < noClasses_; ++c) {
      double rowTotal = Log<double>::zero();
      for (std::size_t k = 0; k < noOutputs_; ++k) {
        rowTotal = Log<double>::add(rowTotal, alpha_[s][c][k]);
      }
      for (std::size_t k = 0; k < noOutputs_; ++k) {
        const double count = std::exp(static_cast<double>(alpha_[s][c][k]));
        if (!(count > 0)) {
          explainCount(traced() ? log_ : nullptr, count, "source " + std::to_string(s) + ", class " + std::to_string(c) +
                                  ", output " + std::to_string(k), "-alp0");
          break;
        }
      }
      const double psiTotal = Dist::psi(std::exp(rowTotal));
      for (std::size_t k = 0; k < noOutputs_; ++k) {
        pi_[s][c][k] =
            static_cast<float>(Dist::psi(std::exp(static_cast<double>(alpha_[s][c][k]))) - psiTotal);
      }
    }
  }
}

// Folds one source's posterior-weighted sums, [class * N + output], into its counts.
void IBCC::addCounts(std::size_t source, const double* sums) {
  const auto counts = alpha_[source];
  const std::size_t noOutputs = alpha_.width();
  for (std::size_t j = 0; j < alpha_.rowsPerSource(); ++j) {
    for (std::size_t k = 0; k < noOutputs; ++k) {
      counts[j][k] = static_cast<float>(Log<double>::add(counts[j][k], sums[j * noOutputs + k]));
    }
  }
}

// Opens an iteration's confusion counts. The known-class part does not change
// between iterations: it is counted in the first one and kept. Returns true
// when the caller is to count the known classes now (and keep them).
bool IBCC::startCounts() {
  if (!unsupervised_ && !knownCounts_.empty()) {
    alpha_ = knownCounts_;
    return false;
  }
  alpha_.fill(static_cast<float>(Log<double>::zero()));
  return !unsupervised_;
}

void IBCC::keepKnownCounts() { knownCounts_ = alpha_; }

// Only the records read in every iteration, those counted through their
// posterior, keep the logarithms of their scores; a supervised run reads its
// training records once and takes their logarithms then.
void IBCC::cacheLogScores() {
  if (!lnStarts_.empty()) return;
  const auto noOutputs = static_cast<std::size_t>(noOutputs_);
  const std::size_t first = firstCountedEpoch();
  lnStarts_.resize(data_.size());
  std::size_t noValues = 0;
  for (std::size_t i = 0; i < data_.size(); ++i) {
    lnStarts_[i] = noValues;
    const SourceRecords records = data_[i];
    noValues += (records.size() - records.firstRowFrom(first)) * noOutputs;
  }
  lnScores_.resize(noValues);
  parallel::forRanges(data_.size(), sourcesPerThread(), [&](std::size_t begin, std::size_t end) {
    LogMemo logOf;
    for (std::size_t i = begin; i < end; ++i) {
      const SourceRecords records = data_[i];
      const std::size_t firstRow = records.firstRowFrom(first);
      double* const values = lnScores_.data() + lnStarts_[i];
      for (std::size_t r = firstRow; r < records.size(); ++r) {
        for (std::size_t k = 0; k < noOutputs; ++k) {
          values[(r - firstRow) * noOutputs + k] = logOf(records[r][k]);
        }
      }
    }
  });
}

// A supervised run counts its training epochs by their known class; every later
// epoch (all of them when unsupervised) counts through its posterior.
std::size_t IBCC::firstCountedEpoch() const {
  return unsupervised_ ? 0 : static_cast<std::size_t>(noTrainEpochs_);
}

std::size_t IBCC::sourcesPerThread() const {
  return itemsPerThread(std::max(1.0, noSources_));
}

std::size_t IBCC::epochsPerThread() const {
  return itemsPerThread(std::max<double>(1, static_cast<double>(labels_.size())));
}

double IBCC::noRecords() const { return static_cast<double>(data_.noRows()); }

std::size_t IBCC::itemsPerThread(double noItems) const {
  const double stepsPerItem = std::max(1.0, noRecords() / noItems * noClasses_ * noOutputs_);
  return static_cast<std::size_t>(std::ceil(kStepsPerThread / stepsPerItem));
}

void IBCC::addWeightedTerms(double* sums, double logScore, const float* posterior, std::size_t output,
                            std::size_t noClasses, std::size_t noOutputs) {
  for (std::size_t j = 0; j < noClasses; ++j) {
    const double term = logScore + static_cast<double>(posterior[j]);
    if (term == Log<double>::zero()) continue;
    double& sum = sums[j * noOutputs + output];
    sum = Log<double>::add(sum, term);
  }
}

std::vector<float> IBCC::weightsByOutput() const {
  const auto noSources = static_cast<std::size_t>(noSources_);
  const auto noClasses = static_cast<std::size_t>(noClasses_);
  const auto noOutputs = static_cast<std::size_t>(noOutputs_);
  std::vector<float> weights(noSources * noOutputs * noClasses);
  for (std::size_t i = 0; i < noSources; ++i) {
    for (std::size_t j = 0; j < noClasses; ++j) {
      for (std::size_t k = 0; k < noOutputs; ++k) weights[(i * noOutputs + k) * noClasses + j] = pi_[i][j][k];
    }
  }
  return weights;
}

void IBCC::addScores(float* row, const float* scores, const float* weight, std::size_t noOutputs,
                     std::size_t noClasses) {
  for (std::size_t k = 0; k < noOutputs; ++k, weight += noClasses) {
    const float score = scores[k];
    for (std::size_t j = 0; j < noClasses; ++j) {
      const float product = score * weight[j];
      row[j] = static_cast<float>(static_cast<double>(row[j]) + static_cast<double>(product));
    }
  }
}

void IBCC::finishPosterior(float* row) const {
  const auto noClasses = static_cast<std::size_t>(noClasses_);
  double norm = Log<double>::zero();
  for (std::size_t j = 0; j < noClasses; ++j) {
    row[j] = row[j] + kappa_[j];
    norm = Log<double>::add(norm, row[j]);
  }
  normalise(row, noClasses, norm);
}

// Turns a row of log scores into a log distribution, given the scores' log-sum.
void IBCC::normalise(float* row, std::size_t size, double logTotal) {
  for (std::size_t j = 0; j < size; ++j) row[j] = static_cast<float>(static_cast<double>(row[j]) - logTotal);
}
