#pragma once

#include <pybind11/pybind11.h>

// A fit over shards of whole items (ibcc/dask.py): the shard of answers that
// a worker keeps across iterations, and the fit's driver on the client.
void defineShards(pybind11::module_& module);
