#pragma once

#include <pybind11/pybind11.h>

// The bound of the exact counts over parts of the answers (ibcc/dask.py):
// each partition's reach, and the whole's refusal.
void defineReach(pybind11::module_& module);
