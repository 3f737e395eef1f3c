// The crowd model with exact counts: the bounds it refuses input beyond,
// counts that keep growing where float logarithms stall, and the same bits
// for any split of the items, over threads or over shards whose counts are
// added in any order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "include/Parallel.h"
#include "include/labels/CountReach.h"
#include "include/labels/ExactModel.h"
#include "include/labels/FixedPoint.h"
#include "include/labels/InputError.h"
#include "include/labels/LabelModel.h"
#include "include/labels/LabelTable.h"
#include "tests/crowd_fixture.h"

namespace {

constexpr crowd::Shape kShape{900, 24, 4};
constexpr std::size_t kClasses = 3;
constexpr int kIterations = 5;
const std::string kPrior = "2 1 1 1 2 1 1 1 2";
// The fit before the pooled prior, the vote start and the acceleration:
// what the shards' seam reproduces.
const ExactChoices kPlainFit{false, false, 0};
const ExactChoices kDefaultFit{true, true, kPooledStrength};

LabelTable tableOf(const std::string& answers, const std::string& gold = "") {
  std::istringstream in(answers);
  LabelTable table = readAnswers(in, "answers", {});
  if (!gold.empty()) {
    std::istringstream goldIn(gold);
    readGold(goldIn, "gold", "answers", table);
  }
  return table;
}

TEST(CountBound, RefusesOnlyWhatCouldPassTwoTo64) {
  using fixedpoint::Wide;
  const Wide most = std::numeric_limits<std::uint64_t>::max();
  const struct {
    Wide reach;
    bool refused;
  } cases[] = {
      {fixedpoint::wholeTermsReach(fixedpoint::kMostTerms), false},
      {fixedpoint::wholeTermsReach(fixedpoint::kMostTerms + 1), true},
      {most, false},
      {most + 1, true},
      {0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!fixedpoint::countBoundFault("the counts", c.reach).empty(), c.refused)
        << static_cast<double>(c.reach);
  }
  EXPECT_EQ(fixedpoint::countBoundFault("the counts of source \"w\"'s 4294967296 answers",
                                        fixedpoint::wholeTermsReach(fixedpoint::kMostTerms + 1)),
            "the counts of source \"w\"'s 4294967296 answers could reach 4.29e+09 whole answers, more than the "
            "4294967295 that an exact count holds (64 bits, 32 of them after the point); use the ibcc "
            "arithmetic, which has no such bound");
}

// Scores are weighed into counts as they are: a source's scores of a label
// must add up to less than 2^32 (4294967296) whole answers, and a single
// score past that is said to be one.
TEST(CountBound, WeighsEachSourcesScoresOfEachLabel) {
  const std::string sum = "the scores of label \"a\" from source \"w\" could reach ";
  const std::string single = "a single score of label \"a\" from source \"w\" is 4294967296 or more, more than ";
  const struct {
    const char* rows;
    std::string refusal;  // how it starts, or empty
  } cases[] = {
      {"i1,w,2e9,0\ni2,w,2e9,1\n", ""},
      {"i1,w,2e9,0\ni2,w,2e9,0\ni3,w,2e9,0\n", sum + "6e+09 whole answers"},
      {"i1,w,2e9,0\ni2,v,2e9,0\ni3,u,2e9,0\n", ""},  // each source's own
      {"i1,w,2e9,2e9\ni2,w,0,2e9\n", ""},            // each label's own
      {"i1,w,1e30,0\n", single},
      {"i1,w,1e30,0\ni2,w,1e30,0\ni3,w,2e9,0\n", single},
  };
  for (const auto& c : cases) {
    const LabelTable table = tableOf(std::string("item,source,p_a,p_b\n") + c.rows);
    const std::string fault = exactBoundFault(table);
    EXPECT_EQ(fault.empty(), c.refusal.empty()) << c.rows;
    if (c.refusal.empty()) continue;
    EXPECT_EQ(fault.rfind(c.refusal, 0), 0u) << fault;
    EXPECT_THROW(ExactModel(table, "1", "2 1 1 2", kPlainFit), CountBoundError);
  }
}

// The reach of parts adds up to that of the whole, each part's sources
// placed among the whole's: two parts that fit alone do not together.
TEST(CountBound, PartsAddUpToTheWhole) {
  const float nearHalf[] = {2.5e9f, 0};
  CountReach first(1, 2);
  first.addScores(0, nearHalf);
  CountReach second(2, 2);
  second.addScores(1, nearHalf);
  const auto name = [](std::size_t source) { return namedSource("w" + std::to_string(source)); };
  EXPECT_EQ(first.fault(2, {"a", "b"}, name), "");
  EXPECT_EQ(second.fault(2, {"a", "b"}, name), "");
  CountReach whole(3, 2);
  whole.add(first, {2});
  whole.add(second, {0, 2});
  EXPECT_EQ(whole.fault(2, {"a", "b"}, name).rfind("the scores of label \"a\" from source \"w2\" could reach 5e+09", 0),
            0u);
  // Kept in halves, as parts travel.
  CountReach copy(3, 2);
  for (std::size_t cell = 0; cell < copy.noCells(); ++cell) {
    copy.setCell(cell, whole.lowHalves()[cell], whole.highHalves()[cell]);
  }
  EXPECT_EQ(copy.fault(2, {"a", "b"}, name), whole.fault(2, {"a", "b"}, name));
}

// 2^25 posteriors of 1 and 2^25 of 0.3 through the engine's own count pass:
// float logarithms stop growing near 2^21 of them, exact counts do not.
TEST(ExactCounts, GrowPastWhereFloatLogsStall) {
  constexpr std::size_t kItems = 4096;
  constexpr std::size_t kPasses = (std::size_t{1} << 25) / (kItems / 2);
  std::string answers = "item,source,label\n";
  std::string gold = "item,class\n";
  for (std::size_t i = 0; i < kItems; ++i) {
    answers += "i" + std::to_string(i) + ",w," + (i % 2 == 0 ? "a" : "b") + '\n';
    if (i % 2 == 0) gold += "i" + std::to_string(i) + ",a\n";
  }
  const LabelTable table = tableOf(answers, gold);
  std::vector<double> posteriors(kItems * 2);
  for (std::size_t i = 0; i < kItems; ++i) {
    posteriors[2 * i] = i % 2 == 0 ? 1.0 : 0.3;
    posteriors[2 * i + 1] = i % 2 == 0 ? 0.0 : 0.7;
  }
  ExactCounts counts(1, 2);
  for (std::size_t pass = 0; pass < kPasses; ++pass) {
    exactEStep(table, 0, kItems, nullptr, posteriors.data(), counts, false);
  }
  const std::uint64_t n = std::uint64_t{1} << 25;
  const std::uint64_t one = std::uint64_t{1} << 32;
  EXPECT_EQ(counts.classes[0], n * one + n * fixedpoint::quantise(0.3));
  EXPECT_EQ(counts.classes[1], n * fixedpoint::quantise(0.7));
  // [source][label][true class]: the gold items answered a, the others b.
  EXPECT_EQ(counts.confusion[0 * 2 + 0], n * one);
  EXPECT_EQ(counts.confusion[1 * 2 + 0], n * fixedpoint::quantise(0.3));
  // Within n * 2^-33 of the sum of the terms.
  const double count = static_cast<double>(counts.confusion[1 * 2 + 0]) * fixedpoint::kUnit;
  EXPECT_LE(std::fabs(count - 0.3 * static_cast<double>(n)), static_cast<double>(n) * fixedpoint::kUnit / 2);
}

struct Fixture {
  const char* name;
  bool soft;
  std::size_t noGold;
  bool warm;  // starts from earlier posteriors and adds earlier matrices to the priors
  bool defaults = false;  // the pooled prior, the vote start and the acceleration, else the plain fit
};


void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.name; }

