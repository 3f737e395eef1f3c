#include "model_options.h"

#include "include/QuietErrors.h"
#include "paramdefs.h"

Parameters optionsWith(std::initializer_list<std::pair<const char*, std::string>> values) {
  const QuietErrors quiet;
  Parameters params(paramdefs, kNoParamDefs);
  for (const auto& [name, value] : values) params.setParamValue(name, value);
  return params;
}
