#include "option_checks.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "include/Stop.h"
#include "include/Utils.h"
#include "include/distributions/Dist.h"

namespace {

void checkNumberList(const Parameters& params, const std::string& name) {
  std::vector<std::string> tokens;
  Utils::splitToStr(params.getParam(name), tokens, " ");
  for (const std::string& token : tokens) {
    if (!Utils::isNumber(token.c_str())) {
      stopWithError("ERROR: " + name + " value \"" + token +
                    "\" is not a number; write the numbers separated by blanks, as in \"9 1 1 9\"");
    }
    // Zero and negative values keep their own course: a zero prior is sound
    // where the data add counts, and the run explains a count that is not positive.
    const auto value = static_cast<float>(std::atof(token.c_str()));
    if (value > 0 && !expectationFits(value)) {
      stopWithError("ERROR: " + name + " value \"" + token + "\" " + kTooSmallPseudoCount);
    }
  }
}

void checkWholeNumber(const Parameters& params, const std::string& name) {
  const std::string value = params.getParam(name);
  if (!Utils::fitsInt(value.c_str())) {
    stopWithError("ERROR: " + name + " value \"" + value + "\" is outside the range of int");
  }
}

}  // namespace

void checkOptionValues(const Parameters& params) {
  checkNumberList(params, "nu0");
  checkNumberList(params, "alp0");
  checkWholeNumber(params, "test-epochs");
  checkWholeNumber(params, "vb-itr");
}

bool expectationFits(float pseudoCount) {
  // As the model takes it: the logarithm stored as a float, then its exponential.
  const auto stored = static_cast<float>(std::log(static_cast<double>(pseudoCount)));
  return std::isfinite(static_cast<float>(Dist::psi(std::exp(static_cast<double>(stored)))));
}
