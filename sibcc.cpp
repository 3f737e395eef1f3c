#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ibcc.h"
#include "include/Log.h"
#include "include/Parallel.h"
#include "include/Stop.h"

// The discrete output indexes the confusion matrices, so every one must be an
// output index; it is checked before training starts.
// Every record counts, also one of zero scores: all are kept, row e is epoch e.
SIBCC::SIBCC(Parameters params) : IBCC(params, true) { checkOutputs(); }

SIBCC::SIBCC(Parameters params, RecordStore data, FloatVec labels, std::size_t noOutputs)
    : IBCC(std::move(params), std::move(data), std::move(labels), noOutputs) {
  checkOutputs();
}

void SIBCC::checkOutputs() const {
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

// Confusion counts from the discrete outputs: each report is one observation of
// its output, whole for a training epoch, weighted by the posterior otherwise.
// As in CIBCC, the epochs are walked once per source with all running sums side
// by side, each still folded in epoch order; ln 0 posteriors are skipped.
void SIBCC::baseCnts(bool /*firstIteration*/) {
  const auto last = static_cast<std::size_t>(noOutputs_);
  const auto noOutputs = static_cast<std::size_t>(noOutputs_);
  const auto noClasses = static_cast<std::size_t>(noClasses_);
  const double zero = Log<double>::zero();

  // Each source's counts are its own: the sources are shared out over threads.
  const std::size_t perThread = sourcesPerThread();
  if (startCounts()) {
    parallel::forRanges(data_.size(), perThread, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        for (std::size_t t = 0; t < noTrainEpochs_; ++t) {
          const auto o = static_cast<std::size_t>(data_[i][t][last]);
          const auto c = static_cast<std::size_t>(trainLabels_[t]);
          alpha_[i][c][o] = static_cast<float>(Log<double>::add(alpha_[i][c][o], 0.0));
        }
      }
    });
    keepKnownCounts();
  }

  const std::size_t first = firstCountedEpoch();
  const std::size_t noEpochs = labels_.size();
  parallel::forRanges(data_.size(), perThread, [&](std::size_t begin, std::size_t end) {
    std::vector<double> sums(noClasses * noOutputs);
    for (std::size_t i = begin; i < end; ++i) {
      sums.assign(sums.size(), zero);
      for (std::size_t e = first; e < noEpochs; ++e) {
        // The constructor made every output a whole number in range.
        const auto o = static_cast<std::size_t>(data_[i][e][last]);
        const float* posterior = rho_[e];
        for (std::size_t j = 0; j < noClasses; ++j) {
          const double term = posterior[j];
          if (term == zero) continue;
          double& sum = sums[j * noOutputs + o];
          sum = Log<double>::add(sum, term);
        }
      }
      addCounts(i, sums.data());
    }
  });
}

// Class posterior from the discrete outputs, the classes built side by side, each
// summed over the sources in order. Each epoch's row is its own: the epochs are
// shared out over threads.
void SIBCC::expctRho() {
  const auto last = static_cast<std::size_t>(noOutputs_);
  const auto noClasses = static_cast<std::size_t>(noClasses_);
  const std::size_t first = firstCountedEpoch();
  parallel::forRanges(labels_.size() - first, epochsPerThread(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t e = first + begin; e < first + end; ++e) {
      float* const row = rho_[e];
      std::copy(kappa_.begin(), kappa_.end(), row);
      for (std::size_t i = 0; i < noSources_; ++i) {
        const auto o = static_cast<std::size_t>(data_[i][e][last]);
        for (std::size_t j = 0; j < noClasses; ++j) row[j] = row[j] + pi_[i][j][o];
      }
      double norm = Log<double>::zero();
      for (std::size_t j = 0; j < noClasses; ++j) norm = Log<double>::add(norm, row[j]);
      normalise(row, noClasses, norm);
    }
  });
}
