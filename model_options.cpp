/*
 * Copies the option table into a fresh registry, then overwrites the given values; unknown names
 * are ignored.
 */
#include "model_options.h"

#include "paramdefs.h"

Parameters optionsWith(std::initializer_list<std::pair<const char*, std::string>> values) {
  Parameters params(paramdefs, kNoParamDefs, nullptr);
  for (const auto& [name, value] : values) params.setParamValue(name, value);
  return params;
}
