#pragma once

#include <string>
#include <vector>

#include "include/Arrays.h"
#include "include/params/Parameters.h"

// Independent Bayesian Classifier Combination fitted by variational Bayes.
// Every probability, pseudo-count and expectation is kept as its natural
// logarithm in a 32-bit float; arithmetic runs in double and is narrowed on
// every store. The variants differ only in how a source's report is counted
// (baseCnts) and scored (expctRho).
class IBCC {
 public:
  explicit IBCC(Parameters params);

  void train();
  float backtest();

 protected:
  void matrixFromFile(const std::string& fname);

  void initialize();
  void initRho();
  void initNu0();
  void initAlpha0();

  void lblCnts(bool firstIteration);
  void updateNu();
  void expctKappa();
  void updateAlpha();
  void expctPi();

  virtual void baseCnts(bool firstIteration) = 0;
  virtual void expctRho() = 0;

  // Pieces the variants' two steps share.
  bool startCounts();
  void keepKnownCounts();
  void addCounts(std::size_t source, const std::vector<double>& sums);
  void cacheLogScores();
  std::size_t firstCountedEpoch() const;
  static void normalise(float* row, std::size_t size, double logTotal);

  Parameters params_;
  bool unsupervised_ = false;
  // [source][epoch][value]: N scores, then the discrete output; one block per source.
  std::vector<FloatRows> data_;
  FloatCube pi_;
  FloatCube alpha_;
  FloatCube alpha0_;
  FloatRows rho_;  // [epoch][class], one block for all epochs
  FloatVec labels_;
  FloatVec trainLabels_;
  FloatVec kappa_;
  FloatVec nu_;
  FloatVec nu0_;
  double noSources_ = 0;
  double noTestEpochs_ = 0;
  double noTrainEpochs_ = 0;
  double noClasses_ = 0;
  double noOutputs_ = 0;

  // Derived once from the constant input, to spare every iteration the work:
  // ln of each score, [source][epoch * N + output] (CIBCC), and the counts of
  // the known classes that open every iteration's confusion counts.
  std::vector<std::vector<double>> lnScores_;
  FloatCube knownCounts_;

 private:
  void checkCounts(const std::string& fname) const;
  bool classesIndistinguishable() const;
  void warnOfIdenticalRows() const;
};

// Sources that report a distribution over their outputs: each report counts as
// fractional evidence for every output.
class CIBCC : public IBCC {
 public:
  explicit CIBCC(Parameters params);

 protected:
  void baseCnts(bool firstIteration) override;
  void expctRho() override;
};

// Sources that report one discrete output: each report is one whole observation.
class SIBCC : public IBCC {
 public:
  explicit SIBCC(Parameters params);

 protected:
  void baseCnts(bool firstIteration) override;
  void expctRho() override;
};
