/*
 * Checks the steps of CIBCC and SIBCC one by one on inputs small enough to work out by hand.
 * loadModel turns text lines into a model, initialize sets the priors and the first rho_, and the
 * tests then call single steps or put values into the fields in between. The class side runs
 * lblCnts, updateNu, expctKappa and the confusion side baseCnts, updateAlpha, expctPi; expctRho
 * joins kappa_ and pi_ into new posteriors. Priors, counts and posteriors are held as logarithms,
 * so they go through count() before they are compared with plain numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "include/Stop.h"
#include "include/distributions/Dist.h"
#include "model_fixture.h"

namespace {

// The logarithm of zero: a class that is ruled out, or a cell without counts.
const float kNegInf = -std::numeric_limits<float>::infinity();

// One source, two classes; training epochs labelled 0, 0, 1 and one test epoch.
const char* const kThreeTrainOneTest =
    "0\t0\t0.9\t0.1\t0\t0\n"
    "0\t1\t0.8\t0.2\t0\t0\n"
    "0\t2\t0.3\t0.7\t1\t1\n"
    "0\t3\t0.6\t0.4\t0\t1\n";

// A line holds source, epoch, two scores, discrete output and true class. The 7s in source 1 would
// raise the number of classes if they were read as labels.
TEST(ModelLoading, CountsAndRecords) {
  auto model = loadModel<CIBCC>(
      "0\t0\t0.5\t0.5\t0\t0\n0\t1\t0.5\t0.5\t1\t1\n0\t2\t0.5\t0.5\t1\t1\n0\t3\t0.9\t0.1\t0\t1\n"
      "1\t0\t1\t0\t0\t7\n1\t1\t1\t0\t0\t7\n1\t2\t1\t0\t0\t7\n1\t3\t1\t0\t0\t7\n"
      "2\t0\t1\t0\t0\t0\n2\t1\t1\t0\t0\t0\n2\t2\t1\t0\t0\t0\n2\t3\t1\t0\t0\t0\n");
  EXPECT_EQ(model.noSources_, 3);
  EXPECT_EQ(model.noOutputs_, 2);
  EXPECT_EQ(model.noClasses_, 2);
  EXPECT_EQ(model.noTrainEpochs_, 3);
  EXPECT_EQ(model.noTestEpochs_, 1);
  EXPECT_FALSE(model.unsupervised_);
  // A record keeps the two scores and then the discrete output; the true class goes to labels_
  // alone.
  EXPECT_EQ(FloatVec(model.data_[0][3], model.data_[0][3] + 3), (FloatVec{0.9f, 0.1f, 0.0f}));
  // Only source 0 carries the true classes.
  EXPECT_EQ(model.labels_, (FloatVec{0, 1, 1, 1}));
  EXPECT_EQ(model.trainLabels_, (FloatVec{0, 1, 1}));
  // Nothing of the priors or posteriors exists before training.
  EXPECT_TRUE(model.rho_.empty() && model.nu0_.empty() && model.alpha0_.empty() && model.pi_.empty());
}

// Covers carriage returns, runs of tabs and spaces, leading and trailing blanks, and a last line
// without a newline.
TEST(ModelLoading, LineFormsReadAlike) {
  const std::string plain = "0\t0\t0.25\t0.75\t1\t1\n0\t1\t0.5\t0.5\t0\t0\n";
  const std::string variants[] = {
      "0\t0\t0.25\t0.75\t1\t1\r\n0\t1\t0.5\t0.5\t0\t0\r\n",
      "\t 0\t\t0\t0.25\t\t\t0.75\t1\t1 \n0\t1\t0.5\t0.5\t0\t0",
  };
  const auto reference = loadModel<CIBCC>(plain);
  for (const std::string& text : variants) {
    const auto model = loadModel<CIBCC>(text);
    EXPECT_EQ(model.data_, reference.data_);
    EXPECT_EQ(model.labels_, reference.labels_);
  }
}

TEST(Priors, DefaultsFromTheTrainingEpochs) {
  // The priors come out the same in both modes; only the starting rho_ differs. A supervised run
  // fixes each training row to its class, 0 being ln 1, while an unsupervised one starts all rows
  // at one half.
  for (const bool unsupervised : {false, true}) {
    auto model = loadModel<CIBCC>(kThreeTrainOneTest,
                                  {{"unsupervised", unsupervised ? "1" : "0"}});
    quietly([&] { model.initialize(); });
    EXPECT_EQ(model.nu0_, (FloatVec{ln(2), ln(1)}));
    const float half = ln(0.5);
    const FloatMat expectedRho = unsupervised
        ? FloatMat{{half, half}, {half, half}, {half, half}, {half, half}}
        : FloatMat{{0, kNegInf}, {0, kNegInf}, {kNegInf, 0}, {half, half}};
    EXPECT_EQ(rowsOf(model.rho_), expectedRho);
    // Default confusion prior: 1 + diagonal count + scores of each class's epochs.
    EXPECT_NEAR(count(model.alpha0_[0][0][0]), 1 + 2 + 0.9 + 0.8, 1e-5);
    // Indexed by source, class and output. Off the diagonal there is no count of epochs, only 1
    // plus the scores 0.1 and 0.2 of the two epochs of class 0; the test epoch's 0.6 and 0.4 enter
    // no cell.
    EXPECT_NEAR(count(model.alpha0_[0][0][1]), 1 + 0.1 + 0.2, 1e-6);
    EXPECT_NEAR(count(model.alpha0_[0][1][0]), 1 + 0.3, 1e-6);
    EXPECT_NEAR(count(model.alpha0_[0][1][1]), 1 + 1 + 0.7, 1e-6);
  }
}

TEST(Priors, DefaultConfusionPriorOfOneEpoch) {
  auto model = loadModel<CIBCC>("0\t0\t0.2\t0.8\t1\t1\n0\t1\t0.5\t0.5\t0\t0\n");
  const std::string lines = quietly([&] { model.initialize(); });
  // The one training epoch is of class 1, so the row of class 0 keeps its base of 1, ln 1 = 0. Row
  // 1 gets 1 + 0.2 and 1 + 1 + 0.8.
  EXPECT_EQ(matrixOf(model.alpha0_, 0)[0], (FloatVec{0, 0}));
  EXPECT_NEAR(count(model.alpha0_[0][1][0]), 1.2, 1e-6);
  EXPECT_NEAR(count(model.alpha0_[0][1][1]), 2.8, 1e-6);
  // A class without training epochs gets a zero class prior, printed as 0.
  EXPECT_EQ(model.nu0_[0], kNegInf);
  // The printed values are plain numbers, not the logarithms that are stored.
  EXPECT_EQ(lines,
            "Initialising priors...\n\tnu0_[0]=0\t\tnu0_[1]=1\t\n"
            "\talpha0_[0][0][0]=1\t\talpha0_[0][0][1]=1\t\n"
            "\talpha0_[0][1][0]=1.2\t\talpha0_[0][1][1]=2.8\t\n");
}

TEST(Priors, GivenAsOptions) {
  const std::string threeSources =
      "0\t0\t1\t0\t0\t0\n0\t1\t1\t0\t0\t1\n1\t0\t1\t0\t0\t0\n1\t1\t1\t0\t0\t0\n"
      "2\t0\t1\t0\t0\t0\n2\t1\t1\t0\t0\t0\n";
  // A single nu0 value serves for each class, and a full alp0 matrix, given row by row, for each
  // source.
  auto model = loadModel<CIBCC>(threeSources, {{"nu0", "3"}, {"alp0", "9 1 1 9"}});
  const std::string lines = quietly([&] { model.initialize(); });
  EXPECT_EQ(model.nu0_, (FloatVec{ln(3), ln(3)}));
  ASSERT_EQ(model.alpha0_.size(), 3u);
  for (std::size_t s = 0; s < model.alpha0_.size(); ++s) {
    EXPECT_EQ(matrixOf(model.alpha0_, s), (FloatMat{{ln(9), ln(1)}, {ln(1), ln(9)}}));
  }
  EXPECT_NE(lines.find("\talpha0_[2][1][0]=1\t\talpha0_[2][1][1]=9\t\n"), std::string::npos);

  // The other way round: one nu0 value per class, and a single alp0 value that fills the whole
  // matrix.
  auto listed = loadModel<CIBCC>(threeSources, {{"nu0", "2.5 7"}, {"alp0", "4"}});
  quietly([&] { listed.initialize(); });
  EXPECT_EQ(listed.nu0_, (FloatVec{ln(2.5), ln(7)}));
  EXPECT_EQ(matrixOf(listed.alpha0_, 1), (FloatMat{{ln(4), ln(4)}, {ln(4), ln(4)}}));
}

TEST(PriorsDeathTest, ListsOfTheWrongLength) {
  auto model = loadModel<CIBCC>(kThreeTrainOneTest, {{"nu0", "1 2 3"}});
  // The exit happens in a child process. The expected text is a regular expression, hence the
  // escaped brackets, and it includes the place named in the message, so a change of that place
  // must be made here too.
  EXPECT_EXIT(model.initialize(), testing::ExitedWithCode(kStopStatus),
              "\"iniVals.size\\(\\) == noClasses_\" in initNu0 \\(ibcc:57\\)");
  auto alpha = loadModel<CIBCC>(kThreeTrainOneTest, {{"alp0", "1 2 3"}});
  EXPECT_EXIT(alpha.initialize(), testing::ExitedWithCode(kStopStatus),
              "\"iniVals.size\\(\\) == \\(noOutputs_\\*noClasses_\\)\" in initAlpha0 \\(ibcc:96\\)");
}

TEST(ClassProportions, FirstIterationCounts) {
  auto model = loadModel<CIBCC>(kThreeTrainOneTest);
  quietly([&] { model.initialize(); });
  EXPECT_EQ(quietly([&] { model.lblCnts(true); }),
            "2 train instances of class 0\n1 train instances of class 1\n");
  // Two training epochs of class 0 and one of class 1, plus half of the test epoch for each class,
  // whose posterior is still even.
  EXPECT_NEAR(count(model.nu_[0]), 2.5, 1e-6);
  EXPECT_NEAR(count(model.nu_[1]), 1.5, 1e-6);
  model.updateNu();
  // The prior of 2 and 1 is added in place, giving 4.5 and 2.5 with a total of 7, the number under
  // the second psi below.
  EXPECT_NEAR(count(model.nu_[0]), 4.5, 1e-6);
  EXPECT_NEAR(count(model.nu_[1]), 2.5, 1e-6);
  model.expctKappa();
  EXPECT_NEAR(model.kappa_[0], Dist::psi(4.5) - Dist::psi(7), 1e-6);
  EXPECT_NEAR(model.kappa_[1], Dist::psi(2.5) - Dist::psi(7), 1e-6);

  // Later iterations write nothing; an unsupervised run counts every epoch by rho.
  EXPECT_EQ(quietly([&] { model.lblCnts(false); }), "");
  model.unsupervised_ = true;
  // Four even rows give each class 4 * 0.5 = 2. That nu_ held 4.5 and 2.5 before shows that
  // lblCnts starts afresh and does not add to old counts.
  model.rho_.assign(4, 2, ln(0.5));
  EXPECT_EQ(quietly([&] { model.lblCnts(true); }), "");
  EXPECT_NEAR(count(model.nu_[0]), 2.0, 1e-6);
  EXPECT_NEAR(count(model.nu_[1]), 2.0, 1e-6);
}

TEST(ConfusionMatrices, PriorPlusCountsAndExpectations) {
  auto model = loadModel<CIBCC>("0\t0\t1\t0\t0\t0\n0\t1\t1\t0\t0\t1\n");
  quietly([&] { model.initialize(); });
  // Overwrites the default prior with ones, so that the sums are easy: counts 3 and 1 become 4 and
  // 2, and an empty row becomes 1 and 1.
  setMatrix(model.alpha0_, 0, {{0, 0}, {0, 0}});
  setMatrix(model.alpha_, 0, {{ln(3), ln(1)}, {kNegInf, kNegInf}});
  model.updateAlpha();
  EXPECT_NEAR(count(model.alpha_[0][0][0]), 4, 1e-6);
  EXPECT_NEAR(count(model.alpha_[0][0][1]), 2, 1e-6);
  // A row without counts equals its prior bit for bit.
  EXPECT_EQ(matrixOf(model.alpha_, 0)[1], matrixOf(model.alpha0_, 0)[1]);
  model.expctPi();
  // Each psi of a cell is reduced by the psi of its own row's total, 4 + 2 = 6 here and 1 + 1 = 2
  // in the next row.
  EXPECT_NEAR(model.pi_[0][0][0], Dist::psi(4) - Dist::psi(6), 1e-6);
  EXPECT_NEAR(model.pi_[0][0][1], Dist::psi(2) - Dist::psi(6), 1e-6);
  EXPECT_NEAR(model.pi_[0][1][0], Dist::psi(1) - Dist::psi(2), 1e-6);
  // The exponentials of expected logarithms add up to less than one, so a row of pi_ must not be
  // treated as a distribution.
  EXPECT_LT(std::exp(model.pi_[0][0][0]) + std::exp(model.pi_[0][0][1]), 1.0);
}

// S = 1, K = N = 2, T = 1, E = 2: a training epoch of class 1 and a test epoch.
const char* const kCountingExample = "0\t0\t0.3\t0.7\t1\t1\n0\t1\t0.8\t0.2\t0\t0\n";

// Supervised, the training scores 0.3 and 0.7 go to row 1 whole and the test scores 0.8 and 0.2 go
// half to each row: row 1 is 0.3 + 0.4 and 0.7 + 0.1. Unsupervised, both epochs are split evenly,
// so both rows are 1.1 / 2 and 0.9 / 2.
TEST(CibccCounts, SupervisedAndUnsupervised) {
  const struct {
    bool unsupervised;
    double row0[2];
    double row1[2];
  } cases[] = {
      {false, {0.4, 0.1}, {0.7, 0.8}},
      {true, {0.55, 0.45}, {0.55, 0.45}},
  };
  for (const auto& c : cases) {
    auto model = loadModel<CIBCC>(kCountingExample, {{"unsupervised", c.unsupervised ? "1" : "0"}});
    quietly([&] { model.initialize(); });
    // The second call must give the same counts, not doubled ones, and the flag must not change
    // them.
    for (int twice = 0; twice < 2; ++twice) {
      model.baseCnts(twice == 0);
      for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(count(model.alpha_[0][0][k]), c.row0[k], 1e-6) << c.unsupervised;
        EXPECT_NEAR(count(model.alpha_[0][1][k]), c.row1[k], 1e-6) << c.unsupervised;
      }
    }
  }
}

TEST(CibccPosterior, WorkedExampleAndFixedTrainingRows) {
  auto model = loadModel<CIBCC>(kCountingExample);
  quietly([&] { model.initialize(); });
  model.kappa_ = {ln(0.5), ln(0.5)};
  setMatrix(model.pi_, 0, {{-0.2f, -1.8f}, {-1.8f, -0.2f}});
  const FloatMat before = rowsOf(model.rho_);
  model.expctRho();
  // Row 0 is the training epoch, whose known class must survive the update.
  EXPECT_EQ(rowsOf(model.rho_)[0], before[0]);
  // The test scores weight the rows of pi_: 0.8 * -0.2 + 0.2 * -1.8 = -0.52 for class 0 and -1.48
  // for class 1. The even kappa_ cancels, and the difference of 0.96 gives about 0.72.
  EXPECT_NEAR(count(model.rho_[1][0]), 1 / (1 + std::exp(-0.96)), 1e-6);
  EXPECT_NEAR(count(model.rho_[1][1]), 1 / (1 + std::exp(0.96)), 1e-6);
}

// The same shape for discrete outputs: a training epoch of class 1 reporting 1,
// a test epoch reporting 0. The scores are deliberately at odds with the outputs.
const char* const kDiscreteExample = "0\t0\t0.9\t0.1\t1\t1\n0\t1\t0.1\t0.9\t0\t0\n";

TEST(SibccCounts, CountsWholeObservationsOfTheDiscreteOutput) {
  auto model = loadModel<SIBCC>(kDiscreteExample);
  quietly([&] { model.initialize(); });
  model.baseCnts(true);
  // The test epoch reports 0 and gives half an observation to column 0 of each class; the training
  // epoch gives a whole one to class 1, output 1. Nothing reaches class 0, output 1, so that cell
  // is exactly the logarithm of zero.
  EXPECT_NEAR(count(model.alpha_[0][0][0]), 0.5, 1e-6);
  EXPECT_EQ(model.alpha_[0][0][1], kNegInf);
  EXPECT_NEAR(count(model.alpha_[0][1][0]), 0.5, 1e-6);
  EXPECT_NEAR(count(model.alpha_[0][1][1]), 1, 1e-6);
}

TEST(SibccPosterior, WorkedExample) {
  auto model = loadModel<SIBCC>(kDiscreteExample);
  quietly([&] { model.initialize(); });
  model.kappa_ = {ln(0.5), ln(0.5)};
  setMatrix(model.pi_, 0, {{-0.2f, -1.8f}, {-1.8f, -0.2f}});
  model.expctRho();
  // Output 0 picks column 0 alone: -0.2 against -1.8, a difference of 1.6 and a posterior of about
  // 0.83. Weighting by the scores 0.1 and 0.9 would favour class 1 instead.
  EXPECT_NEAR(count(model.rho_[1][0]), 1 / (1 + std::exp(-1.6)), 1e-6);
  EXPECT_NEAR(count(model.rho_[1][1]), 1 / (1 + std::exp(1.6)), 1e-6);
}

// The default confusion prior is built from the scores of the training epochs, so
// the prior is given here: then the scores must change nothing.
TEST(Sibcc, ScoresHaveNoInfluence) {
  auto plain = loadModel<SIBCC>(
      "0\t0\t0.9\t0.1\t1\t1\n0\t1\t0.1\t0.9\t0\t0\n0\t2\t0.5\t0.5\t0\t0\n0\t3\t1\t0\t1\t0\n",
      {{"alp0", "2"}});
  // Same outputs and true classes as above; only the scores differ, and some of them do not even
  // add up to one.
  auto altered = loadModel<SIBCC>(
      "0\t0\t0\t1\t1\t1\n0\t1\t0.7\t0.2\t0\t0\n0\t2\t0\t0\t0\t0\n0\t3\t0.4\t0.6\t1\t0\n",
      {{"alp0", "2"}});
  for (auto* model : {&plain, &altered}) {
    quietly([&] { model->train(); });
  }
  // Equality is exact after a full training run, since no score may enter the arithmetic at all.
  EXPECT_EQ(plain.alpha_, altered.alpha_);
  EXPECT_EQ(plain.rho_, altered.rho_);
}

}  // namespace
