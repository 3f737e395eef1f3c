/*
 * Turns a count's worst-case reach into a refusal message: `largest`, in steps, is scaled by kUnit
 * to whole answers, and an empty string means it fits.
 */
#include "FixedPoint.h"

#include "include/Utils.h"

namespace fixedpoint {

std::string countBoundFault(const std::string& what, Wide largest) {
  if (fits(largest)) return "";
  return what + " could reach " + Utils::format("%.3g", static_cast<double>(largest) * kUnit) +
         " whole answers, more than the " + std::to_string(kMostTerms) +
         " that an exact count holds (64 bits, 32 of them after the point); use the "
         "ibcc arithmetic, which has no such bound";
}

}  // namespace fixedpoint
