#pragma once

#include <cstdlib>
#include <iostream>
#include <new>

#include "paramdefs.h"

// The whole run of either tool: options, model, training, predictions.
// A complete run ends with status 1; every failure ends the process where it arises.
template <typename Model>
int runModel(int argc, char** argv) {
  // An input whose shape asks for more memory than there is (a first line of
  // very many fields makes K x N huge) ends with one line, not a crash.
  std::set_new_handler([] {
    std::cerr << "ERROR: out of memory for the model this input describes" << std::endl;
    std::exit(2);
  });
  Parameters params(argc, argv, paramdefs, kNoParamDefs);
  std::cerr << std::endl << "Starting IBCC..." << std::endl;
  Model model(params);
  model.train();
  model.backtest();
  return 1;
}
