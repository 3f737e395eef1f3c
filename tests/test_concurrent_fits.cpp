// Fits run at once on several threads, as a caller of the library runs them,
// with a pool of threads of their own or none: each gives the bits it gives
// alone, and none writes to standard error.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ibcc_arrays.h"
#include "include/Parallel.h"
#include "include/labels/CrowdModel.h"
#include "include/labels/LabelModel.h"
#include "include/labels/LabelTable.h"
#include "model_options.h"

namespace {

// Builds two inputs from fixed seeds, a table of crowd answers and an array of model scores, and
// fits both on the main thread for reference. Rounds of threads then repeat the same two fits at
// once, sharing the inputs by reference and each storing its results in a slot of its own. The
// results are compared with the reference once the threads of the round have joined.
constexpr std::size_t kItems = 3000;
constexpr std::size_t kSources = 30;
constexpr std::size_t kClasses = 3;
constexpr int kIterations = 4;

LabelTable crowdTable() {
  std::mt19937 random(11);
  std::ostringstream text;
  text << "item,source,label\n";
  for (std::size_t i = 0; i < kItems; ++i) {
    for (std::size_t n = 0; n < 4; ++n) {
      // The steps 0, 7, 14 and 21 stay below kSources, so an item's four sources are distinct:
      // item 25 gets 25, 2, 9 and 16.
      const std::size_t s = (i + n * 7) % kSources;
      const bool right = random() % 10 < 7;
      // The random draw can hit the item's class too, so about 0.7 + 0.3 / 3 = 0.8 of the answers
      // are right.
      text << "item" << i << ",src" << s << ",c" << (right ? i % kClasses : random() % kClasses) << '\n';
    }
  }
  std::istringstream in(text.str());
  return readAnswers(in, "answers", {});
}

// The posteriors of a fit in each arithmetic, one after the other.
std::vector<double> labelPosteriors(const LabelTable& table) {
  std::vector<double> values;
  for (const Arithmetic arithmetic : {Arithmetic::kExact, Arithmetic::kIbcc}) {
    const std::unique_ptr<CrowdModel> model =
        crowdModel(table, "1", priorMatrix({"2", "1"}, kClasses), "answers", arithmetic, ExactChoices());
    model->start();
    model->run(kIterations, 0, kIterations);
    for (std::size_t i = 0; i < table.noItems(); ++i) {
      for (std::size_t c = 0; c < kClasses; ++c) values.push_back(model->posterior(i, c));
    }
  }
  return values;
}

// `input` points into `scores`: moving an Ensemble keeps that buffer, but a copy's `input` would
// still point into the original's.
struct Ensemble {
  std::vector<double> scores;
  ArrayInput input;
};

Ensemble ensemble() {
  constexpr std::size_t kEpochs = 500;
  constexpr std::size_t kModels = 4;
  Ensemble made;
  std::mt19937 random(5);
  std::uniform_real_distribution<double> noise(0.0, 1.0);
  made.scores.resize(kModels * kEpochs * kClasses);
  for (std::size_t s = 0; s < kModels; ++s) {
    for (std::size_t e = 0; e < kEpochs; ++e) {
      for (std::size_t k = 0; k < kClasses; ++k) {
        // Ordered by model, then epoch, then class: model 1, epoch 2, class 0 is at (500 + 2) * 3
        // = 1506. The added 1 lifts the labelled class above the noise of the others.
        made.scores[(s * kEpochs + e) * kClasses + k] = noise(random) + (k == e % kClasses ? 1.0 : 0.0);
      }
    }
  }
  made.input.noSources = kModels;
  made.input.noEpochs = kEpochs;
  made.input.noOutputs = kClasses;
  made.input.scores = made.scores.data();
  for (std::size_t e = 0; e < kEpochs; ++e) made.input.labels.push_back(static_cast<float>(e % kClasses));
  return made;
}

std::vector<double> combined(const Ensemble& made) {
  const Parameters params = optionsWith({{"input", "arrays"}, {"test-epochs", "400"}, {"vb-itr", "3"}});
  return combineArrays(made.input, false, params);
}

TEST(ConcurrentFits, GiveTheirOwnBitsAndWriteNothing) {
  const LabelTable table = crowdTable();
  const Ensemble made = ensemble();
  const std::vector<double> aloneLabels = labelPosteriors(table);
  const std::vector<double> aloneCombined = combined(made);

  constexpr std::size_t kThreads = 4;
  constexpr int kRounds = 3;
  testing::internal::CaptureStderr();
  for (int round = 0; round < kRounds; ++round) {
    // Sized before any thread starts, so that each writes its own element without a lock and
    // nothing reallocates.
    std::vector<std::vector<double>> labels(kThreads);
    std::vector<std::vector<double>> combinations(kThreads);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
      // `t` is copied because the loop changes it while threads run; what is taken by reference
      // outlives them through the join below.
      threads.emplace_back([&, t] {
        std::optional<parallel::ThreadPool> pool;
        // Threads 0 and 2 hold a pool through both fits, while 1 and 3 have none.
        if (t % 2 == 0) pool.emplace();
        labels[t] = labelPosteriors(table);
        combinations[t] = combined(made);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < kThreads; ++t) {
      // Vectors of doubles compare exactly, with no tolerance.
      EXPECT_EQ(labels[t], aloneLabels) << "round " << round << ", thread " << t;
      EXPECT_EQ(combinations[t], aloneCombined) << "round " << round << ", thread " << t;
    }
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
