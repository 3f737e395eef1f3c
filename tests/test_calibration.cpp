// The pooled confusion prior and the temperature of calibration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "include/Parallel.h"
#include "include/labels/Calibration.h"
#include "include/labels/ExactModel.h"
#include "include/labels/ExactSteps.h"
#include "include/labels/LabelTable.h"
#include "tests/crowd_fixture.h"

namespace {

// Totals of K = 2 by [source][label][true class].
ExactTotals totalsOf(const std::vector<double>& cells) {
  ExactTotals totals;
  totals.classes.assign(2, 1.0);
  totals.confusion.assign(cells.begin(), cells.end());
  return totals;
}

TEST(PooledConfusion, EverySourceCountsOnceBesideOneThatAnswersAlike) {
  // Source 0 gave 1000 answers, all "0" for true class 0, none for class 1;
  // source 1 gave one "1" for class 0, and 1 "0" and 3 "1" for class 1.
  const ExactTotals totals = totalsOf({1000, 0, 0, 0, 0, 1, 1, 3});
  const std::vector<double> pooled = pooledConfusion(totals, 2, 3.0);
  // Class 0: rows (1, 0) and (0, 1), with (1/2, 1/2): (1.5, 1.5), 3 in all.
  EXPECT_DOUBLE_EQ(pooled[0 * 2 + 0], 1.5);
  EXPECT_DOUBLE_EQ(pooled[1 * 2 + 0], 1.5);
  // Class 1: source 0 has no count there and is left out: (1/4, 3/4) with
  // (1/2, 1/2) is (0.75, 1.25), scaled to 3.
  EXPECT_DOUBLE_EQ(pooled[0 * 2 + 1], 3 * 0.75 / 2);
  EXPECT_DOUBLE_EQ(pooled[1 * 2 + 1], 3 * 1.25 / 2);
}

TEST(PooledConfusion, ARowOfLessThanOneAnswerWeighsWhatItHolds) {
  // Source 0's row of class 1 holds 1e-9 of an answer, all of label 1;
  // source 1's a quarter, all of label 0. Beside the source that answers
  // alike (1/2, 1/2) the weighed mean is (1/2 + 1/4, 1/2 + 1e-9) over its total.
  const ExactTotals totals = totalsOf({5, 0, 0, 1e-9, 5, 0.25, 0, 0});
  const std::vector<double> pooled = pooledConfusion(totals, 2, 3.0);
  const double total = 0.75 + 0.5 + 1e-9;
  EXPECT_DOUBLE_EQ(pooled[0 * 2 + 1], 3 * 0.75 / total);
  EXPECT_DOUBLE_EQ(pooled[1 * 2 + 1], 3 * (0.5 + 1e-9) / total);
}

TEST(PooledConfusion, SameBitsOnAnyNumberOfThreads) {
  // Past one block of sources, so that the blocks' sums meet.
  std::mt19937 random(9);
  std::uniform_real_distribution<double> count(0, 50);
  std::vector<double> cells(5000 * 4);
  for (double& cell : cells) cell = count(random);
  const ExactTotals totals = totalsOf(cells);
  std::vector<double> alone;
  {
    const parallel::ThreadCount threads(1);
    alone = pooledConfusion(totals, 2, 3.0);
  }
  for (const unsigned noThreads : {2u, 3u}) {
    const parallel::ThreadCount threads(noThreads);
    const std::vector<double> pooled = pooledConfusion(totals, 2, 3.0);
    EXPECT_EQ(std::memcmp(pooled.data(), alone.data(), alone.size() * sizeof(double)), 0) << noThreads;
  }
}

TEST(Temper, KeepsTheLabelAndSharpensOrFlattens) {
  const struct {
    double beta;
    bool sharper;
  } cases[] = {{2.0, true}, {0.5, false}, {1.0 / 64, false}};
  for (const auto& c : cases) {
    double row[3] = {0.2, 0.7, 0.1};
    temperRow(row, 3, c.beta);
    EXPECT_EQ(std::max_element(row, row + 3) - row, 1) << c.beta;
    EXPECT_NEAR(row[0] + row[1] + row[2], 1.0, 1e-15);
    EXPECT_EQ(row[1] > 0.7, c.sharper) << c.beta;
    // p^beta, normalised: the ratios of the classes are powers of the old.
    EXPECT_NEAR(row[0] / row[1], std::pow(0.2 / 0.7, c.beta), 1e-12);
  }
}

TEST(FittedBeta, MovesTheConfidenceTowardsTheAccuracy) {
  // Rows of confidence 0.9 of which a share `right` are right.
  const struct {
    std::size_t noRows;
    double right;
  } cases[] = {{10, 0.6}, {10, 0.7}, {1000, 0.6}, {1000, 0.7}, {1000, 0.95}};
  for (const auto& c : cases) {
    std::vector<double> rows;
    std::vector<std::size_t> known;
    for (std::size_t r = 0; r < c.noRows; ++r) {
      rows.insert(rows.end(), {0.9, 0.1});
      known.push_back(r < c.right * static_cast<double>(c.noRows) ? 0 : 1);
    }
    double row[2] = {0.9, 0.1};
    temperRow(row, 2, fittedBeta(rows, known, 2));
    // For two classes the likeliest confidence is the accuracy itself: many
    // rows get there, few only part of the way from the model's own.
    if (c.noRows == 1000) {
      EXPECT_NEAR(row[0], c.right, 0.005) << c.right;
    } else {
      EXPECT_LT(row[0], 0.9) << c.right;
      EXPECT_GT(row[0], c.right + 0.01) << c.right;
    }
  }
}

// The judged rows of every item of a generated crowd of three classes,
// fitted without known classes, and each item's true class.
class JudgedCrowd : public testing::Test {
 protected:
  static constexpr std::size_t kClasses = 3;

