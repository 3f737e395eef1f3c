#include <cmath>
#include <sstream>
#include <string>

#include "ibcc.h"
#include "include/Log.h"
#include "include/Stop.h"

// The discrete output indexes the confusion matrices, so every one must be an
// output index; it is checked before training starts.
SIBCC::SIBCC(Parameters params) : IBCC(params) {
  const std::string fname = params_.getParam("input");
  const std::size_t noEpochs = labels_.size();
  const auto last = static_cast<std::size_t>(noOutputs_);
  for (std::size_t i = 0; i < noSources_; ++i) {
    for (std::size_t e = 0; e < noEpochs; ++e) {
      const float output = data_[i][e][last];
      if (!(output >= 0 && output < noOutputs_ && output == std::trunc(output))) {
        // Sources stand in complete blocks, one line per epoch.
        std::ostringstream message;
        message << fname << ":" << i * noEpochs + e + 1 << ": discrete output " << output
                << " is not a whole number from 0 to " << last - 1;
        stopWithError(message.str());
      }
    }
  }
}

void SIBCC::baseCnts(bool /*firstIteration*/) {
  const auto last = static_cast<std::size_t>(noOutputs_);
  clearCounts();
  if (!unsupervised_) {
    for (std::size_t i = 0; i < noSources_; ++i) {
      for (std::size_t t = 0; t < noTrainEpochs_; ++t) {
        const auto o = static_cast<std::size_t>(data_[i][t][last]);
        const auto c = static_cast<std::size_t>(trainLabels_[t]);
        alpha_[i][c][o] = static_cast<float>(Log<double>::add(alpha_[i][c][o], 0.0));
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
          if (data_[i][e][last] == static_cast<float>(k)) sum = Log<double>::add(sum, rho_[e][j]);
        }
        alpha_[i][j][k] = static_cast<float>(Log<double>::add(alpha_[i][j][k], sum));
      }
    }
  }
}

void SIBCC::expctRho() {
  const auto last = static_cast<std::size_t>(noOutputs_);
  const std::size_t noEpochs = labels_.size();
  for (std::size_t e = 0; e < noEpochs; ++e) {
    if (isFixedEpoch(e)) continue;
    FloatVec& row = rho_[e];
    double norm = Log<double>::zero();
    for (std::size_t j = 0; j < noClasses_; ++j) {
      row[j] = kappa_[j];
      for (std::size_t i = 0; i < noSources_; ++i) {
        const auto o = static_cast<std::size_t>(data_[i][e][last]);
        row[j] = row[j] + pi_[i][j][o];
      }
      norm = Log<double>::add(norm, row[j]);
    }
    normalise(row, norm);
  }
}
