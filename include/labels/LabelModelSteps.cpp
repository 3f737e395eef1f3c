// The two steps that read the answers, walked item by item.
//
// They give CIBCC's results over the same answers as records (a hard label as
// a one-hot row of scores), bit for bit:
// - Counts. CIBCC folds each sum over a source's records in ascending epoch
//   order. Here the epochs are walked in ascending order and each source's
//   sums are its own, so every sum takes the same terms in the same order.
//   A one-hot row's zero scores have ln 0, whose terms CIBCC skips; its one
//   score has ln 1 = 0 exactly, so its term is 0.0 + posterior, as computed
//   here.
// - Posteriors. CIBCC adds an epoch's records in source order; an item's
//   answers are held in source order. A one-hot row adds score * weight for
//   every output: a score of 1 gives the weight exactly, and a score of 0 a
//   zero, which leaves the sum as it is. (A sum that starts at +0 is never
//   -0 when rounding to nearest, so x + 0 is x for every sum, and x + -0 is
//   always x.) Only an infinite or NaN weight turns a zero product into NaN:
//   then every source's row is added, one-hot and absent ones as zeros, as
//   CIBCC does.
#include <algorithm>
#include <cmath>
#include <vector>

#include "LabelModel.h"
#include "include/Log.h"
#include "include/LogMemo.h"
#include "include/Parallel.h"

namespace {

// The logarithm of a one-hot score of 1.
constexpr double kLogOfOne = 0.0;

}  // namespace

void LabelModel::forSourceGroups(const std::function<void(std::size_t, std::size_t, LogMemo*)>& count) {
  // The table of logarithms is built once a run, and only where scores are read.
  if (table_.soft && logMemos_.empty()) logMemos_.resize(groupStarts_.size() - 1);
  parallel::forRanges(groupStarts_.size() - 1, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t g = begin; g < end; ++g) {
      count(groupStarts_[g], groupStarts_[g + 1], table_.soft ? &logMemos_[g] : nullptr);
    }
  });
}

// The known classes' counts: each answer about a gold item adds its scores to
// its source's row of the item's class.
void LabelModel::countKnownClasses() {
  const auto noClasses = static_cast<std::size_t>(noClasses_);
  const auto noTrain = static_cast<std::size_t>(noTrainEpochs_);
  const double zero = Log<double>::zero();
  forSourceGroups([&](std::size_t firstSource, std::size_t endSource, LogMemo* logOf) {
    for (std::size_t e = 0; e < noTrain; ++e) {
      const std::size_t item = itemOf_[e];
      const auto cls = static_cast<std::size_t>(trainLabels_[e]);
      for (std::size_t a = table_.answersBegin(item); a < table_.answersEnd(item); ++a) {
        const std::size_t source = table_.answerSources[a];
        if (source < firstSource) continue;
        if (source >= endSource) break;
        float* const counts = &alpha_[source][cls][0];
        if (!table_.soft) {
          const std::size_t k = table_.labels[a];
          counts[k] = static_cast<float>(Log<double>::add(counts[k], kLogOfOne));
          continue;
        }
        const float* scores = table_.scores[a];
        for (std::size_t k = 0; k < noClasses; ++k) {
          const double term = (*logOf)(scores[k]);
          if (term == zero) continue;
          counts[k] = static_cast<float>(Log<double>::add(counts[k], term));
        }
      }
    }
  });
}

