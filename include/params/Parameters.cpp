/*
 * Keeps named options as text in one map, filled from a definition table and then overwritten by
 * command-line values. The table must go in first, because parsing accepts a name only if the map
 * already holds it. Parsing turns a short name into its full one, checks it, looks up its type to
 * decide whether a value follows, and stores the result through the same setter that code can call
 * directly.
 */
#include "Parameters.h"

#include <cstdlib>
#include <iostream>

#include "../Stop.h"
#include "../Utils.h"

Parameters::Parameters(const ParamDefs* defs, uint32_t count, std::ostream* log) : log_(log) {
  initialize(defs, count);
}

Parameters::Parameters(int argc, char** argv, const ParamDefs* defs, uint32_t count) : log_(&std::cerr) {
  initialize(defs, count);
  // A stray word used to end parsing silently and let the run go on with the
  // options read so far; that reads and overwrites files nobody named, so stop.
  if (!loadParams(argc, argv)) std::exit(kStopStatus);
}

void Parameters::initialize(const ParamDefs* defs, uint32_t count) {
  // Copies each definition, so later changes leave the table alone; a repeated name keeps its last
  // definition.
  for (uint32_t i = 0; i < count; ++i) paramMap_[defs[i].name] = defs[i];
  if (log_ == nullptr) return;
  *log_ << "Default parameter values:" << std::endl;
  for (const auto& entry : paramMap_) {
    *log_ << "\t" << entry.first << " --> " << entry.second.value << std::endl;
  }
}

bool Parameters::loadParams(int argc, char** argv) {
  if (argc < 2) return true;
  int i = 1;
  while (i < argc) {
    std::string arg = argv[i];
    if (arg.empty() || arg[0] != '-') {
      std::cerr << "Unknown parameter: " << arg << std::endl;
      return false;
    }
    // Strips only leading dashes and blanks: both -vb-itr and --vb-itr become vb-itr, with the
    // inner dash kept.
    const std::size_t nameStart = arg.find_first_not_of("- ");
    arg.erase(0, nameStart == std::string::npos ? arg.size() : nameStart);
    const std::string name = normaliseParamName(arg);
    if (!isValidParamName(name)) {
      std::cerr << "Unknown param option \"" << name << "\"" << std::endl;
      std::exit(kStopStatus);
    }
    // A flag consumes one word, so "-unsupervised 0" sets it to 1 and then stops at the stray 0.
    if (getValueType(name) == kBoolValue) {
      setParamValue(name, kTrueValue);
      i += 1;
      continue;
    }
    if (!(i + 1 < argc)) {
      std::cerr << "ERROR: option " << argv[i] << " needs a value" << std::endl;
      stopOnPrecondition("i+1 < argc", "loadParams", "include/params", 0);
    }
    // The next word is the value even if it starts with a dash, which lets negative numbers
    // through.
    std::string value = argv[i + 1];
    Utils::trim(value, " \t\n\r");
    setParamValue(name, value);
    i += 2;
  }
  return true;
}

std::string Parameters::normaliseParamName(const std::string& name) const {
  // A full name wins over an equal short name. An unknown name comes back unchanged, for
  // isValidParamName to reject.
  if (paramMap_.count(name) != 0) return name;
  for (const auto& entry : paramMap_) {
    if (entry.second.shortName == name) return entry.first;
  }
  return name;
}

bool Parameters::isValidParamName(const std::string& name) const {
  return paramMap_.count(name) != 0;
}

int32_t Parameters::getValueType(const std::string& name) const {
  const auto found = paramMap_.find(name);
  return found == paramMap_.end() ? kUndefinedValue : found->second.valueType;
}

bool Parameters::setParamValue(const std::string& name, const std::string& value) {
  const auto found = paramMap_.find(name);
  if (found == paramMap_.end()) return false;
  found->second.value = value;
  if (log_ != nullptr) *log_ << "PARAM SET: " << name << "=" << value << std::endl;
  return true;
}

std::string Parameters::getParamValue(const std::string& name) const {
  const auto found = paramMap_.find(name);
  if (found == paramMap_.end()) {
    // This call must not return: found is end() here and is dereferenced below.
    stopWithError("WARNING: No parameter with name \"" + name + "\"");
  }
  return found->second.value;
}

std::string Parameters::getParam(const std::string& name) const { return getParamValue(name); }

uint32_t Parameters::getParamCount() const { return static_cast<uint32_t>(paramMap_.size()); }
