#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "ibcc.h"
#include "include/Log.h"
#include "include/LogMemo.h"
#include "include/Parallel.h"
#include "include/Stop.h"

CIBCC::CIBCC(Parameters params) : IBCC(params, false) {
  if (!(noClasses_ == noOutputs_)) stopOnPrecondition("noClasses_ == noOutputs_", "CIBCC", "./ibcc", 59);
}

CIBCC::CIBCC(Parameters params, RecordStore data, FloatVec labels, std::size_t noOutputs)
    : IBCC(std::move(params), std::move(data), std::move(labels), noOutputs) {}

// Expected confusion counts: a training epoch adds its scores to its known class's
// row, every other epoch adds them weighted by its class posterior.
//
// Each count is a fold over the epochs in ascending order. The epochs are walked
// once per source, each feeding all K x N running sums, which keeps every fold in
// its order while reading the records and posteriors front to back. A term that
// is ln 0 (a score or a posterior of zero) leaves its sum exactly as it is and is
// skipped; so is a record the source does not hold, whose scores are all zero.
void CIBCC::baseCnts(bool /*firstIteration*/) {
  cacheLogScores();
  const auto noOutputs = static_cast<std::size_t>(noOutputs_);
  const auto noClasses = static_cast<std::size_t>(noClasses_);
  const auto noTrain = static_cast<std::size_t>(noTrainEpochs_);
  const double zero = Log<double>::zero();

  // Each source's counts are its own: the sources are shared out over threads.
  const std::size_t perThread = sourcesPerThread();
  if (startCounts()) {
    parallel::forRanges(data_.size(), perThread, [&](std::size_t begin, std::size_t end) {
      LogMemo logOf;
      for (std::size_t i = begin; i < end; ++i) {
        const SourceRecords records = data_[i];
        const std::size_t noKnown = records.firstRowFrom(noTrain);
        for (std::size_t r = 0; r < noKnown; ++r) {
          float* const counts = alpha_[i][static_cast<std::size_t>(trainLabels_[records.epoch(r)])];
          for (std::size_t k = 0; k < noOutputs; ++k) {
            const double term = logOf(records[r][k]);
            if (term == zero) continue;
            counts[k] = static_cast<float>(Log<double>::add(counts[k], term));
          }
        }
      }
    });
    keepKnownCounts();
  }

  const std::size_t first = firstCountedEpoch();
  parallel::forRanges(data_.size(), perThread, [&](std::size_t begin, std::size_t end) {
    std::vector<double> sums(noClasses * noOutputs);
    for (std::size_t i = begin; i < end; ++i) {
      sums.assign(sums.size(), zero);
      const SourceRecords records = data_[i];
      const std::size_t firstRow = records.firstRowFrom(first);
      const double* logs = lnScores_.data() + lnStarts_[i];
      for (std::size_t r = firstRow; r < records.size(); ++r) {
        const float* posterior = rho_[records.epoch(r)];
        for (std::size_t k = 0; k < noOutputs; ++k) {
          const double logScore = logs[(r - firstRow) * noOutputs + k];
          if (logScore == zero) continue;
          addWeightedTerms(sums.data(), logScore, posterior, k, noClasses, noOutputs);
        }
      }
      addCounts(i, sums.data());
    }
  });
}

// Class posterior of every epoch that is not fixed: the sources' scores weighted by
// the expected log confusion entries, plus the expected log class proportion. The
// classes' scores are built side by side, each summed in source-then-output order.
//
// A record a source does not hold has scores of zero: each product is a zero,
// which leaves a score that starts at +0 as it is, so such records are skipped.
// Only a weight that is infinite or NaN turns a zero product into NaN; then the
// absent records are counted as zero scores, as they would be if held.
void CIBCC::expctRho() {
  const std::vector<float> weights = weightsByOutput();
  const bool skipAbsent =
      std::all_of(weights.begin(), weights.end(), [](float w) { return std::isfinite(w); });
  bool dense = true;
  for (std::size_t i = 0; i < data_.size() && dense; ++i) {
    dense = data_[i].dense() && data_[i].size() == labels_.size();
  }
  if (!dense) indexByEpoch();

  // Each epoch's row is its own: the epochs are shared out over threads.
  const std::size_t first = firstCountedEpoch();
  parallel::forRanges(labels_.size() - first, epochsPerThread(),
                      [&](std::size_t begin, std::size_t end) {
                        for (std::size_t e = first + begin; e < first + end; ++e) {
                          scoreEpoch(e, weights.data(), dense, skipAbsent);
                        }
                      });
}

void CIBCC::scoreEpoch(std::size_t e, const float* weights, bool dense, bool skipAbsent) {
  const auto noOutputs = static_cast<std::size_t>(noOutputs_);
  const auto noClasses = static_cast<std::size_t>(noClasses_);
  float* const row = rho_[e];
  std::fill_n(row, noClasses, 0.0f);
  auto addSource = [&](std::size_t i, const float* scores) {
    addScores(row, scores, weights + i * noOutputs * noClasses, noOutputs, noClasses);
  };
  if (dense) {
    for (std::size_t i = 0; i < noSources_; ++i) addSource(i, data_[i][e]);
  } else if (skipAbsent) {
    for (std::size_t entry = epochStarts_[e]; entry < epochStarts_[e + 1]; ++entry) {
      const auto [i, r] = epochEntries_[entry];
      addSource(i, data_[i][r]);
    }
  } else {
    const std::vector<float> absent(noOutputs, 0.0f);
    std::size_t entry = epochStarts_[e];
    for (std::size_t i = 0; i < noSources_; ++i) {
      const bool held = entry < epochStarts_[e + 1] && epochEntries_[entry].first == i;
      addSource(i, held ? data_[i][epochEntries_[entry++].second] : absent.data());
    }
  }
  finishPosterior(row);
}

void CIBCC::indexByEpoch() {
  if (!epochStarts_.empty()) return;
  const std::size_t noEpochs = labels_.size();
  epochStarts_.assign(noEpochs + 1, 0);
  for (std::size_t i = 0; i < data_.size(); ++i) {
    const SourceRecords records = data_[i];
    for (std::size_t r = 0; r < records.size(); ++r) ++epochStarts_[records.epoch(r) + 1];
  }
  for (std::size_t e = 0; e < noEpochs; ++e) epochStarts_[e + 1] += epochStarts_[e];
  epochEntries_.resize(epochStarts_[noEpochs]);
  std::vector<std::size_t> next(epochStarts_.begin(), epochStarts_.end() - 1);
  for (std::size_t i = 0; i < data_.size(); ++i) {
    const SourceRecords records = data_[i];
    for (std::size_t r = 0; r < records.size(); ++r) {
      epochEntries_[next[records.epoch(r)]++] = {static_cast<std::uint32_t>(i),
                                                 static_cast<std::uint32_t>(r)};
    }
  }
}