  static void SetUpTestSuite() {
    const crowd::Shape shape{3000, 40, 4};
    std::mt19937 random(21);
    std::istringstream in(crowd::answersText(shape, false, random));
    const LabelTable table = readAnswers(in, "answers", {});
    ExactModel model(table, "1", "", ExactChoices{true, true, kPooledStrength});
    model.start();
    model.run(0, 1e-6, 200);
    std::vector<std::size_t> items(table.noItems());
    std::iota(items.begin(), items.end(), 0);
    rows_ = judgedPosteriors(model, items, kClasses);
    truth_.clear();
    for (std::size_t i = 0; i < table.noItems(); ++i) {
      const std::string name = "c" + std::to_string(std::stoul(std::string(table.items[i].substr(4))) % 3);
      truth_.push_back(static_cast<std::size_t>(
          std::find(table.classes.begin(), table.classes.end(), name) - table.classes.begin()));
    }
  }

  // The temperature fitted on `items` whose classes are `known`.
  static double temperatureOn(const std::vector<std::size_t>& items, const std::vector<std::size_t>& known) {
    std::vector<double> rows;
    for (const std::size_t i : items) rows.insert(rows.end(), &rows_[i * kClasses], &rows_[(i + 1) * kClasses]);
    return 1 / fittedBeta(rows, known, kClasses);
  }

  static std::vector<double> rows_;
  static std::vector<std::size_t> truth_;
};

std::vector<double> JudgedCrowd::rows_;
std::vector<std::size_t> JudgedCrowd::truth_;

TEST_F(JudgedCrowd, OneItemAloneKeepsTheTemperatureWithinAFactorTwo) {
  // Every item, with each class as its known one: the right, and the wrong
  // ones, among them the model's confident mistakes.
  double least = INFINITY, most = 0;
  for (std::size_t i = 0; i < truth_.size(); i += 7) {
    for (std::size_t c = 0; c < kClasses; ++c) {
      const double temperature = temperatureOn({i}, {c});
      least = std::min(least, temperature);
      most = std::max(most, temperature);
    }
  }
  EXPECT_GE(least, 0.5);
  EXPECT_LE(most, 2.0);
}

TEST(FittedBeta, OneCertainItemKeepsTheTemperatureWithinAFactorTwo) {
  // Rows far past what a crowd gives, the known class right or wrong, of 2
  // to 400 classes.
  for (const std::size_t noClasses : {2u, 3u, 20u, 400u}) {
    for (const double least : {1e-3, 1e-12, 1e-300, 0.0}) {
      std::vector<double> row(noClasses, least);
      row[0] = 1 - least * static_cast<double>(noClasses - 1);
      for (const std::size_t known : {std::size_t{0}, noClasses - 1}) {
        const double temperature = 1 / fittedBeta(row, {known}, noClasses);
        EXPECT_GE(temperature, 0.5) << noClasses << ' ' << least << ' ' << known;
        EXPECT_LE(temperature, 2.0) << noClasses << ' ' << least << ' ' << known;
      }
    }
  }
}

TEST_F(JudgedCrowd, DrawsOfAFewDozenItemsAgree) {
  std::mt19937 random(4);
  std::vector<std::size_t> order(truth_.size());
  std::iota(order.begin(), order.end(), 0);
  double least = INFINITY, most = 0;
  for (int draw = 0; draw < 20; ++draw) {
    std::shuffle(order.begin(), order.end(), random);
    const std::vector<std::size_t> items(order.begin(), order.begin() + 35);
    std::vector<std::size_t> known;
    for (const std::size_t i : items) known.push_back(truth_[i]);
    const double temperature = temperatureOn(items, known);
    least = std::min(least, temperature);
    most = std::max(most, temperature);
  }
  EXPECT_LE(most, 4 * least) << least << ' ' << most;
}

TEST(FittedBeta, EndsAtTheBoundItselfWhereTheItemsPushPastIt) {
  // A thousand rows barely leaning and always right: no temperature is too
  // cold for them; a thousand leaning 0.9 and always wrong: none too hot.
  const struct {
    double leaning;
    std::size_t known;
    double beta;
  } cases[] = {{0.51, 0, kMostBeta}, {0.9, 1, kLeastBeta}};
  for (const auto& c : cases) {
    std::vector<double> rows;
    for (int r = 0; r < 1000; ++r) rows.insert(rows.end(), {c.leaning, 1 - c.leaning});
    EXPECT_EQ(fittedBeta(rows, std::vector<std::size_t>(1000, c.known), 2), c.beta) << c.leaning;
  }
}

TEST(CalibrationWarnings, FewItemsAndEachBound) {
  const struct {
    std::size_t noKnown;
    double beta;
    std::vector<std::string> lines;
  } cases[] = {
      {kFewestGold, 1.5, {}},
      {kFewestGold - 1, 1.5,
       {"--x: the temperature is fitted on 29 items of known class, fewer than 30, and is held nearer 1 than they "
        "alone would put it"}},
      {1, 0.9,
       {"--x: the temperature is fitted on 1 item of known class, fewer than 30, and is held nearer 1 than they "
        "alone would put it"}},
      {500, kLeastBeta,
       {"--x: the temperature ended at its bound, 64: the items of known class would take it further"}},
      {500, kMostBeta,
       {"--x: the temperature ended at its bound, 1/64: the items of known class would take it further"}},
      {500, kMostBeta * 0.999, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(calibrationWarnings(c.noKnown, c.beta, "--x"), c.lines) << c.noKnown;
}

}  // namespace
