/*
 * Runs the model from priors to written predictions. train sets the starting values and repeats
 * iterate, whose steps hand their results to each other through the member arrays; backtest then
 * writes the rows of rho_ that belong to test epochs. train has to come first, because it sizes
 * and fills rho_ and kappa_, which backtest reads.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ibcc.h"
#include "include/ErrorLog.h"
#include "include/Parallel.h"
#include "include/Stop.h"
#include "include/Utils.h"
#include "include/file/FileHandler.h"

void IBCC::train(const std::function<void()>& between) {
  initialize();
  // With a count of 0 or less no iteration runs, and rho_ stays as initialize left it.
  const int noIterations = std::atoi(params_.getParam("vb-itr").c_str());
  for (int i = 0; i < noIterations; ++i) {
    iterate(i);
    if (between) between();
  }
}

void IBCC::iterate(int iteration) {
  *log_ << "VB Iteration " << iteration + 1 << "..." << std::endl;
  flushErrorLog();
  const bool first = iteration == 0;
  // The order matters: counts are taken first, the pseudo-counts and expectations are renewed from
  // them, and expctRho comes last so that the next iteration counts with the new posteriors.
  lblCnts(first);
  baseCnts(first);
  updateNu();
  expctKappa();
  updateAlpha();
  expctPi();
  expctRho();
}

// Identical rows for every test epoch tell the user nothing; unless the priors
// already explained why (a warning at their start), the run says so.
void IBCC::warnOfIdenticalRows() const {
  if (classesIndistinguishable() || !testEpochsAlike()) return;
  warn(*log_, "every test epoch got the same class probabilities; the sources carry nothing that tells "
       "the test epochs apart");
}

bool IBCC::testEpochsAlike() const {
  const auto first = static_cast<std::size_t>(noTrainEpochs_);
  // The subtraction is unsigned and relies on there being no more training epochs than labels. A
  // single test epoch has nothing to be compared with.
  if (labels_.size() - first < 2) return false;
  const std::size_t width = rho_.width();
  for (std::size_t e = first + 1; e < labels_.size(); ++e) {
    // Compares the floats exactly; matching the first test row is enough to make all rows equal to
    // each other.
    if (!std::equal(rho_[e], rho_[e] + width, rho_[first])) return false;
  }
  return true;
}

// The output line of an epoch, formatted as the stream would format each field.
void IBCC::appendPrediction(std::string& text, std::size_t epoch, std::size_t position,
                            int digits) const {
  const float* const row = rho_[epoch];
  const std::size_t noClasses = rho_.width();
  std::size_t predicted = 0;
  for (std::size_t j = 1; j < noClasses; ++j) {
    // Strictly greater, so a tie goes to the lowest class: 0.4, 0.4, 0.2 predicts class 0.
    // Comparing logarithms gives the same order as comparing probabilities.
    if (row[j] > row[predicted]) predicted = j;
  }
  text += "0\t";
  Utils::appendNumber(text, position);
  for (std::size_t j = 0; j < noClasses; ++j) {
    text += '\t';
    Utils::appendNumber(text, std::exp(static_cast<double>(row[j])), digits);
  }
  text += '\t';
  Utils::appendNumber(text, predicted);
  text += '\t';
  Utils::appendNumber(text, labels_[epoch], digits);
  text += '\n';
}

float IBCC::backtest() {
  warnOfIdenticalRows();
  *log_ << "Class probabilities: " << std::endl;
  for (std::size_t k = 0; k < kappa_.size(); ++k) {
    *log_ << k << ": " << std::exp(static_cast<double>(kappa_[k])) << "\t";
  }
  *log_ << std::endl;

  const std::string fname = params_.getParam("output");
  *log_ << "Saving test epochs to: " << fname << std::endl;
  flushErrorLog();
  FileHandler out(fname, std::ios::out);
  const int digits = static_cast<int>(out.precision());
  const auto firstTest = static_cast<std::size_t>(noTrainEpochs_);
  // Blocks of lines are formatted on all threads, then written in their order.
  constexpr std::size_t kLinesPerBlock = 1 << 14;
  // One block per thread is reused in each round; 4 threads cover up to 65536 epochs a round.
  std::vector<std::string> blocks(parallel::threadCount());
  for (std::size_t start = firstTest; start < labels_.size();) {
    const std::size_t stop = std::min(labels_.size(), start + kLinesPerBlock * blocks.size());
    parallel::forRanges(blocks.size(), 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t b = begin; b < end; ++b) {
        blocks[b].clear();
        // Clamped so that blocks past the end stay empty: with start 0 and stop 20000, block 1
        // takes 16384 to 19999 and block 2 begins and ends at 20000.
        const std::size_t from = std::min(stop, start + b * kLinesPerBlock);
        for (std::size_t e = from; e < std::min(stop, from + kLinesPerBlock); ++e) {
          appendPrediction(blocks[b], e, e - firstTest, digits);
        }
      }
    });
    for (const std::string& block : blocks) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out.flush();
    start = stop;
  }
  // A write that did not reach the file must not pass for a complete output.
  if (!out.finish()) stopWithError("ERROR: Failed to write " + fname + "; the output is incomplete");
  return 0.0f;
}
