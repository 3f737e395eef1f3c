#pragma once

#include <iostream>

#include "include/ErrorLog.h"
#include "include/Memory.h"
#include "include/Parallel.h"
#include "include/file/FileHandler.h"
#include "option_checks.h"
#include "paramdefs.h"

// The whole run of either tool: options, model, training, predictions.
// A complete run ends with status 1; every failure ends the process where it
// arises, with kStopStatus.
template <typename Model>
int runModel(int argc, char** argv) {
  bufferErrorLog();
  stopOnOutOfMemory();
  shareOneArenaUnderAddressLimit();
  parallel::checkThreadSetting();
  const parallel::ThreadPool pool;  // the threads of the whole run
  Parameters params(argc, argv, paramdefs, kNoParamDefs);
  checkOptionValues(params);
  std::cerr << std::endl << "Starting IBCC..." << std::endl;
  flushErrorLog();
  // Building the model loads the input, which can take minutes: an output that
  // cannot be written is refused first.
  FileHandler::checkOutput(params.getParam("output"), params.getParam("input"));
  Model model(params);
  model.train();
  model.backtest();
  return 1;
}
