#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "include/labels/LabelModel.h"
#include "include/labels/LabelTable.h"

// What the HTML report shows, gathered from the answers and the fitted model:
// counts and summaries only, so that its size does not grow with the items.

struct ReportWorker {
  std::string name;
  std::size_t noAnswers = 0;
  double accuracy = 0;
  double low = 0;   // the 90% credible interval of the accuracy
  double high = 0;
  bool spammer = false;  // spammer score below kNearSpammer
  double kappa = 0;       // chanceCorrectedAccuracy
  bool nearChance = false;  // kMinRankedAnswers or more, not swapped, kappa below kNearChance
  std::vector<std::size_t> swappedTo;  // see swappedAnswers; empty unless swapped
  std::vector<double> confusion;  // K*K, row by row, a row per true class
};

// Counts of values in equal bins from `low` to `high`, the last bin closed.
struct Histogram {
  double low = 0;
  double high = 1;
  std::vector<std::size_t> counts;
  void add(double value);
};

// One bin of the reliability diagram: items whose predicted class had a
// probability in the bin, and how many of them it got right.
struct ReliabilityBin {
  double low = 0;
  double high = 0;
  std::size_t noItems = 0;
  double confidenceSum = 0;
  std::size_t noRight = 0;
};

struct ReportData {
  std::string input;
  std::vector<std::string> classes;
  std::size_t noItems = 0;
  std::size_t noGold = 0;
  std::size_t noSources = 0;
  std::size_t noAnswers = 0;

  int iterations = 0;
  bool fixedIterations = false;
  bool converged = false;
  double tolerance = 0;
  std::string changeMeaning;  // what each of `changes` is (CrowdModel::changeMeaning)
  std::vector<double> changes;  // the change of each iteration

  // Items without a known class, and how many of them the majority vote
  // of their answers gives the predicted class.
  std::size_t noInferred = 0;
  std::size_t noAgreeing = 0;

  std::vector<double> classProportions;

  // The workers of the scatter: all, or an even subset of them.
  std::vector<ReportWorker> workers;
  std::size_t noSpammers = 0;  // of all workers
  // Those whose answers are swapped: how many, and up to kMaxListedWorkers
  // of them, of the most answers first.
  std::size_t noSwapped = 0;
  std::vector<ReportWorker> swapped;
  // Those whose accuracy is near chance: how many, and up to kMaxListedWorkers
  // of them, of the most answers first.
  std::size_t noNearChance = 0;
  std::vector<ReportWorker> nearChance;
  // The least and the most reliable of the workers with kMinRankedAnswers or
  // more, with their confusion matrices; how many of each were asked for.
  std::size_t noExtremeAsked = 0;
  std::vector<ReportWorker> leastReliable;
  std::vector<ReportWorker> mostReliable;
  // The workers of fewer answers, left out of that ranking: how many, and up
  // to kMaxListedWorkers of them, the least accurate first.
  std::size_t noFewAnswers = 0;
  std::vector<ReportWorker> fewAnswers;

  Histogram confidence;  // of the items without a known class
  Histogram entropy;     // in bits, 0 to log2 K

  // The items whose class the page judges the fit against, and how many
  // of them with answers the fit saw the class of.
  std::size_t noKnown = 0;
  std::size_t noKnownSeen = 0;
  // Those with answers, judged by their answers alone.
  std::size_t noGoldJudged = 0;
  std::size_t noGoldRight = 0;
  // Their mean confidence, and the kCredibleLevel interval of their accuracy.
  double goldConfidence = 0;
  double goldAccuracyLow = 0;
  double goldAccuracyHigh = 0;
  std::vector<ReliabilityBin> reliability;
  // The power that calibration raised the probabilities to, beta = 1/T; 1
  // where they were not tempered.
  double inverseTemperature = 1;

  // Why the consensus is weak, one line each, where the run says so; the
  // caller's, which warns of it too.
  std::vector<std::string> weakConsensus;
};

// Above this many workers, the scatter shows an even subset of this many.
constexpr std::size_t kMaxScatterWorkers = 2000;
// The page shows the matrices of at most this many of the least reliable
// workers, and as many of the most, whatever the number asked for.
constexpr std::size_t kMaxExtremeWorkers = 10;
// The answers a worker needs to be ranked among the least and the most
// reliable: with fewer, its accuracy says more of the prior than of it.
constexpr std::size_t kMinRankedAnswers = 10;
// The most workers that a list of them (the swapped, the near-chance, the
// few-answer) shows.
constexpr std::size_t kMaxListedWorkers = 20;

// The report of a run over `input` that ended as `convergence`: after a number
// of iterations fixed in advance, or at its tolerance. It shows the confusion
// matrices of `noExtremeWorkers` least and as many most reliable workers, up
// to kMaxExtremeWorkers each, and judges the fit against `known`, the class
// of each item or -1 (the table's gold, or classes the fit did not see).
ReportData reportData(const LabelTable& table, const CrowdModel& model, const Convergence& convergence,
                      const std::string& input, bool fixedIterations, std::size_t noExtremeWorkers,
                      const std::vector<int>& known);
