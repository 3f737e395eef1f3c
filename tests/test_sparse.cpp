#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "model_fixture.h"

namespace {

constexpr std::size_t kSources = 4;
constexpr std::size_t kClasses = 3;
constexpr std::size_t kEpochs = 40;

// Records of random scores, about a third of them all zero (a source that does
// not answer), and the last source answering nothing at all. Held whole, or
// with the zero records left out.
RecordStore records(bool leaveOutZeros) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> score(0.0f, 1.0f);
  RecordStore data(kClasses + 1);
  for (std::size_t i = 0; i < kSources; ++i) {
    data.addSource();
    for (std::size_t e = 0; e < kEpochs; ++e) {
      const bool answers = i + 1 < kSources && score(random) > 0.35f;
      FloatVec row(kClasses + 1, 0.0f);
      for (std::size_t k = 0; k < kClasses && answers; ++k) row[k] = score(random) < 0.2f ? 0.0f : score(random);
      row[kClasses] = static_cast<float>(e % kClasses);
      if (answers || !leaveOutZeros) std::copy(row.begin(), row.end(), data.append(e));
    }
  }
  return data;
}

FloatVec labels() {
  FloatVec known(kEpochs);
  for (std::size_t e = 0; e < kEpochs; ++e) known[e] = static_cast<float>((e * 7) % kClasses);
  return known;
}

template <typename Values>
bool sameBits(const Values& a, const Values& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
}

// A record of zero scores adds nothing to any sum and a zero to each class
// score: leaving it out must not change a bit, NaN included (a weight of
// -inf, from a prior far too small, turns a zero score into NaN).
TEST(SparseRecords, LeavingOutZeroRecordsChangesNoBit) {
  const struct {
    const char* testEpochs;
    const char* unsupervised;
    const char* nu0;
    const char* alp0;
    const char* iterations;
    bool nan;
  } cases[] = {
      {"15", "0", "", "", "5", false},
      {"15", "1", "1", "2 1 1 1 2 1 1 1 2", "5", false},
      {"0", "0", "", "", "3", false},
      {"40", "0", "1", "1e-45", "1", true},
  };
  for (const auto& c : cases) {
    const Parameters params = optionsWith({{"test-epochs", c.testEpochs},
                                           {"unsupervised", c.unsupervised},
                                           {"nu0", c.nu0},
                                           {"alp0", c.alp0},
                                           {"vb-itr", c.iterations}});
    Exposed<CIBCC> whole(params, records(false), labels(), kClasses);
    Exposed<CIBCC> sparse(params, records(true), labels(), kClasses);
    quietly([&] { whole.train(); });
    quietly([&] { sparse.train(); });
    const FloatMat rows = rowsOf(whole.rho_);
    const FloatMat sparseRows = rowsOf(sparse.rho_);
    ASSERT_EQ(rows.size(), sparseRows.size());
    bool anyNaN = false;
    for (std::size_t e = 0; e < rows.size(); ++e) {
      EXPECT_TRUE(sameBits(rows[e], sparseRows[e])) << c.alp0 << " epoch " << e;
      anyNaN = anyNaN || std::isnan(rows[e][0]);
    }
    EXPECT_EQ(anyNaN, c.nan) << c.alp0;
    EXPECT_TRUE(sameBits(whole.kappa_, sparse.kappa_)) << c.alp0;
    for (std::size_t i = 0; i < kSources; ++i) {
      for (std::size_t j = 0; j < kClasses; ++j) {
        EXPECT_TRUE(sameBits(matrixOf(whole.alpha_, i)[j], matrixOf(sparse.alpha_, i)[j])) << c.alp0;
      }
    }
  }
}

}  // namespace
