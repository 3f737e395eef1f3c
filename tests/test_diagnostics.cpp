// The diagnostics' fast forms against the plain ones they replace: Beta
// quantiles against bisection to the last number between the ends, the
// spammer score against its sum over pairs of rows, and the one-cdf test of
// chance against the interval's two quantiles, and the weak-consensus
// warnings over labels against the same answers as one-hot scores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "include/distributions/Beta.h"
#include "include/labels/Diagnostics.h"
#include "include/labels/ExactModel.h"
#include "include/labels/LabelModel.h"
#include "include/labels/LabelTable.h"
#include "tests/model_fixture.h"

namespace {

// The x at which beta::cdf reaches p, halved down to two neighbouring
// numbers, the nearer of them to p.
double bisectedQuantile(double p, double a, double b) {
  double low = 0.0;
  double high = 1.0;
  for (;;) {
    const double middle = low + (high - low) / 2.0;
    if (!(middle > low && middle < high)) break;
    (beta::cdf(middle, a, b) < p ? low : high) = middle;
  }
  return beta::cdf(high, a, b) - p < p - beta::cdf(low, a, b) ? high : low;
}

// Within this of the bisection: as sharp as the cdf's own rounding lets its
// crossing be told for these parameters, where a bisection that stops at a
// width of 1e-12 is up to 5e-13 off.
constexpr double kQuantileTolerance = 1e-13;

TEST(BetaQuantile, MeetsTheCdfAsBisectionDoes) {
  const double levels[] = {0.001, 0.05, 0.5, 0.95, 0.999};
  const double parameters[] = {0.05, 0.3, 1, 2.5, 10, 60, 400, 3000, 20000};
  for (const double p : levels) {
    for (const double a : parameters) {
      for (const double b : parameters) {
        EXPECT_NEAR(beta::quantile(p, a, b), bisectedQuantile(p, a, b), kQuantileTolerance)
            << "p " << p << ", a " << a << ", b " << b;
      }
    }
  }
}

// Answers of sources of every kind to `noItems` items of `noClasses`
// classes: reliable, weak, spammers, and sources of a few answers, whose
// accuracy stays uncertain.
std::string crowdText(std::size_t noClasses, std::size_t noItems, std::mt19937& random) {
  struct Kind {
    std::size_t noSources;
    double rightShare;  // the rest of its answers wrong; below 0, all at random
  };
  const Kind kinds[] = {{4, 0.9}, {4, 0.45}, {2, -1}};
  std::vector<double> reliability;
  for (const Kind& kind : kinds) reliability.insert(reliability.end(), kind.noSources, kind.rightShare);
  const std::size_t noFewAnswers = 12;
  std::uniform_real_distribution<double> uniform(0, 1);
  std::ostringstream text;
  text << "item,source,label\n";
  auto answer = [&](std::size_t item, std::size_t source, double rightShare) {
    const std::size_t truth = item % noClasses;
    std::size_t label = random() % noClasses;
    if (rightShare >= 0) {
      label = uniform(random) < rightShare ? truth : (truth + 1 + random() % (noClasses - 1)) % noClasses;
    }
    text << "item" << item << ",src" << source << ",c" << label << '\n';
  };
  std::vector<std::size_t> sources(reliability.size());
  for (std::size_t s = 0; s < sources.size(); ++s) sources[s] = s;
  for (std::size_t i = 0; i < noItems; ++i) {
    std::shuffle(sources.begin(), sources.end(), random);
    for (std::size_t n = 0; n < 3; ++n) answer(i, sources[n], reliability[sources[n]]);
  }
  // Right mostly, or wrong always, from 1 to noFewAnswers answers each.
  for (std::size_t f = 0; f < 2 * noFewAnswers; ++f) {
    const double rightShare = f < noFewAnswers ? 0.9 : 0.0;
    for (std::size_t i = 0; i <= f % noFewAnswers; ++i) answer(i, reliability.size() + f, rightShare);
  }
  return text.str();
}

struct ModelCase {
  const char* name;
  std::size_t noClasses;
  std::size_t noItems;
  const char* diagonal;  // of the confusion prior; the rest of the row is 1
  int noIterations;
  bool bothSides;  // chance lies within some sources' intervals and outside others'
};

class DiagnosticsOfModels : public testing::TestWithParam<ModelCase> {
 protected:
  void SetUp() override {
    const ModelCase& fixture = GetParam();
    std::mt19937 random(11);
    std::istringstream answers(crowdText(fixture.noClasses, fixture.noItems, random));
    table_ = readAnswers(answers, "answers", {});
    model_ = std::make_unique<LabelModel>(table_, "1", priorMatrix({fixture.diagonal, "1"}, fixture.noClasses),
                                          "answers");
    quietly([&] {
      model_->start();
      for (int i = 0; i < fixture.noIterations; ++i) model_->step(false);
    });
  }

