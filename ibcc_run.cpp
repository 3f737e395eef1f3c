#include <cmath>
#include <cstdlib>
#include <iostream>

#include "ibcc.h"
#include "include/Stop.h"
#include "include/file/FileHandler.h"

void IBCC::train() {
  initialize();
  const int noIterations = std::atoi(params_.getParam("vb-itr").c_str());
  for (int i = 0; i < noIterations; ++i) {
    std::cerr << "VB Iteration " << i + 1 << "..." << std::endl;
    lblCnts(i == 0);
    baseCnts(i == 0);
    updateNu();
    expctKappa();
    updateAlpha();
    expctPi();
    expctRho();
  }
}

float IBCC::backtest() {
  std::cerr << "Class probabilities: " << std::endl;
  for (std::size_t k = 0; k < kappa_.size(); ++k) {
    std::cerr << k << ": " << std::exp(static_cast<double>(kappa_[k])) << "\t";
  }
  std::cerr << std::endl;

  const std::string fname = params_.getParam("output");
  std::cerr << "Saving test epochs to: " << fname << std::endl;
  FileHandler out(fname, std::ios::out);
  const auto firstTest = static_cast<std::size_t>(noTrainEpochs_);
  for (std::size_t e = firstTest; e < labels_.size(); ++e) {
    const FloatVec& row = rho_[e];
    std::size_t predicted = 0;
    for (std::size_t j = 1; j < row.size(); ++j) {
      if (row[j] > row[predicted]) predicted = j;
    }
    out << "0\t" << e - firstTest << "\t";
    for (const float logProb : row) out << std::exp(static_cast<double>(logProb)) << "\t";
    out << predicted << "\t" << labels_[e] << std::endl;
  }
  // A write that did not reach the file must not pass for a complete output.
  if (!out.finish()) stopWithError("ERROR: Failed to write " + fname + "; the output is incomplete");
  return 0.0f;
}
