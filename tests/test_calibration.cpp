// The pooled confusion prior and the temperature of calibration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "include/Parallel.h"
#include "include/labels/Calibration.h"
#include "include/labels/ExactSteps.h"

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
  // Rows of confidence 0.9 of which `right` are right, of 10.
  for (const int right : {6, 7, 9, 10}) {
    std::vector<double> rows;
    std::vector<std::size_t> known;
    for (int r = 0; r < 10; ++r) {
      rows.insert(rows.end(), {0.9, 0.1});
      known.push_back(r < right ? 0 : 1);
    }
    const double beta = fittedBeta(rows, known, 2);
    if (right == 10) {
      EXPECT_EQ(beta, kMostBeta);  // nothing is wrong: no temperature is too sharp
      continue;
    }
    double row[2] = {0.9, 0.1};
    temperRow(row, 2, beta);
    // For two classes the likeliest confidence is the accuracy itself.
    EXPECT_NEAR(row[0], right / 10.0, 1e-9) << right;
  }
}

}  // namespace
