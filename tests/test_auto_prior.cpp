// The confusion prior fitted to the answers: the distributions of counts, the
// Polya likelihood over them, its maximum, and the fit of a prior that
// generated the answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "include/labels/AutoPrior.h"
#include "include/labels/InputError.h"
#include "include/labels/LabelTable.h"
#include "include/labels/PolyaFit.h"

namespace {

// Works through logarithms of factorials, as lgamma(n + 1) is ln n!, and only the finished
// coefficient is exponentiated. For n = 5, k = 2, p = 0.5 that is 10 * 0.25 * 0.125 = 0.3125.
double binomial(int n, int k, double p) {
  return std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0)) * std::pow(p, k) *
         std::pow(1 - p, n - k);
}

TEST(CountOfDraws, IsTheDistributionOfTheDrawsCount) {
  struct Case {
    const char* name;
    std::vector<double> chances;
    std::vector<double> expected;  // by count
  };
  std::vector<double> fiveFair;
  for (int k = 0; k <= 5; ++k) fiveFair.push_back(binomial(5, k, 0.5));
  const Case cases[] = {
      {"no draws", {}, {1}},
      {"equal chances: binomial", {0.5, 0.5, 0.5, 0.5, 0.5}, fiveFair},
      {"certain draws shift the count, impossible ones do not", {1, 0.25, 0, 1}, {0, 0, 0.75, 0.25}},
      {"unequal chances", {0.2, 0.9}, {0.8 * 0.1, 0.2 * 0.1 + 0.8 * 0.9, 0.2 * 0.9}},
  };
  for (const Case& c : cases) {
    std::vector<double> histogram;
    addCountOfDraws(c.chances, histogram);
    // The length is part of the result: {1, 0.25, 0, 1} must give four entries, for counts 0 to 3,
    // so a draw of chance 0 may not leave a trailing zero. The assertion also keeps the loop below
    // within `expected`.
    ASSERT_EQ(histogram.size(), c.expected.size()) << c.name;
    for (std::size_t n = 0; n < histogram.size(); ++n) EXPECT_NEAR(histogram[n], c.expected[n], 1e-15) << c.name;
  }
  // Distributions add up in one histogram.
  std::vector<double> histogram;
  // The first call leaves {0, 1} and the second adds {0.5, 0.5} to it. These values are exact in
  // binary, so the sum can be compared without a tolerance.
  addCountOfDraws({1}, histogram);
  addCountOfDraws({0.5}, histogram);
  EXPECT_EQ(histogram, (std::vector<double>{0.5, 1.5}));
}

// Confusion rows of whole counts, [source][true class][label], as histograms.
CountHistograms histogramsOf(const std::vector<int>& counts, std::size_t noClasses) {
  // Entry n of each histogram becomes the number of cells, or of whole rows, that hold the count
  // n.
  CountHistograms histograms;
  auto add = [](std::vector<double>& histogram, int n) {
    // Grows only when n lies past the end, filling with zeros, so that smaller counts arriving
    // later keep the entries already there.
    if (histogram.size() <= static_cast<std::size_t>(n)) histogram.resize(n + 1, 0.0);
    histogram[n] += 1;
  };
  for (std::size_t row = 0; row * noClasses < counts.size(); ++row) {
    int total = 0;
    for (std::size_t k = 0; k < noClasses; ++k) {
      const int n = counts[row * noClasses + k];
      total += n;
      // Rows run through the true classes of one source before the next source, so row % noClasses
      // is the true class. With three classes, row 4 is source 1 and class 1, and its diagonal
      // cell is k = 1.
      add(k == row % noClasses ? histograms.diagonal : histograms.offDiagonal, n);
    }
    add(histograms.rows, total);
  }
  return histograms;
}

