#include "ibcc.h"

#include <cstdlib>
#include <iostream>
#include <utility>
#include <vector>

#include "include/ErrorLog.h"
#include "include/Memory.h"
#include "include/Stop.h"
#include "include/Utils.h"
#include "include/file/FileHandler.h"

IBCC::IBCC(Parameters params, bool keepEmptyRecords) : params_(params), log_(&std::cerr) {
  log_->precision(4);
  const std::string fname = params_.getParam("input");
  if (!Utils::fileExists(fname)) {
    *log_ << "ERROR: the input file " << fname << " does not exist" << std::endl;
    stopOnPrecondition("Utils::fileExists(fname)", "IBCC", "ibcc", 9);
  }
  matrixFromFile(fname, keepEmptyRecords);
  deriveCounts(fname, data_.size());

  *log_ << "Number of sources: " << noSources_ << std::endl;
  *log_ << "Number of total epochs: " << labels_.size() << std::endl;
  *log_ << "Number of training epochs: " << noTrainEpochs_ << std::endl;
  *log_ << "Number of test epochs: " << noTestEpochs_ << std::endl;
  *log_ << "Unsuperised: " << unsupervised_ << std::endl;
  flushErrorLog();
}

IBCC::IBCC(Parameters params, RecordStore data, FloatVec labels, std::size_t noOutputs)
    : params_(std::move(params)), data_(std::move(data)), labels_(std::move(labels)) {
  noOutputs_ = static_cast<double>(noOutputs);
  deriveCounts(params_.getParam("input"), data_.size());
}

IBCC::IBCC(Parameters params, std::size_t noSources, FloatVec labels, std::size_t noOutputs)
    : params_(std::move(params)), labels_(std::move(labels)) {
  noOutputs_ = static_cast<double>(noOutputs);
  deriveCounts(params_.getParam("input"), noSources);
}

void IBCC::deriveCounts(const std::string& origin, std::size_t noSources) {
  noTestEpochs_ = std::atoi(params_.getParam("test-epochs").c_str());
  noClasses_ = noOutputs_;
  unsupervised_ = params_.getParam("unsupervised") == Parameters::kTrueValue;
  noSources_ = static_cast<double>(noSources);
  checkCounts(origin);
  noTrainEpochs_ = static_cast<double>(labels_.size()) - noTestEpochs_;
  trainLabels_.assign(labels_.begin(), labels_.begin() + static_cast<long>(noTrainEpochs_));
}

double IBCC::confusionBytes(double noSources, double noClasses, double noOutputs) {
  // Prior, counts, kept known counts, expectations and their transposed copy.
  return 5 * noSources * noClasses * noOutputs * sizeof(float);
}

// The model indexes its arrays by the test-epoch count and by the training
// labels, so both are checked before any arithmetic.
void IBCC::checkCounts(const std::string& fname) const {
  const std::size_t noEpochs = labels_.size();
  if (noTestEpochs_ < 0 || noTestEpochs_ > static_cast<double>(noEpochs)) {
    stopWithError("ERROR: test-epochs is " + params_.getParam("test-epochs") +
                  ", but it must be a whole number from 0 to " + std::to_string(noEpochs) +
                  ", the number of epochs in " + fname);
  }
  // The model's arrays grow with S x K x N and E x K: an input whose first line
  // has very many fields would ask for more memory than there is and be killed
  // part way, so it is refused before any of them is built. The records already
  // held count too, as every limit counts them.
  const double epochs = static_cast<double>(noEpochs);
  // The logarithms are kept for the records counted through their posterior.
  const auto firstCounted = static_cast<std::size_t>(unsupervised_ ? 0 : epochs - noTestEpochs_);
  double records = 0;
  double loggedRecords = 0;
  for (std::size_t s = 0; s < data_.size(); ++s) {
    const SourceRecords source = data_[s];
    records += static_cast<double>(source.size());
    loggedRecords += static_cast<double>(source.size() - source.firstRowFrom(firstCounted));
  }
  const double cubes = confusionBytes(noSources_, noClasses_, noOutputs_);
  const double modelBytes = sizeof(float) * records * (noOutputs_ + 1) +    // the records
                            sizeof(double) * loggedRecords * noOutputs_ +   // ln of the scores
                            sizeof(float) * epochs * (noClasses_ + 2) + cubes;  // posteriors, labels
  const double memoryBytes = availableMemoryBytes();
  if (memoryBytes > 0 && modelBytes > memoryBytes) {
    stopTooLarge("ERROR: the model for " + fname + " (" +
                 std::to_string(static_cast<long long>(noOutputs_)) + " outputs) needs about " +
                 std::to_string(static_cast<long long>(modelBytes / 1e6)) +
                 " MB, more than the " + std::to_string(static_cast<long long>(memoryBytes / 1e6)) +
                 " MB of memory this process may use");
  }
  const std::size_t noTrain = noEpochs - static_cast<std::size_t>(noTestEpochs_);
  for (std::size_t e = 0; e < noTrain; ++e) {
    if (labels_[e] < 0 || labels_[e] >= noClasses_) {
      // Source 0 comes first, one line per epoch.
      stopWithError(fname + ":" + std::to_string(e + 1) + ": true class " +
                    std::to_string(static_cast<long long>(labels_[e])) +
                    " of a training epoch is not a class from 0 to " +
                    std::to_string(static_cast<int>(noClasses_) - 1));
    }
  }
}
