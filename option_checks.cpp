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
    if (const char* fault = pseudoCountFault(Utils::readDouble(token.c_str(), nullptr))) {
      stopWithError("ERROR: " + name + " value \"" + token + "\" " + fault);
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

const char* pseudoCountFault(double value) {
  if (!(value > 0)) return nullptr;
  if (std::isinf(value)) return "is not a finite number; give a pseudo-count of 3.4e38 or less";
  const auto narrowed = static_cast<float>(value);
  if (std::isinf(narrowed)) {
    return "is too large a pseudo-count: it is beyond the range of a 32-bit float; give 3.4e38 or less";
  }
  if (narrowed == 0) return nullptr;  // read as 0, a count of 0
  // As the model takes it: the logarithm stored as a float, then its exponential.
  const auto stored = static_cast<float>(std::log(static_cast<double>(narrowed)));
  if (std::isfinite(static_cast<float>(Dist::psi(std::exp(static_cast<double>(stored)))))) return nullptr;
  return "is too small a pseudo-count: its expected logarithm is beyond the range of a 32-bit float; give "
         "3e-39 or more";
}