// Four sources of three classes that differ: one near perfect, one random,
// one mostly wrong, one fair.
const std::vector<int> kCounts = {12, 0, 0, 0, 11, 1, 0, 0, 13,  //
                                  3,  4, 3, 4, 3,  3, 3, 3, 4,   //
                                  1,  8, 1, 1, 1,  9, 9, 0, 1,   //
                                  7,  2, 1, 2, 6,  2, 1, 1, 8};

TEST(PolyaLikelihood, EqualsTheSumOverTheRows) {
  const PriorPair prior{2.5, 0.75};
  // The reference value is summed cell by cell from the raw counts, without histograms. It leaves
  // out the multinomial coefficients, which do not depend on the prior.
  double expected = 0;
  for (std::size_t row = 0; row < kCounts.size() / 3; ++row) {
    // One diagonal and two off-diagonal parameters for three classes: 2.5 + 2 * 0.75 = 4.
    const double total = prior.diagonal + 2 * prior.offDiagonal;
    int rowTotal = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      const double a = k == row % 3 ? prior.diagonal : prior.offDiagonal;
      const int n = kCounts[row * 3 + k];
      rowTotal += n;
      expected += std::lgamma(a + n) - std::lgamma(a);
    }
    expected += std::lgamma(total) - std::lgamma(total + rowTotal);
  }
  EXPECT_NEAR(polyaLogLikelihood(histogramsOf(kCounts, 3), 3, prior), expected, 1e-10);
}

TEST(PolyaLikelihood, ItsMaximumBeatsEveryPriorNearIt) {
  const CountHistograms counts = histogramsOf(kCounts, 3);
  // The starts lie on both sides of the maximum, one with the diagonal far too weak and one with
  // it far too strong.
  for (const PriorPair start : {PriorPair{2, 1}, PriorPair{0.01, 50}, PriorPair{1000, 0.5}}) {
    const PriorPair fitted = maximisePolya(counts, 3, start);
    const double best = polyaLogLikelihood(counts, 3, fitted);
    // Moves one parameter at a time by 2% each way. The comparison is strict, so a fit that stops
    // on a slope fails in at least one direction.
    for (const double factor : {0.98, 1.02}) {
      EXPECT_LT(polyaLogLikelihood(counts, 3, {fitted.diagonal * factor, fitted.offDiagonal}), best);
      EXPECT_LT(polyaLogLikelihood(counts, 3, {fitted.diagonal, fitted.offDiagonal * factor}), best);
    }
    // From any start, the same maximum.
    const PriorPair first = maximisePolya(counts, 3, {2, 1});
    // Compared as ratios, so that the tolerance is relative whatever the size of the parameters.
    EXPECT_NEAR(fitted.diagonal / first.diagonal, 1, 1e-6);
    EXPECT_NEAR(fitted.offDiagonal / first.offDiagonal, 1, 1e-6);
  }
}

TEST(PolyaLikelihood, SourcesAllAlikeDriveThePriorToItsBound) {
  // Every source answers exactly as often right: no spread between the
  // sources, so the likeliest prior is as strong as it may be.
  std::vector<int> counts;
  // Each source adds the rows (8, 2) and (2, 8), so a diagonal cell is always 8 and an
  // off-diagonal one always 2.
  for (int s = 0; s < 50; ++s) counts.insert(counts.end(), {8, 2, 2, 8});
  const PriorPair fitted = maximisePolya(histogramsOf(counts, 2), 2, {2, 1});
  // So near the bound, the likelihood hardly changes any more.
  EXPECT_GT(fitted.diagonal, 0.999e6);
  // The strength runs to the bound, but the proportion stays determined by the counts: 8 / 2 = 4.
  EXPECT_NEAR(fitted.diagonal / fitted.offDiagonal, 4, 0.01);
}