LabelTable fixtureTable(const Fixture& fixture, const crowd::Shape& shape = kShape) {
  std::mt19937 random(3);
  const std::string answers = crowd::answersText(shape, fixture.soft, random);
  LabelTable table = tableOf(answers);
  if (fixture.noGold == 0) return table;
  return tableOf(answers, crowd::goldText(shape, fixture.noGold, table.classes, random));
}

// Everything a fit gives, as bits.
struct Bits {
  std::vector<double> values;
  bool operator==(const Bits& other) const {
    return values.size() == other.values.size() &&
           std::memcmp(values.data(), other.values.data(), values.size() * sizeof(double)) == 0;
  }
};

Bits bitsOf(const CrowdModel& model, const LabelTable& table) {
  Bits bits;
  for (std::size_t i = 0; i < table.noItems(); ++i) {
    for (std::size_t c = 0; c < kClasses; ++c) bits.values.push_back(model.posterior(i, c));
  }
  for (std::size_t s = 0; s < table.noSources(); ++s) {
    for (std::size_t c = 0; c < kClasses; ++c) {
      for (std::size_t l = 0; l < kClasses; ++l) bits.values.push_back(model.confusionCount(s, c, l));
    }
  }
  for (const double p : model.classProportions()) bits.values.push_back(p);
  return bits;
}

Bits threadedFit(const LabelTable& table, const Fixture& fixture, unsigned noThreads) {
  const parallel::ThreadCount threads(noThreads);
  ExactModel model(table, "1", fixture.defaults ? "" : kPrior, fixture.defaults ? kDefaultFit : kPlainFit);
  model.start();
  if (fixture.warm) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> uniform(0.05, 1.0);
    std::vector<double> matrices(table.noSources() * kClasses * kClasses);
    for (double& p : matrices) p = uniform(random);
    std::vector<double> probabilities(table.noItems() * kClasses);
    for (double& p : probabilities) p = uniform(random);
    model.addConfusionPriors(matrices, 2.5);
    model.startFrom(probabilities);
  }
  model.run(kIterations, 0, kIterations);
  return bitsOf(model, table);
}

