#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <vector>

#include "ibcc.h"
#include "include/ErrorLog.h"
#include "include/Log.h"
#include "include/LogMemo.h"
#include "include/Parallel.h"
#include "include/Stop.h"
#include "include/Utils.h"

void IBCC::initialize() {
  *log_ << "Initialising priors..." << std::endl;
  initRho();
  initNu0();
  initAlpha0();
  if (classesIndistinguishable()) {
    warn(*log_, "no epoch has a known class and the priors treat every class alike, so nothing can tell "
         "the classes apart: every epoch will get the same probability for each class; give -alp0 "
         "with a larger diagonal (as -alp0 \"2 1 1 2\" for 2 classes)");
  }
  flushErrorLog();
}

// Every inferred epoch starts with the same value for each class. With no epoch
// fixed to its class, a class prior that is the same for every class and
// confusion rows that are the same for every true class, each update treats
// all classes alike, so they stay alike to the bit.
bool IBCC::classesIndistinguishable() const {
  if (!unsupervised_ && noTrainEpochs_ > 0) return false;
  if (std::adjacent_find(nu0_.begin(), nu0_.end(), std::not_equal_to<float>()) != nu0_.end()) {
    return false;
  }
  const std::size_t width = alpha0_.width();
  for (std::size_t s = 0; s < alpha0_.size(); ++s) {
    for (std::size_t c = 1; c < alpha0_.rowsPerSource(); ++c) {
      if (!std::equal(alpha0_[s][c], alpha0_[s][c] + width, alpha0_[s][c - 1])) return false;
    }
  }
  return true;
}

// Training epochs of a supervised run are fixed to their known class; every other
// epoch starts at probability one half for each class.
void IBCC::initRho() {
  rho_.assign(labels_.size(), static_cast<std::size_t>(noClasses_), 0.0f);
  for (std::size_t e = 0; e < labels_.size(); ++e) {
    for (int j = 0; j < noClasses_; ++j) {
      if (!unsupervised_ && e < noTrainEpochs_) {
        rho_[e][j] = trainLabels_[e] == static_cast<float>(j)
                         ? 0.0f
                         : static_cast<float>(Log<double>::zero());
      } else {
        rho_[e][j] = static_cast<float>(std::log(0.5));
      }
    }
  }
}

void IBCC::initNu0() {
  const auto noClasses = static_cast<std::size_t>(noClasses_);
  kappa_.resize(noClasses, 0.0f);
  nu_.resize(noClasses, 0.0f);
  nu0_.resize(noClasses, 0.0f);

  FloatVec iniVals;
  const std::string given = params_.getParam("nu0");
  // A value without a single number is taken as no value: the default prior.
  if (!given.empty() && Utils::splitToFloat(given, iniVals, " ") > 0) {
    if (iniVals.size() > 1 && !(iniVals.size() == noClasses_)) {
      stopOnPrecondition("iniVals.size() == noClasses_", "initNu0", "ibcc", 57);
    }
    for (std::size_t j = 0; j < noClasses; ++j) {
      const float value = iniVals.size() > 1 ? iniVals[j] : iniVals[0];
      nu0_[j] = static_cast<float>(std::log(static_cast<double>(value)));
    }
  } else {
    for (std::size_t j = 0; j < noClasses; ++j) {
      int count = 0;
      for (const float label : trainLabels_) count += label == static_cast<float>(j) ? 1 : 0;
      nu0_[j] = static_cast<float>(std::log(static_cast<double>(count)));
    }
  }

  if (!traced()) return;
  const int digits = static_cast<int>(log_->precision());
  std::string line;
  for (std::size_t j = 0; j < noClasses; ++j) {
    line += "\tnu0_[";
    Utils::appendNumber(line, j);
    line += "]=";
    Utils::appendNumber(line, std::exp(static_cast<double>(nu0_[j])), digits);
    line += '\t';
  }
  line += '\n';
  *log_ << line;
}