// Answers of sources whose confusion rows are drawn from the Dirichlet of a
// known prior, as the model assumes.
std::string answersFrom(const PriorPair& prior, std::size_t noClasses, std::mt19937& random) {
  // 3000 items with 6 answers each are 18000 answers, about 300 per source and so about 100 per
  // confusion row.
  constexpr std::size_t kSources = 60;
  constexpr std::size_t kItems = 3000;
  constexpr std::size_t kAnswersPerItem = 6;
  std::vector<std::vector<std::discrete_distribution<std::size_t>>> rows(kSources);
  for (auto& source : rows) {
    for (std::size_t c = 0; c < noClasses; ++c) {
      std::vector<double> row;
      for (std::size_t k = 0; k < noClasses; ++k) {
        // Independent gamma draws divided by their sum follow a Dirichlet distribution. The
        // division is left to discrete_distribution, which normalises its weights.
        std::gamma_distribution<double> gamma(k == c ? prior.diagonal : prior.offDiagonal);
        row.push_back(gamma(random));
      }
      source.emplace_back(row.begin(), row.end());
    }
  }
  std::ostringstream text;
  text << "item,source,label\n";
  std::vector<std::size_t> sources(kSources);
  for (std::size_t s = 0; s < kSources; ++s) sources[s] = s;
  for (std::size_t i = 0; i < kItems; ++i) {
    const std::size_t truth = random() % noClasses;
    // Taking the first entries of a fresh shuffle gives each item distinct sources, so no source
    // answers the same item twice.
    std::shuffle(sources.begin(), sources.end(), random);
    for (std::size_t n = 0; n < kAnswersPerItem; ++n) {
      // The label is drawn from the source's row for the true class. The true class itself is not
      // written, so the fit sees answers only.
      text << "item" << i << ",src" << sources[n] << ",c" << rows[sources[n]][truth](random) << '\n';
    }
  }
  return text.str();
}

TEST(FitConfusionPrior, RecoversThePriorThatMadeTheAnswers) {
  const PriorPair truth{6, 1.5};
  std::mt19937 random(11);
  std::istringstream answers(answersFrom(truth, 3, random));
  const LabelTable table = readAnswers(answers, "answers", {});
  int noFits = 0;
  const PriorPair fitted = fitConfusionPrior(
      table, "1", "answers", Arithmetic::kExact, ExactChoices{false, false, 0},
      [&](CrowdModel& model) {
        // Counts the calls, one for each model the fit hands over, for the bounds checked at the
        // end.
        ++noFits;
        model.run(0, 1e-6, 1000);
      },
      "--confusion-prior");
  // Far from the 2,1 it starts at, within the spread of 60 sources' draws.
  EXPECT_NEAR(fitted.diagonal / truth.diagonal, 1, 0.25);
  EXPECT_NEAR(fitted.offDiagonal / truth.offDiagonal, 1, 0.25);
  // A single fit would mean the prior was never tried again after moving from its start; the upper
  // limit keeps the number of rounds small.
  EXPECT_GT(noFits, 1);
  EXPECT_LE(noFits, 10);
}

TEST(FitConfusionPrior, RefusesScores) {
  std::istringstream answers("item,source,p_a,p_b\ni1,w1,0.5,0.5\ni1,w2,1,0\n");
  const LabelTable table = readAnswers(answers, "answers", {});
  try {
    // The callback does nothing, as the refusal must not depend on a fitted model. The last
    // argument returns as the prefix of the message.
    fitConfusionPrior(table, "1", "answers", Arithmetic::kExact, ExactChoices(), [](CrowdModel&) {}, "confusion_prior");
    FAIL() << "scores were fitted";
  } catch (const UsageError& error) {
    EXPECT_STREQ(error.what(), "confusion_prior: auto fits the prior to counts of labels, and these answers are scores");
  }
}

// Only a list of exactly one word, in lower case, counts; numbers and longer lists do not.
TEST(AutoPrior, IsTheWordAlone) {
  EXPECT_TRUE(isAutoPrior({"auto"}));
  EXPECT_FALSE(isAutoPrior({"auto", "1"}));
  EXPECT_FALSE(isAutoPrior({"2", "1"}));
  EXPECT_FALSE(isAutoPrior({"Auto"}));
}

}  // namespace
