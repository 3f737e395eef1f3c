#pragma once

#include "include/params/Parameters.h"

// The program's whole command-line vocabulary.
constexpr unsigned kNoParamDefs = 8;
extern const ParamDefs paramdefs[kNoParamDefs];
