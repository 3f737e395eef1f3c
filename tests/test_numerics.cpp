#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "include/Log.h"
#include "include/Stop.h"
#include "include/distributions/Dist.h"
#include "include/labels/Digamma.h"

namespace {

using LogD = Log<double>;

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(LogAdd, ZeroIsNegativeInfinityInBothWidths) {
  EXPECT_TRUE(std::isinf(LogD::zero()) && LogD::zero() < 0);
  const float narrowed = static_cast<float>(LogD::zero());
  EXPECT_TRUE(std::isinf(narrowed) && narrowed < 0);
  EXPECT_TRUE(sameBits(LogD::add(LogD::zero(), LogD::zero()), LogD::zero()));
}

TEST(LogAdd, FirstArgumentZeroReturnsTheSecondUnchanged) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double b : {-3.25, 0.0, 1e300, -1e-300, nan, LogD::zero()}) {
    EXPECT_TRUE(sameBits(LogD::add(LogD::zero(), b), b)) << b;
  }
  for (const double a : {-3.25, 0.0, 700.0}) EXPECT_EQ(LogD::add(a, LogD::zero()), a);
  EXPECT_TRUE(std::isnan(LogD::add(1.0, nan)));
  EXPECT_TRUE(std::isnan(LogD::add(nan, 1.0)));
}

TEST(LogAdd, MatchesTheLogOfTheSum) {
  EXPECT_DOUBLE_EQ(LogD::add(0, 0), std::log(2.0));
  EXPECT_NEAR(LogD::add(std::log(2.0), std::log(3.0)), std::log(5.0), 1e-15);
  EXPECT_NEAR(LogD::add(-1000, -1000), -1000 + std::log(2.0), 1e-12);
  // A term smaller by a factor below e^-37 vanishes without a special case.
  EXPECT_EQ(LogD::add(5.0, 5.0 - 38), 5.0);
}

// The sum as written without any shortcut.
double fullLogAdd(double a, double b) {
  if (a == LogD::zero()) return b;
  if (a > b) return a + std::log(1 + std::exp(b - a));
  return b + std::log(1 + std::exp(a - b));
}

TEST(LogAdd, NegligibleTermShortcutGivesTheSameBits) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double at = LogD::kNegligible;
  std::vector<double> pairs[] = {
      {0.0, -at},  {0.0, -std::nextafter(at, 0)}, {0.0, -std::nextafter(at, 100)},
      {-0.0, -38}, {-0.0, -36.9},                  {-0.0, -0.0},
      {0.0, -0.0}, {-0.0, 0.0},                    {1e300, -1e300},
      {-745, -800}, {-1e-300, -37.5},              {5, 5},
      {inf, 1},    {inf, inf},                     {-inf, -inf},
      {inf, -inf}, {3, -inf},                      {nan, 1},
      {1, nan},    {nan, nan},                     {-nan, 2},
      {2, -nan},   {-1e-320, -40},                 {700, 700 - 37.0000000001},
  };
  for (const auto& pair : pairs) {
    for (const bool swap : {false, true}) {
      const double a = swap ? pair[1] : pair[0];
      const double b = swap ? pair[0] : pair[1];
      EXPECT_TRUE(sameBits(LogD::add(a, b), fullLogAdd(a, b))) << a << " " << b;
    }
  }
  // Random differences around the threshold, both orders.
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> base(-800, 800);
  std::uniform_real_distribution<double> offset(36.5, 37.5);
  for (int i = 0; i < 100000; ++i) {
    const double a = base(random);
    const double b = a - offset(random);
    EXPECT_TRUE(sameBits(LogD::add(a, b), fullLogAdd(a, b))) << a << " " << b;
    EXPECT_TRUE(sameBits(LogD::add(b, a), fullLogAdd(b, a))) << b << " " << a;
  }
}

TEST(LogAdd, IsSymmetricForFiniteArguments) {
  const double values[] = {-700, -38.5, -1, -0.125, 0, 0.3, 2, 37, 700};
  for (const double a : values) {
    for (const double b : values) {
      EXPECT_TRUE(sameBits(LogD::add(a, b), LogD::add(b, a))) << a << " " << b;
    }
  }
}

// Digamma's values to 17 digits, for ibcc's series and the crowd model's.
const struct {
  double x;
  double expected;
} kDigammaValues[] = {
      {1.0, -0.5772156649015329},
      {0.5, -1.9635100260214235},
      {7.0, 1.8727843350984672},
      {6.999, 1.8726307781540714},
      {2.5, 0.7031566406452432},
      {1e-3, -1000.5755719318103},
      {100.0, 4.6001618527380874},
    {1e6, 13.815510057964191},
    {1.0 / 3, -3.1320337800208065},
    {10.0, 2.2517525890667211},
    {9.75, 2.2251095350445760},
};

TEST(Digamma, MatchesReferenceValues) {
  for (const auto& c : kDigammaValues) EXPECT_NEAR(Dist::digamma(c.x), c.expected, 1e-10) << c.x;
}

// The crowd model's digamma is good to a few units in the last place, where
// ibcc's series is off by up to 5e-11.
TEST(AccurateDigamma, MatchesReferenceValuesToTheLastPlaces) {
  for (const auto& c : kDigammaValues) {
    EXPECT_NEAR(accurateDigamma(c.x), c.expected, 1e-15 * std::max(1.0, std::fabs(c.expected))) << c.x;
  }
  // psi(x + 1) = psi(x) + 1/x across the shift and the series.
  for (const double x : {0.01, 0.7, 4.2, 9.3, 9.999, 12.5, 3e4}) {
    EXPECT_NEAR(accurateDigamma(x + 1), accurateDigamma(x) + 1 / x, 8e-16 * std::max(1.0, 1 / x)) << x;
  }
}

TEST(Digamma, FollowsTheShiftAndSeriesExactly) {
  // psi(6.999) = psi(7.999) - 1/6.999 with the series applied at 7.999,
  // and psi(7) applies the series directly.
  EXPECT_TRUE(sameBits(Dist::digamma(6.999), 0 - 1 / 6.999 + Dist::digamma(7.999)));
  // The truncated series leaves psi(1) about 5e-11 off the true value: this is
  // not a correctly rounded digamma, and must not be replaced by one.
  const double error = std::fabs(Dist::digamma(1.0) - (-0.57721566490153286));
  EXPECT_GT(error, 1e-11);
  EXPECT_LT(error, 1e-10);
  for (const double x : {0.25, 1.0, 3.5, 7.0, 42.0}) {
    EXPECT_TRUE(sameBits(Dist::psi(x), Dist::digamma(x)));
  }
}

TEST(DigammaDeathTest, StopsOnArgumentsThatAreNotPositive) {
  for (const double x : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EXIT(Dist::digamma(x), testing::ExitedWithCode(kStopStatus),
                "Precondition failed: \"x > 0\" in digamma \\(include/distributions:14\\)")
        << x;
  }
}

}  // namespace
