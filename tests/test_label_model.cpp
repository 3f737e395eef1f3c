// The model over long-form answers against CIBCC over the same answers as
// records, each source's in ascending epoch order (a hard label as a one-hot
// row): the same bits after every iteration. ctest runs these with 1, 2 and 3
// threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "include/PlainRecord.h"
#include "include/labels/LabelModel.h"
#include "include/labels/LabelTable.h"
#include "tests/crowd_fixture.h"
#include "tests/model_fixture.h"

namespace {

// The prior and the loops over alpha_ in the test are written for three classes; these sizes can
// change without touching them.
constexpr std::size_t kItems = 6000;
constexpr std::size_t kSources = 40;
constexpr std::size_t kAnswersPerItem = 5;
constexpr int kIterations = 6;

struct Fixture {
  const char* name;
  bool soft;
  std::size_t noGold;
};

constexpr crowd::Shape kShape{kItems, kSources, kAnswersPerItem};

// The answers as CIBCC's records, epochs numbered as the model numbers them.
RecordStore recordsOf(const LabelTable& table, const std::vector<std::size_t>& epochOf) {
  const std::size_t noClasses = table.classes.size();
  // Pairs of epoch and answer index, so that a plain sort puts a source's answers in epoch order.
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> bySource(table.sources.size());
  for (std::size_t i = 0; i < table.noAnsweredItems; ++i) {
    for (std::size_t a = table.answersBegin(i); a < table.answersEnd(i); ++a) {
      bySource[table.answerSources[a]].emplace_back(epochOf[i], a);
    }
  }
  // One column more than the classes: the scores come first, and the last column, the discrete
  // output of the plain format, is not filled in here.
  RecordStore records(noClasses + 1);
  for (std::size_t s = 0; s < bySource.size(); ++s) {
    // Table order is not epoch order once there is gold: if item 0 has none and item 1 has, they
    // are collected as epochs 1, 0.
    std::sort(bySource[s].begin(), bySource[s].end());
    records.addSource();
    for (const auto& [epoch, a] : bySource[s]) {
      // A row that holdsScore turns down gives no record, so the source is absent at that epoch.
      if (table.soft && !holdsScore(table.scores[a], noClasses)) continue;
      float* row = records.append(epoch);
      if (table.soft) {
        std::copy_n(table.scores[a], noClasses, row);
      } else {
        // Only one column is set: the row is one-hot only if append hands it out zeroed.
        row[table.labels[a]] = 1.0f;
      }
    }
  }
  return records;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in Fixture's namespace;
// without it the struct's raw bytes would be printed.
void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.name; }

class LabelModelBits : public testing::TestWithParam<Fixture> {};

TEST_P(LabelModelBits, EqualCibccOverTheSameRecords) {
  const Fixture fixture = GetParam();
  // The gold text draws from the same generator after the answers, so the order of the two calls
  // decides the data.
  std::mt19937 random(7);
  std::istringstream answers(crowd::answersText(kShape, fixture.soft, random));
  LabelTable table = readAnswers(answers, "answers", {});
  if (fixture.noGold > 0) {
    std::istringstream gold(crowd::goldText(kShape, fixture.noGold, table.classes, random));
    readGold(gold, "gold", "answers", table);
  }
  const std::string prior = "2 1 1 1 2 1 1 1 2";
  Exposed<LabelModel> model(table, "1", prior, "answers");

  // Gold items first, then the others, each in table order.
  std::vector<std::size_t> epochOf(table.items.size());
  FloatVec labels(table.items.size(), 0.0f);
  // Gold of -1, 0, 1 for three items gives them the epochs 2, 0, 1 and makes labels 0, 1, 0; the
  // last entry is a filler for an epoch without gold.
  std::size_t next = 0;
  for (const bool gold : {true, false}) {
    for (std::size_t i = 0; i < epochOf.size(); ++i) {
      if ((table.gold[i] >= 0) != gold) continue;
      if (gold) labels[next] = static_cast<float>(table.gold[i]);
      epochOf[i] = next++;
    }
  }
  // The reference counts its test epochs from the end, which is why gold items were numbered
  // first. 6000 items with 300 gold ones leave 5700 test epochs.
  Exposed<CIBCC> reference(optionsWith({{"input", "answers"},
                                        {"test-epochs", std::to_string(table.items.size() - table.noGold)},
                                        {"unsupervised", table.noGold == 0 ? "true" : "false"},
                                        {"nu0", "1"},
                                        {"alp0", prior}}),
                           recordsOf(table, epochOf), labels, table.classes.size());
  quietly([&] {
    model.start();
    reference.initialize();
  });
  for (int iteration = 0; iteration < kIterations; ++iteration) {
    quietly([&] {
      model.step(false);
      reference.iterate(iteration);
    });
    // Compared exactly and after each iteration, so a failure names the first iteration at which
    // the two models part.
    ASSERT_EQ(rowsOf(model.rho_), rowsOf(reference.rho_)) << "iteration " << iteration;
    for (std::size_t s = 0; s < kSources; ++s) {
      for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t k = 0; k < 3; ++k) {
          ASSERT_EQ(model.alpha_[s][c][k], reference.alpha_[s][c][k]) << s << ' ' << c << ' ' << k;
        }
      }
    }
  }
  // Not a run where nothing moves: the posteriors differ between items.
  EXPECT_FALSE(model.itemsAlike());
}

INSTANTIATE_TEST_SUITE_P(Answers, LabelModelBits,
                         testing::Values(Fixture{"hard", false, 0}, Fixture{"hardGold", false, 300},
                                         Fixture{"soft", true, 0}, Fixture{"softGold", true, 300}),
                         [](const testing::TestParamInfo<Fixture>& info) { return info.param.name; });

}  // namespace
