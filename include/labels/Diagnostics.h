#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "LabelModel.h"
#include "LabelTable.h"

// What the model learned, as a user judges it: how sure it is of each item,
// how far each source can be trusted and how sure that is, and whether the
// answers agree enough for either.

// An item's predicted class (the first of the most probable), its probability,
// and the entropy of the class probabilities in bits: 0 when one class is
// certain, log2 K when all are alike.
struct Certainty {
  std::size_t predicted = 0;
  double confidence = 0;
  double entropy = 0;
};
Certainty certaintyOf(const CrowdModel& model, std::size_t item, std::size_t noClasses);
// The same of a row of K probabilities.
Certainty certaintyOfRow(const double* row, std::size_t noClasses);
// Whether the item's probabilities are near 1/K, as weakConsensus counts it.
bool nearUniform(const Certainty& certainty, std::size_t noClasses);

// A central credible interval of model.accuracy(source) holding `level` of
// its posterior (0.9: from the 5% to the 95% quantile). The accuracy is the
// sum over true classes c of the expected proportion of c times the source's
// probability of answering c for c, each a Beta marginal of the source's
// Dirichlet row. The sum is approximated by the Beta of the same mean and
// variance (the rows independent, the proportions taken at their expectation).
std::pair<double, double> accuracyInterval(const CrowdModel& model, std::size_t source, std::size_t noClasses,
                                           double level);
// The level of the intervals that the outputs give.
constexpr double kCredibleLevel = 0.9;
// Whether an accuracy of chance, 1/K, lies within that interval: one Beta
// cdf, where the interval takes two quantiles.
bool chanceWithinInterval(const CrowdModel& model, std::size_t source, std::size_t noClasses, double level);

// How much a source's answers say about the true class: the mean, over pairs
// of true classes, of the total variation distance between the source's
// expected confusion rows. 0 for a spammer, whose rows are all the same (its
// answer does not depend on the true class, however accurate it may look), 1
// when every true class gets answers of its own.
double spammerScore(const CrowdModel& model, std::size_t source, std::size_t noClasses);
// A source whose score is below this says next to nothing: a few hundred
// answers of a spammer still differ by sampling alone, by about 0.1.
constexpr double kNearSpammer = 0.2;

// Where a source answers one class for another consistently: its most probable
// answer for each true class, where those answers are a permutation of the
// classes that moves some of them, each moved answer more probable than the
// true class itself, and the source no spammer; else none. Such answers tell
// the classes apart as well as right ones, read through the permutation (as
// the model reads them), however low the accuracy.
std::vector<std::size_t> swappedAnswers(const CrowdModel& model, std::size_t source, std::size_t noClasses);

// How far a source's expected accuracy goes from chance towards 1: Cohen's
// kappa of its expected confusion matrix, (accuracy - chance) / (1 - chance),
// where chance is the accuracy of answers drawn from the source's own expected
// label frequencies whatever the true class. About 0 for answers at random,
// however many the source gives and whatever its spammer score; 1 for a source
// always right; below 0 for one that shuns the true class, as a swapped one.
double chanceCorrectedAccuracy(const CrowdModel& model, std::size_t source, std::size_t noClasses);
// Below this a source's accuracy is near chance: Landis and Koch's "slight"
// agreement, 0 to 0.2.
constexpr double kNearChance = 0.2;

// How much a source's answers tell of what the other answers to the same
// items say, whatever the model makes of them: for each source, the mutual
// information between its answer and the vote of the item's other answers
// (the class most of them give), less the bias of a finite sample, as a share
// of the entropy of its answers; averaged over the sources, weighted by their
// answers. About 0 for answers at random; high where answers agree, and also
// where a source answers wrongly but consistently (its answers still carry
// the true class). The vote, not one other answer: many weak answers can
// tell a class that no two of them agree on often. Soft answers count by
// their normalised scores. NaN where no item has two answers, or where the
// tables would be too large (over 256 classes, or over 5e7 cells for all
// sources).
double sharedInformation(const LabelTable& table);
// Its parts: each source's table of its answers against the others' vote,
// [source][answer][vote], a sum of whole counts for hard labels, so that the
// tables of shards of whole items add up to those of the whole exactly
// (empty where too large); and the shared information of such tables.
std::vector<double> sharedAnswerPairs(const LabelTable& table);
double sharedInformationOf(const std::vector<double>& joint, std::size_t noClasses);

// Lines that warn of a weak consensus, or none: the sources' answers share
// under 2% of their information with the others' vote (sharedInformation);
// most items without a known
// class have probabilities near 1/K (entropy above 90% of log2 K); most
// sources have nearly the same row for every true class (spammer score below
// 0.2); or most sources' accuracy cannot be told from chance (1/K lies within
// its 90% credible interval). A model can find confident structure in
// answers given at random; the shared information does not depend on it.
std::vector<std::string> weakConsensus(const LabelTable& table, const CrowdModel& model);

// What weakConsensus judges, counted wherever the items are.
struct ConsensusCounts {
  std::size_t noInferred = 0;     // items without a known class
  std::size_t noNearUniform = 0;  // of those, near 1/K
  std::size_t noSources = 0;
  std::size_t noSpammers = 0;
  std::size_t noNearChance = 0;   // an accuracy of chance within the interval
  double shared = 0;              // sharedInformation
};
// Counts the sources' part of `counts`.
void countSources(const CrowdModel& model, std::size_t noSources, std::size_t noClasses, ConsensusCounts& counts);
std::vector<std::string> weakConsensusOf(const ConsensusCounts& counts, std::size_t noClasses);

// Each source's diagnostics as the outputs give them: its expected matrix by
// [source][label][true class], its accuracy, that accuracy's credible
// interval and its spammer score; NaN for each where the model learns
// nothing of the sources (the vote).
struct SourceColumns {
  std::vector<double> errors;
  std::vector<double> skills;
  std::vector<double> skillLow;
  std::vector<double> skillHigh;
  std::vector<double> spammer;
};
void addSourceColumns(const CrowdModel& model, std::size_t noSources, std::size_t noClasses, SourceColumns& out);
