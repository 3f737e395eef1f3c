#include <cmath>

#include "ibcc.h"
#include "include/Log.h"
#include "include/Stop.h"

CIBCC::CIBCC(Parameters params) : IBCC(params) {
  if (!(noClasses_ == noOutputs_)) stopOnPrecondition("noClasses_ == noOutputs_", "CIBCC", "./ibcc", 59);
}

// Expected confusion counts: a training epoch adds its scores to its known class's
// row, every other epoch adds them weighted by its class posterior.
void CIBCC::baseCnts(bool /*firstIteration*/) {
  clearCounts();
  if (!unsupervised_) {
    for (std::size_t i = 0; i < noSources_; ++i) {
      for (std::size_t t = 0; t < noTrainEpochs_; ++t) {
        const auto c = static_cast<std::size_t>(trainLabels_[t]);
        for (std::size_t k = 0; k < noOutputs_; ++k) {
          alpha_[i][c][k] = static_cast<float>(
              Log<double>::add(alpha_[i][c][k], std::log(static_cast<double>(data_[i][t][k]))));
        }
      }
    }
  }
  const std::size_t first = firstCountedEpoch();
  const std::size_t noEpochs = labels_.size();
  for (std::size_t i = 0; i < noSources_; ++i) {
    for (std::size_t j = 0; j < noClasses_; ++j) {
      for (std::size_t k = 0; k < noOutputs_; ++k) {
        double sum = Log<double>::zero();
        for (std::size_t e = first; e < noEpochs; ++e) {
          sum = Log<double>::add(
              sum, std::log(static_cast<double>(data_[i][e][k])) + static_cast<double>(rho_[e][j]));
        }
        alpha_[i][j][k] = static_cast<float>(Log<double>::add(alpha_[i][j][k], sum));
      }
    }
  }
}

// Class posterior of every epoch that is not fixed: the sources' scores weighted by
// the expected log confusion entries, plus the expected log class proportion.
void CIBCC::expctRho() {
  const std::size_t noEpochs = labels_.size();
  for (std::size_t e = 0; e < noEpochs; ++e) {
    if (isFixedEpoch(e)) continue;
    FloatVec& row = rho_[e];
    double norm = Log<double>::zero();
    for (std::size_t j = 0; j < noClasses_; ++j) {
      row[j] = 0;
      for (std::size_t i = 0; i < noSources_; ++i) {
        for (std::size_t k = 0; k < noOutputs_; ++k) {
          const float product = data_[i][e][k] * pi_[i][j][k];
          row[j] = static_cast<float>(static_cast<double>(row[j]) + static_cast<double>(product));
        }
      }
      row[j] = row[j] + kappa_[j];
      norm = Log<double>::add(norm, row[j]);
    }
    normalise(row, norm);
  }
}
