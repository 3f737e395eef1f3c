#include "FixedPoint.h"

#include "include/Utils.h"

namespace fixedpoint {

namespace {

// The end of every bound's refusal: what a count holds, and the remedy.
std::string moreThanACount(const std::string& what) {
  return what + ", more than the " + std::to_string(kMostTerms) +
         " that an exact count holds (64 bits, 32 of them after the point); use the "
         "ibcc arithmetic, which has no such bound";
}

}  // namespace

std::string countBoundFault(const std::string& what, Wide largest) {
  if (fits(largest)) return "";
  return moreThanACount(what + " could reach " + Utils::format("%.3g", static_cast<double>(largest) * kUnit) +
                        " whole answers");
}

std::string scoreBoundFault(const std::string& what) {
  return moreThanACount(what + " is " + std::to_string(std::uint64_t{kMostTerms} + 1) + " or more");
}

}  // namespace fixedpoint