void LabelModel::baseCnts(bool /*firstIteration*/) {
  if (startCounts()) {
    countKnownClasses();
    keepKnownCounts();
  }
  const auto noClasses = static_cast<std::size_t>(noClasses_);
  const std::size_t width = noClasses * noClasses;
  const double zero = Log<double>::zero();
  sums_.assign(static_cast<std::size_t>(noSources_) * width, zero);
  const std::size_t first = firstCountedEpoch();
  forSourceGroups([&](std::size_t firstSource, std::size_t endSource, LogMemo* logOf) {
    for (std::size_t e = first; e < labels_.size(); ++e) {
      const std::size_t item = itemOf_[e];
      const float* posterior = rho_[e];
      for (std::size_t a = table_.answersBegin(item); a < table_.answersEnd(item); ++a) {
        const std::size_t source = table_.answerSources[a];
        if (source < firstSource) continue;
        if (source >= endSource) break;
        double* const sums = &sums_[source * width];
        if (!table_.soft) {
          addWeightedTerms(sums, kLogOfOne, posterior, table_.labels[a], noClasses, noClasses);
          continue;
        }
        const float* scores = table_.scores[a];
        for (std::size_t k = 0; k < noClasses; ++k) {
          const double logScore = (*logOf)(scores[k]);
          if (logScore == zero) continue;
          addWeightedTerms(sums, logScore, posterior, k, noClasses, noClasses);
        }
      }
    }
    for (std::size_t source = firstSource; source < endSource; ++source) {
      addCounts(source, &sums_[source * width]);
    }
  });
}

void LabelModel::expctRho() {
  const auto noClasses = static_cast<std::size_t>(noClasses_);
  const std::vector<float> weights = weightsByOutput();
  const bool allFinite = std::all_of(weights.begin(), weights.end(), [](float w) { return std::isfinite(w); });

  // Each epoch's row is its own: the epochs are shared out over threads.
  const std::size_t first = firstCountedEpoch();
  parallel::forRanges(labels_.size() - first, epochsPerThread(), [&](std::size_t begin, std::size_t end) {
    std::vector<float> oneHot(noClasses, 0.0f);
    const std::vector<float> absent(noClasses, 0.0f);
    for (std::size_t e = first + begin; e < first + end; ++e) {
      float* const row = rho_[e];
      scoreItem(itemOf_[e], row, weights, allFinite, oneHot, absent);
      finishPosterior(row);
    }
  });
}

void LabelModel::scoreItem(std::size_t item, float* row, const std::vector<float>& weights, bool allFinite,
                           std::vector<float>& oneHot, const std::vector<float>& absent) const {
  const auto noClasses = static_cast<std::size_t>(noClasses_);
  const auto noSources = static_cast<std::size_t>(noSources_);
  const std::size_t width = noClasses * noClasses;
  std::fill_n(row, noClasses, 0.0f);
  auto scoresOf = [&](std::size_t a) {
    if (table_.soft) return table_.scores[a];
    std::fill(oneHot.begin(), oneHot.end(), 0.0f);
    oneHot[table_.labels[a]] = 1.0f;
    return static_cast<const float*>(oneHot.data());
  };
  std::size_t a = table_.answersBegin(item);
  const std::size_t last = table_.answersEnd(item);
  if (allFinite) {
    for (; a < last; ++a) {
      const float* weight = &weights[table_.answerSources[a] * width];
      if (table_.soft) {
        addScores(row, table_.scores[a], weight, noClasses, noClasses);
        continue;
      }
      weight += static_cast<std::size_t>(table_.labels[a]) * noClasses;
      for (std::size_t j = 0; j < noClasses; ++j) {
        row[j] = static_cast<float>(static_cast<double>(row[j]) + static_cast<double>(weight[j]));
      }
    }
    return;
  }
  for (std::size_t s = 0; s < noSources; ++s) {
    const bool held = a < last && table_.answerSources[a] == s;
    addScores(row, held ? scoresOf(a++) : absent.data(), &weights[s * width], noClasses, noClasses);
  }
}

std::vector<double> LabelModel::posteriorsFromAnswers(const std::vector<std::size_t>& items) const {
  const auto noClasses = static_cast<std::size_t>(noClasses_);
  const std::vector<float> weights = weightsByOutput();
  const bool allFinite = std::all_of(weights.begin(), weights.end(), [](float w) { return std::isfinite(w); });
  std::vector<float> oneHot(noClasses, 0.0f);
  const std::vector<float> absent(noClasses, 0.0f);
  std::vector<float> row(noClasses);
  std::vector<double> posteriors;
  posteriors.reserve(items.size() * noClasses);
  for (const std::size_t item : items) {
    scoreItem(item, row.data(), weights, allFinite, oneHot, absent);
    finishPosterior(row.data());
    for (const float value : row) posteriors.push_back(std::exp(static_cast<double>(value)));
  }
  return posteriors;
}
