#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "include/Arrays.h"
#include "include/RecordStore.h"
#include "include/params/Parameters.h"

// Independent Bayesian Classifier Combination fitted by variational Bayes.
// Every probability, pseudo-count and expectation is kept as its natural
// logarithm in a 32-bit float; arithmetic runs in double and is narrowed on
// every store. The variants differ only in how a source's report is counted
// (baseCnts) and scored (expctRho).
class IBCC {
 public:
  // `between` runs after every iteration; what it throws ends training there.
  void train(const std::function<void()>& between = nullptr);
  float backtest();

  // The bytes of the confusion arrays, S x K x N values each.
  static double confusionBytes(double noSources, double noClasses, double noOutputs);

 protected:
  // Loads the input file named by the options. A record whose scores are all
  // zero adds nothing to any count or posterior of a model that weighs the
  // scores; unless keepEmptyRecords, it is not stored at all.
  IBCC(Parameters params, bool keepEmptyRecords);
  // A model over records already read: data[source] and a known class per
  // epoch, whose count of test epochs and mode come from the options. Writes
  // nothing to standard error, nor does the one below.
  IBCC(Parameters params, RecordStore data, FloatVec labels, std::size_t noOutputs);
  // A model whose variant keeps the records of its `noSources` sources itself.
  IBCC(Parameters params, std::size_t noSources, FloatVec labels, std::size_t noOutputs);

  void matrixFromFile(const std::string& fname, bool keepEmptyRecords);

  // One VB iteration, numbered from 0: the seven steps in their order.
  void iterate(int iteration);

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
  void addCounts(std::size_t source, const double* sums);
  void cacheLogScores();
  std::size_t firstCountedEpoch() const;
  // How many sources, or epochs, make a share of work worth a thread.
  std::size_t sourcesPerThread() const;
  std::size_t epochsPerThread() const;
  std::size_t itemsPerThread(double noItems) const;
  static void normalise(float* row, std::size_t size, double logTotal);
  // The records held, which set how much work a thread is given.
  virtual double noRecords() const;
  // Adds the terms of one output's log score, weighted by an epoch's class
  // posterior, to a source's sums [class * noOutputs + output]. A term of ln 0
  // would leave its sum as it is: skipped.
  static void addWeightedTerms(double* sums, double logScore, const float* posterior, std::size_t output,
                               std::size_t noClasses, std::size_t noOutputs);
  // pi_ by [source][output][class], so that the classes are adjacent.
  std::vector<float> weightsByOutput() const;
  // Adds one source's record to an epoch's row of class scores: each score
  // times its expected log confusion entry, `weight` by [output][class].
  static void addScores(float* row, const float* scores, const float* weight, std::size_t noOutputs,
                        std::size_t noClasses);
  // Adds the expected log class proportions to an epoch's row of scores and
  // makes it a log distribution.
  void finishPosterior(float* row) const;
  bool classesIndistinguishable() const;
  // Whether every test epoch has the same posterior, where there are two or more.
  bool testEpochsAlike() const;

  Parameters params_;
  // Where the model's trace goes: standard error for a model loaded from its
  // input file, nowhere for one over records in memory. Each model has its
  // own, so that models on several threads share no stream; on the heap, so
  // that a moved model's trace still points at a live stream.
  std::unique_ptr<std::ostream> quiet_ = std::make_unique<std::ostream>(nullptr);
  std::ostream* log_ = quiet_.get();
  bool traced() const { return log_ != quiet_.get(); }
  bool unsupervised_ = false;
  // [source][row][value]: N scores, then the discrete output; one block for
  // all sources, whose rows know their epochs.
  RecordStore data_;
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
  // ln of each score of the records counted through their posterior,
  // at [lnStarts_[source] + (row - first such row) * N + output] (CIBCC), and
  // the counts of the known classes that open every iteration's confusion counts.
  std::vector<double> lnScores_;
  std::vector<std::size_t> lnStarts_;
  FloatCube knownCounts_;

 private:
  void deriveCounts(const std::string& origin, std::size_t noSources);
  void checkCounts(const std::string& origin) const;
  void warnOfIdenticalRows() const;
  void appendPrediction(std::string& text, std::size_t epoch, std::size_t position,
                        int digits) const;
};

// Sources that report a distribution over their outputs: each report counts as
// fractional evidence for every output.
class CIBCC : public IBCC {
 public:
  explicit CIBCC(Parameters params);

 protected:
  CIBCC(Parameters params, RecordStore data, FloatVec labels, std::size_t noOutputs);

  void baseCnts(bool firstIteration) override;
  void expctRho() override;

 private:
  void indexByEpoch();
  void scoreEpoch(std::size_t epoch, const float* weights, bool dense, bool skipAbsent);

  // Where some source left epochs out: for each epoch, its records in source
  // order, entries [epochStarts_[e], epochStarts_[e + 1]) of (source, row).
  std::vector<std::size_t> epochStarts_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> epochEntries_;
};

// Sources that report one discrete output: each report is one whole observation.
class SIBCC : public IBCC {
 public:
  explicit SIBCC(Parameters params);

 protected:
  SIBCC(Parameters params, RecordStore data, FloatVec labels, std::size_t noOutputs);

  void baseCnts(bool firstIteration) override;
  void expctRho() override;

 private:
  void checkOutputs() const;
};
