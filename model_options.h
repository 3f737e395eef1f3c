#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "include/params/Parameters.h"

// The option table's defaults with `values` set, by full name: the registry
// of a model built from code rather than from a command line, so built
// without the registry's listing on standard error.
Parameters optionsWith(std::initializer_list<std::pair<const char*, std::string>> values);
