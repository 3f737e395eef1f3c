#pragma once

// How the package's refusals name a source: by its id in the data, as str() gives it.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "include/labels/CountReach.h"

// The source whose id is ids[code] (ids: a pandas Index), with the GIL held.
inline std::string namedSourceOf(const pybind11::object& ids, std::int64_t code) {
  return namedSource(pybind11::str(ids[pybind11::int_(code)]).cast<std::string>());
}
