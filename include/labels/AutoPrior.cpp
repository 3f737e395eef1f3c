// Empirical Bayes (type-II maximum likelihood) for the confusion prior.
//
// After a fit, the count of answers k that a source gave to items of true
// class c is a sum of independent draws, one per answer k, each counting with
// the item's posterior probability of c. Its distribution, not only its mean,
// goes to the Polya likelihood: a mean spreads every source's answers over
// the classes alike and so hides how much the sources differ, which drives a
// prior fitted to means towards sources that are all the same.
#include "AutoPrior.h"

#include <cmath>

#include "InputError.h"
#include "include/Utils.h"

namespace {

constexpr int kMaxRounds = 10;
constexpr double kRoundTolerance = 1e-3;  // of a change of ln d and ln o

// Each source's answers, as indices into the table, by source.
std::vector<std::vector<std::size_t>> answersBySource(const LabelTable& table) {
  std::vector<std::vector<std::size_t>> answers(table.noSources());
  for (std::size_t a = 0; a < table.noAnswers(); ++a) answers[table.answerSources[a]].push_back(a);
  return answers;
}

// The item of each answer.
std::vector<std::size_t> itemOfAnswer(const LabelTable& table) {
  std::vector<std::size_t> items(table.noAnswers());
  for (std::size_t i = 0; i < table.noItems(); ++i) {
    for (std::size_t a = table.answersBegin(i); a < table.answersEnd(i); ++a) items[a] = i;
  }
  return items;
}

}  // namespace

bool isAutoPrior(const std::vector<std::string>& numbers) {
  return numbers.size() == 1 && numbers[0] == kAutoPrior;
}

std::vector<std::string> priorNumbers(const PriorPair& prior) {
  std::vector<std::string> numbers;
  for (const double value : {prior.diagonal, prior.offDiagonal}) {
    // Nine digits read back as the same float, which is what the model keeps.
    numbers.push_back(Utils::format("%.9g", static_cast<double>(static_cast<float>(value))));
  }
  return numbers;
}

CountHistograms countHistograms(const LabelTable& table, const CrowdModel& model) {
  const std::size_t noClasses = table.classes.size();
  const std::vector<std::size_t> itemOf = itemOfAnswer(table);
  CountHistograms counts;
  std::vector<double> chances;
  for (const std::vector<std::size_t>& answers : answersBySource(table)) {
    for (std::size_t c = 0; c < noClasses; ++c) {
      chances.clear();
      for (const std::size_t a : answers) chances.push_back(model.posterior(itemOf[a], c));
      addCountOfDraws(chances, counts.rows);
      for (std::size_t k = 0; k < noClasses; ++k) {
        chances.clear();
        for (const std::size_t a : answers) {
          if (table.labels[a] == k) chances.push_back(model.posterior(itemOf[a], c));
        }
        addCountOfDraws(chances, k == c ? counts.diagonal : counts.offDiagonal);
      }
    }
  }
  return counts;
}

PriorPair fitConfusionPrior(const LabelTable& table, const std::string& classPrior, const std::string& origin,
                            Arithmetic arithmetic, const ExactChoices& choices,
                            const std::function<void(CrowdModel&)>& fit, const char* option) {
  if (table.soft) {
    throw UsageError(std::string(option) + ": " + kAutoPrior +
                     " fits the prior to counts of labels, and these answers are scores");
  }
  const std::size_t noClasses = table.classes.size();
  PriorPair prior;
  for (int round = 0; round < kMaxRounds; ++round) {
    const std::unique_ptr<CrowdModel> model =
        crowdModel(table, classPrior, priorMatrix(priorNumbers(prior), noClasses), origin, arithmetic, choices);
    model->start();
    fit(*model);
    const PriorPair next = maximisePolya(countHistograms(table, *model), noClasses, prior);
    const bool settled = std::fabs(std::log(next.diagonal / prior.diagonal)) < kRoundTolerance &&
                         std::fabs(std::log(next.offDiagonal / prior.offDiagonal)) < kRoundTolerance;
    prior = next;
    if (settled) break;
  }
  return prior;
}