void IBCC::initAlpha0() {
  const auto noSources = static_cast<std::size_t>(noSources_);
  const auto noClasses = static_cast<std::size_t>(noClasses_);
  const auto noOutputs = static_cast<std::size_t>(noOutputs_);
  alpha0_.assign(noSources, noClasses, noOutputs, 0.0f);
  alpha_.assign(noSources, noClasses, noOutputs, 0.0f);
  pi_.assign(noSources, noClasses, noOutputs, 0.0f);

  FloatVec iniVals;
  const std::string given = params_.getParam("alp0");
  if (!given.empty() && Utils::splitToFloat(given, iniVals, " ") > 0) {
    if (iniVals.size() > 1 && !(iniVals.size() == noOutputs_ * noClasses_)) {
      stopOnPrecondition("iniVals.size() == (noOutputs_*noClasses_)", "initAlpha0", "ibcc", 96);
    }
    for (std::size_t c = 0; c < noClasses; ++c) {
      for (std::size_t k = 0; k < noOutputs; ++k) {
        const float value = iniVals.size() > 1 ? iniVals[c * noOutputs + k] : iniVals[0];
        alpha0_[0][c][k] = static_cast<float>(std::log(static_cast<double>(value)));
      }
    }
    for (std::size_t s = 1; s < noSources; ++s) {
      std::copy_n(alpha0_[0][0], noClasses * noOutputs, alpha0_[s][0]);
    }
  } else {
    // One observation on the diagonal per training epoch: every source folds the
    // same chain ln 1, ln 2, ... (narrowed at each step), so it is folded once.
    std::vector<std::size_t> classCounts(noClasses, 0);
    for (std::size_t e = 0; e < noTrainEpochs_; ++e) {
      ++classCounts[static_cast<std::size_t>(trainLabels_[e])];
    }
    FloatVec chain(1, 0.0f);
    for (std::size_t c = 0; c < noClasses; ++c) {
      while (chain.size() <= classCounts[c]) {
        chain.push_back(static_cast<float>(Log<double>::add(chain.back(), 0.0)));
      }
      for (std::size_t s = 0; s < noSources; ++s) alpha0_[s][c][c] = chain[classCounts[c]];
    }
    // Then the sources' scores; adding ln 0 leaves a sum as it is: skipped, as
    // are the records a source does not hold. Each source's prior is its own:
    // the sources are shared out over threads.
    parallel::forRanges(noSources, sourcesPerThread(), [&](std::size_t begin, std::size_t end) {
      LogMemo logOf;
      for (std::size_t s = begin; s < end; ++s) {
        const SourceRecords records = data_[s];
        const std::size_t noKnown = records.firstRowFrom(static_cast<std::size_t>(noTrainEpochs_));
        for (std::size_t r = 0; r < noKnown; ++r) {
          const auto c = static_cast<std::size_t>(trainLabels_[records.epoch(r)]);
          for (std::size_t k = 0; k < noOutputs; ++k) {
            const double term = logOf(records[r][k]);
            if (term == Log<double>::zero()) continue;
            alpha0_[s][c][k] = static_cast<float>(Log<double>::add(alpha0_[s][c][k], term));
          }
        }
      }
    });
  }

  // Formatted as the stream would, a source at a time: a listing of millions of
  // values then costs little more than its bytes.
  if (!traced()) return;
  const int digits = static_cast<int>(log_->precision());
  std::string lines;
  for (std::size_t s = 0; s < noSources; ++s) {
    lines.clear();
    for (std::size_t c = 0; c < noClasses; ++c) {
      for (std::size_t k = 0; k < noOutputs; ++k) {
        lines += "\talpha0_[";
        Utils::appendNumber(lines, s);
        lines += "][";
        Utils::appendNumber(lines, c);
        lines += "][";
        Utils::appendNumber(lines, k);
        lines += "]=";
        Utils::appendNumber(lines, std::exp(static_cast<double>(alpha0_[s][c][k])), digits);
        lines += '\t';
      }
      lines += '\n';
    }
    *log_ << lines;
  }
}