  std::size_t noClasses() const { return table_.classes.size(); }

  LabelTable table_;
  std::unique_ptr<LabelModel> model_;
};

void PrintTo(const ModelCase& fixture, std::ostream* out) { *out << fixture.name; }

// The score as the mean over pairs of rows of their total variation distance.
double pairwiseSpammerScore(const LabelModel& model, std::size_t source, std::size_t noClasses) {
  double sum = 0;
  std::size_t noPairs = 0;
  for (std::size_t c = 0; c < noClasses; ++c) {
    for (std::size_t d = c + 1; d < noClasses; ++d) {
      double distance = 0;
      for (std::size_t k = 0; k < noClasses; ++k) {
        distance += std::fabs(model.confusion(source, c, k) - model.confusion(source, d, k));
      }
      sum += distance / 2;
      ++noPairs;
    }
  }
  return sum / static_cast<double>(noPairs);
}

TEST_P(DiagnosticsOfModels, SpammerScoreIsTheMeanDistanceOfPairsOfRows) {
  // A diagonal of 1, the rest's: nothing tells the classes apart.
  ASSERT_EQ(model_->classesAlike(), std::string(GetParam().diagonal) == "1");
  for (std::size_t s = 0; s < table_.noSources(); ++s) {
    const double score = spammerScore(*model_, s, noClasses());
    if (model_->classesAlike()) {
      // Every row alike: no rounding may leave a distance, of either sign.
      EXPECT_EQ(score, 0.0) << table_.sources[s];
    } else {
      EXPECT_NEAR(score, pairwiseSpammerScore(*model_, s, noClasses()), 1e-13) << table_.sources[s];
    }
  }
}

TEST_P(DiagnosticsOfModels, ChanceWithinIntervalAsTheQuantilesSay) {
  const double chance = 1.0 / static_cast<double>(noClasses());
  std::size_t noWithin = 0;
  for (std::size_t s = 0; s < table_.noSources(); ++s) {
    const auto [low, high] = accuracyInterval(*model_, s, noClasses(), kCredibleLevel);
    const bool within = chanceWithinInterval(*model_, s, noClasses(), kCredibleLevel);
    EXPECT_EQ(within, low <= chance && chance <= high) << table_.sources[s] << ": [" << low << ", " << high << "]";
    noWithin += within ? 1 : 0;
  }
  if (GetParam().bothSides) {
    EXPECT_GT(noWithin, 0u);
    EXPECT_LT(noWithin, table_.noSources());
  }
}

INSTANTIATE_TEST_SUITE_P(Crowds, DiagnosticsOfModels,
                         testing::Values(ModelCase{"twoClasses", 2, 300, "2", 5, true},
                                         ModelCase{"threeClasses", 3, 300, "2", 5, true},
                                         ModelCase{"sixClasses", 6, 600, "3", 3, false},
                                         ModelCase{"manyClasses", 40, 800, "2", 2, false},
                                         ModelCase{"rowsAlike", 5, 200, "1", 2, false}),
                         [](const testing::TestParamInfo<ModelCase>& info) { return info.param.name; });

// Answers at random, whose consensus is weak, as labels and as one-hot
// scores: the labels' short count of the shared information must give the
// same warnings, to the digit, as the scores' full weights.
TEST(WeakConsensus, LabelsSayWhatTheirOneHotScoresSay) {
  std::mt19937 random(4);
  std::string labels = "item,source,label\n";
  std::string scores = "item,source,p_a,p_b,p_c\n";
  const char* const names[] = {"a", "b", "c"};
  for (int i = 0; i < 400; ++i) {
    for (int s = 0; s < 6; ++s) {
      if (random() % 2 == 0) continue;
      const unsigned label = random() % 3;
      const std::string ids = "i" + std::to_string(i) + ",w" + std::to_string(s) + ',';
      labels += ids + names[label] + '\n';
      scores += ids + (label == 0 ? "1,0,0\n" : label == 1 ? "0,1,0\n" : "0,0,1\n");
    }
  }
  std::vector<std::vector<std::string>> warnings;
  for (const std::string* text : {&labels, &scores}) {
    std::istringstream in(*text);
    const LabelTable table = readAnswers(in, "answers", {"a", "b", "c"});
    ExactModel model(table, "1", "2 1 1 1 2 1 1 1 2", ExactChoices{false, false, 0});
    model.start();
    model.run(5, 0, 5);
    warnings.push_back(weakConsensus(table, model));
  }
  ASSERT_FALSE(warnings[0].empty());
  EXPECT_NE(warnings[0][0].find("share 0.0"), std::string::npos) << warnings[0][0];
  EXPECT_EQ(warnings[0], warnings[1]);
}

}  // namespace
