#include <algorithm>
#include <cmath>
#include <vector>

#include "ibcc.h"
#include "include/Log.h"
#include "include/Stop.h"

CIBCC::CIBCC(Parameters params) : IBCC(params) {
  if (!(noClasses_ == noOutputs_)) stopOnPrecondition("noClasses_ == noOutputs_", "CIBCC", "./ibcc", 59);
}

// Expected confusion counts: a training epoch adds its scores to its known class's
// row, every other epoch adds them weighted by its class posterior.
//
// Each count is a fold over the epochs in ascending order. The epochs are walked
// once per source, each feeding all K x N running sums, which keeps every fold in
// its order while reading the records and posteriors front to back. A term that
// is ln 0 (a score or a posterior of zero) leaves its sum exactly as it is and is
// skipped.
void CIBCC::baseCnts(bool /*firstIteration*/) {
  cacheLogScores();
  const auto noOutputs = static_cast<std::size_t>(noOutputs_);
  const auto noClasses = static_cast<std::size_t>(noClasses_);
  const double zero = Log<double>::zero();

  if (startCounts()) {
    for (std::size_t i = 0; i < noSources_; ++i) {
      const double* logs = lnScores_[i].data();
      for (std::size_t t = 0; t < noTrainEpochs_; ++t) {
        FloatVec& counts = alpha_[i][static_cast<std::size_t>(trainLabels_[t])];
        for (std::size_t k = 0; k < noOutputs; ++k) {
          const double term = logs[t * noOutputs + k];
          if (term == zero) continue;
          counts[k] = static_cast<float>(Log<double>::add(counts[k], term));
        }
      }
    }
    keepKnownCounts();
  }

  const std::size_t first = firstCountedEpoch();
  const std::size_t noEpochs = labels_.size();
  std::vector<double> sums(noClasses * noOutputs);
  for (std::size_t i = 0; i < noSources_; ++i) {
    sums.assign(sums.size(), zero);
    const double* logs = lnScores_[i].data();
    for (std::size_t e = first; e < noEpochs; ++e) {
      const float* posterior = rho_[e];
      for (std::size_t k = 0; k < noOutputs; ++k) {
        const double logScore = logs[e * noOutputs + k];
        if (logScore == zero) continue;
        for (std::size_t j = 0; j < noClasses; ++j) {
          const double term = logScore + static_cast<double>(posterior[j]);
          if (term == zero) continue;
          double& sum = sums[j * noOutputs + k];
          sum = Log<double>::add(sum, term);
        }
      }
    }
    addCounts(i, sums);
  }
}

// Class posterior of every epoch that is not fixed: the sources' scores weighted by
// the expected log confusion entries, plus the expected log class proportion. The
// classes' scores are built side by side, each summed in source-then-output order.
void CIBCC::expctRho() {
  const auto noOutputs = static_cast<std::size_t>(noOutputs_);
  const auto noClasses = static_cast<std::size_t>(noClasses_);
  // pi_ by [source][output][class], so that the classes are adjacent.
  std::vector<float> weights(static_cast<std::size_t>(noSources_) * noOutputs * noClasses);
  for (std::size_t i = 0; i < noSources_; ++i) {
    for (std::size_t j = 0; j < noClasses; ++j) {
      for (std::size_t k = 0; k < noOutputs; ++k) {
        weights[(i * noOutputs + k) * noClasses + j] = pi_[i][j][k];
      }
    }
  }
  const std::size_t noEpochs = labels_.size();
  for (std::size_t e = firstCountedEpoch(); e < noEpochs; ++e) {
    float* const row = rho_[e];
    std::fill_n(row, noClasses, 0.0f);
    const float* weight = weights.data();
    for (std::size_t i = 0; i < noSources_; ++i) {
      const float* scores = data_[i][e];
      for (std::size_t k = 0; k < noOutputs; ++k, weight += noClasses) {
        const float score = scores[k];
        for (std::size_t j = 0; j < noClasses; ++j) {
          const float product = score * weight[j];
          row[j] = static_cast<float>(static_cast<double>(row[j]) + static_cast<double>(product));
        }
      }
    }
    double norm = Log<double>::zero();
    for (std::size_t j = 0; j < noClasses; ++j) {
      row[j] = row[j] + kappa_[j];
      norm = Log<double>::add(norm, row[j]);
    }
    normalise(row, noClasses, norm);
  }
}
