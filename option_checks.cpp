#include "option_checks.h"

#include <string>
#include <vector>

#include "include/Stop.h"
#include "include/Utils.h"

namespace {

void checkNumberList(const Parameters& params, const std::string& name) {
  std::vector<std::string> tokens;
  Utils::splitToStr(params.getParam(name), tokens, " ");
  for (const std::string& token : tokens) {
    if (!Utils::isNumber(token.c_str())) {
      stopWithError("ERROR: " + name + " value \"" + token +
                    "\" is not a number; write the numbers separated by blanks, as in \"9 1 1 9\"");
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
