#pragma once

#include <cstdint>
#include <iostream>
#include <map>
#include <string>

// One option definition: full name, default (or current) value, short name,
// value type and a help text.
struct ParamDefs {
  std::string name;
  std::string value;
  std::string shortName;
  int32_t valueType;
  std::string description;
};

// Registry of named options, filled from a definition table and the command line.
// Every value is held as text; readers convert it themselves.
class Parameters {
 public:
  static constexpr int32_t kBoolValue = 0;
  static constexpr int32_t kIntValue = 1;
  static constexpr int32_t kFloatValue = 2;
  static constexpr int32_t kStringValue = 3;
  static constexpr int32_t kUndefinedValue = -1;

  // Character constants rather than std::string objects: they are ready before any
  // dynamic initialisation, so option tables in other files can copy them safely.
  static constexpr const char* kTrueValue = "1";
  static constexpr const char* kFalseValue = "0";

  // The registry lists its defaults, and every value set, on `log`: standard
  // error, or nothing for a null `log` (a registry built from code).
  Parameters(const ParamDefs* defs, uint32_t count, std::ostream* log = &std::cerr);
  Parameters(int argc, char** argv, const ParamDefs* defs, uint32_t count);

  void initialize(const ParamDefs* defs, uint32_t count);
  bool loadParams(int argc, char** argv);

  std::string normaliseParamName(const std::string& name) const;
  bool isValidParamName(const std::string& name) const;
  int32_t getValueType(const std::string& name) const;
  bool setParamValue(const std::string& name, const std::string& value);
  std::string getParamValue(const std::string& name) const;
  std::string getParam(const std::string& name) const;
  uint32_t getParamCount() const;

 private:
  std::map<std::string, ParamDefs> paramMap_;
  std::ostream* log_ = nullptr;
};