class ExactOrder : public testing::TestWithParam<Fixture> {};
// The shards' priors are the model's own: the warm start is the threads' alone.
class ExactShards : public testing::TestWithParam<Fixture> {};

TEST_P(ExactOrder, SameBitsOnAnyNumberOfThreads) {
  const LabelTable table = fixtureTable(GetParam(), crowd::kSplitShape);
  const Bits alone = threadedFit(table, GetParam(), 1);
  for (const unsigned noThreads : {2u, 3u, 7u}) {
    EXPECT_TRUE(threadedFit(table, GetParam(), noThreads) == alone) << noThreads << " threads";
  }
}

// The fit as a caller spreading the items over shards would run it: each
// shard's E-step on its own counts, the counts added in a shuffled order,
// one M-step over the sum.
TEST_P(ExactShards, SameBitsForAnySplitIntoShards) {
  const Fixture fixture = GetParam();
  const LabelTable table = fixtureTable(fixture);
  const Bits alone = threadedFit(table, fixture, 1);
  const std::size_t noItems = table.noItems();
  const std::size_t noSources = table.noSources();
  ExactPriors priors;
  priors.classes.assign(kClasses, 1.0);
  for (std::size_t l = 0; l < kClasses; ++l) {
    for (std::size_t c = 0; c < kClasses; ++c) priors.confusion.push_back(l == c ? 2.0 : 1.0);
  }
  std::mt19937 random(17);
  for (const std::size_t noShards : {1u, 4u, 7u}) {
    // Cuts at random items: shards of uneven size.
    std::vector<std::size_t> starts{0, noItems};
    while (starts.size() < noShards + 1) starts.push_back(1 + random() % (noItems - 1));
    std::sort(starts.begin(), starts.end());
    std::vector<double> posteriors(noItems * kClasses, 1.0 / kClasses);
    for (std::size_t i = 0; i < noItems; ++i) {
      if (table.gold[i] < 0) continue;
      std::fill_n(&posteriors[i * kClasses], kClasses, 0.0);
      posteriors[i * kClasses + static_cast<std::size_t>(table.gold[i])] = 1.0;
    }
    ExactParameters parameters;
    std::vector<ExactCounts> summed(1);
    auto allShards = [&](const ExactParameters* given) {
      std::vector<ExactCounts> parts(noShards, ExactCounts(noSources, kClasses));
      for (std::size_t shard = 0; shard < noShards; ++shard) {
        exactEStep(table, starts[shard], starts[shard + 1], given, &posteriors[starts[shard] * kClasses],
                   parts[shard], false);
      }
      std::vector<std::size_t> order(noShards);
      std::iota(order.begin(), order.end(), 0);
      std::shuffle(order.begin(), order.end(), random);
      summed[0] = ExactCounts(noSources, kClasses);
      for (const std::size_t shard : order) summed[0].add(parts[shard]);
    };
    allShards(nullptr);
    for (int iteration = 0; iteration < kIterations; ++iteration) {
      exactMStep(priors, summed, true, parameters);
      allShards(&parameters);
    }
    Bits bits{posteriors};
    for (std::size_t s = 0; s < noSources; ++s) {
      for (std::size_t c = 0; c < kClasses; ++c) {
        for (std::size_t l = 0; l < kClasses; ++l) {
          bits.values.push_back(parameters.confusionCounts[(s * kClasses + l) * kClasses + c]);
        }
      }
    }
    const double total = std::accumulate(parameters.classCounts.begin(), parameters.classCounts.end(), 0.0);
    for (const double count : parameters.classCounts) bits.values.push_back(count / total);
    EXPECT_TRUE(bits == alone) << noShards << " shards";
  }
}

const Fixture kCold[] = {{"hard", false, 0, false},
                         {"hardGold", false, 120, false},
                         {"soft", true, 0, false},
                         {"softGold", true, 120, false}};
std::string nameOf(const testing::TestParamInfo<Fixture>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Answers, ExactOrder,
                         testing::Values(kCold[0], kCold[1], kCold[2], kCold[3], Fixture{"warm", false, 0, true},
                                         Fixture{"hardDefaults", false, 0, false, true},
                                         Fixture{"softGoldDefaults", true, 120, false, true},
                                         Fixture{"warmDefaults", false, 0, true, true}),
                         nameOf);
INSTANTIATE_TEST_SUITE_P(Answers, ExactShards, testing::ValuesIn(kCold), nameOf);

// Where the crowd is alike for every class, exact counts keep it so to the
// bit, as the other arithmetic does: the warning of classes alike holds.
TEST(ExactModel, ClassesAlikeStayAlike) {
  std::mt19937 random(1);
  const LabelTable table = tableOf(crowd::answersText(kShape, false, random));
  ExactModel model(table, "1", "1 1 1 1 1 1 1 1 1", kPlainFit);
  model.start();
  EXPECT_TRUE(model.classesAlike());
  model.run(3, 0, 3);
  EXPECT_TRUE(model.itemsAlike());
  EXPECT_EQ(model.posterior(0, 0), model.posterior(0, 2));
}

}  // namespace
