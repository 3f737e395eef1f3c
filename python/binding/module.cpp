// The binding of the Python package: converts arrays and values, calls the
// core with the GIL released, and turns the core's refusals into exceptions.
// Everything a user meets (data frames, names, docstrings) is in the package's
// Python files.
#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/binding/arrays.h"
#include "python/binding/reach.h"
#include "python/binding/shards.h"
#include "python/binding/source_names.h"
#include "python/binding/watch.h"
#include "ibcc_arrays.h"
#include "include/Parallel.h"
#include "include/Stop.h"
#include "include/labels/AutoPrior.h"
#include "include/labels/Baselines.h"
#include "include/labels/ByItem.h"
#include "include/labels/Calibration.h"
#include "include/labels/Classes.h"
#include "include/labels/CodedAnswers.h"
#include "include/labels/Columns.h"
#include "include/labels/Diagnostics.h"
#include "include/labels/ExactModel.h"
#include "include/labels/FitChoices.h"
#include "include/labels/InputError.h"
#include "include/labels/LabelModel.h"
#include "ibcc-labels/Report.h"
#include "model_options.h"
#include "option_checks.h"

namespace py = pybind11;

namespace {

// A refusal that would end a program: here it ends the call.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The model cannot be held in the memory the process may use.
class TooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void throwStop(StopCause cause, const std::string& message) {
  if (cause == StopCause::kTooLarge) throw TooLarge(message);
  throw Refused(message);
}

// Between iterations: a pending signal (Ctrl-C) runs its Python handler, and
// the exception that raises ends the fit.
void checkSignals() {
  const py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

bool signalsChecked(int, double) {
  checkSignals();
  return true;
}

// An earlier fit's array, a row of `width` values per id of that fit, and
// the row there of each id code of this fit (-1: none).
struct Earlier {
  const double* values = nullptr;
  std::size_t noRows = 0;
  std::size_t width = 0;
  CodeColumn rowOfCode{nullptr, 8};
};

Earlier earlierOf(const py::handle& values, const py::handle& rowOfCode, std::int64_t noCodes, const char* what) {
  const auto array = values.cast<py::array>();
  if (array.ndim() != 2) throw std::invalid_argument(std::string(what) + ": expected an array of 2 dimensions");
  Earlier earlier;
  earlier.noRows = static_cast<std::size_t>(array.shape(0));
  earlier.width = static_cast<std::size_t>(array.shape(1));
  earlier.values = dataOf<double>(array, earlier.noRows * earlier.width, what);
  earlier.rowOfCode = codesOf(rowOfCode.cast<py::array>(), static_cast<std::size_t>(noCodes), what);
  return earlier;
}

// An earlier fit to start from, as ibcc/model.py's _warm_start gives it.
struct WarmStart {
  Earlier probas;                     // [item][class]
  Earlier errors;                     // [source][label * K + true class], K its classes
  std::vector<std::int64_t> classOf;  // per class of this fit, the earlier fit's, or -1
};

WarmStart warmStartOf(const py::object& init, std::int64_t noItemCodes, std::int64_t noSourceCodes,
                      std::size_t noClasses) {
  WarmStart start;
  if (init.is_none()) return start;
  const auto parts = init.cast<py::tuple>();
  if (parts.size() != 5) throw std::invalid_argument("init: expected 5 arrays");
  start.probas = earlierOf(parts[0], parts[1], noItemCodes, "init probabilities");
  start.errors = earlierOf(parts[2], parts[3], noSourceCodes, "init errors");
  start.classOf = parts[4].cast<std::vector<std::int64_t>>();
  const std::size_t noEarlier = start.probas.width;
  const bool known = std::all_of(start.classOf.begin(), start.classOf.end(),
                                 [&](std::int64_t c) { return c < static_cast<std::int64_t>(noEarlier); });
  if (start.classOf.size() != noClasses || !known || start.errors.width != noEarlier * noEarlier) {
    throw std::invalid_argument("init: the classes of the earlier fit do not match its arrays");
  }
  return start;
}

// The earlier fit's rows of the ids of these codes, in this order, `width`
// values each: value v is the cell cellOf(v) of the id's earlier row, NaN
// where it has no row or cellOf gives -1. None without an earlier fit.
template <typename CellOf>
std::vector<double> rowsByNumber(const Earlier& earlier, const std::vector<std::int64_t>& codes, std::size_t width,
                                 const CellOf& cellOf) {
  std::vector<double> rows;
  if (earlier.values == nullptr) return rows;
  rows.reserve(codes.size() * width);
  for (const std::int64_t code : codes) {
    const std::int64_t row = earlier.rowOfCode[static_cast<std::size_t>(code)];
    if (row >= static_cast<std::int64_t>(earlier.noRows)) throw std::invalid_argument("init: no such earlier row");
    const double* const values = earlier.values + static_cast<std::size_t>(row) * earlier.width;
    for (std::size_t v = 0; v < width; ++v) {
      const std::int64_t cell = row < 0 ? -1 : cellOf(v);
      rows.push_back(cell < 0 ? std::numeric_limits<double>::quiet_NaN() : values[static_cast<std::size_t>(cell)]);
    }
  }
  return rows;
}

// What a fit gives back, gathered while the GIL is released.
struct Fit {
  std::vector<std::int64_t> itemCodes;    // of each item, numbered as the table numbers them
  std::vector<std::int64_t> sourceCodes;
  std::vector<std::string> priorNumbers;  // the confusion prior used
  Convergence convergence;
  bool stopped = false;  // by the callback
  std::vector<double> posteriors;  // [item][class]
  std::vector<double> confidence;
  std::vector<double> entropy;
  SourceColumns sources;
  std::vector<double> priors;
  std::vector<std::int64_t> noAnswers;
  bool classesAlike = false;
  bool itemsAlike = false;
  std::vector<std::string> weak;
  CalibrationCheck calibrationBefore;  // the gold items' before any temper, after it
  CalibrationCheck calibrationAfter;
  double temperature = 1;
  std::vector<std::string> calibrationWarnings;
};

void gather(Fit& fit, const LabelTable& table, const CrowdModel& model) {
  const std::size_t noClasses = table.classes.size();
  // Each array at its size at once: a growing one would hold its values twice at its peak.
  fit.posteriors.reserve(table.noItems() * noClasses);
  fit.confidence.reserve(table.noItems());
  fit.entropy.reserve(table.noItems());
  for (std::size_t i = 0; i < table.noItems(); ++i) {
    for (std::size_t c = 0; c < noClasses; ++c) fit.posteriors.push_back(model.posterior(i, c));
    const Certainty certainty = certaintyOf(model, i, noClasses);
    fit.confidence.push_back(certainty.confidence);
    fit.entropy.push_back(certainty.entropy);
  }
  addSourceColumns(model, table.noSources(), noClasses, fit.sources);
  fit.priors = model.classProportions();
  const std::vector<std::size_t> noAnswers = table.answersPerSource();
  fit.noAnswers.assign(noAnswers.begin(), noAnswers.end());
  fit.classesAlike = model.classesAlike();
  fit.itemsAlike = !fit.classesAlike && model.itemsAlike();
  if (!fit.classesAlike && !fit.itemsAlike && model.definesSources()) fit.weak = weakConsensus(table, model);
}

py::dict dictOf(Fit fit, std::size_t noClasses) {
  const auto noItems = static_cast<py::ssize_t>(fit.itemCodes.size());
  const auto noSources = static_cast<py::ssize_t>(fit.sourceCodes.size());
  const auto noOutputs = static_cast<py::ssize_t>(noClasses);
  const auto noChanges = static_cast<py::ssize_t>(fit.convergence.changes.size());
  py::dict result;
  result["item_codes"] = arrayOf(std::move(fit.itemCodes), {noItems});
  result["source_codes"] = arrayOf(std::move(fit.sourceCodes), {noSources});
  result["posteriors"] = arrayOf(std::move(fit.posteriors), {noItems, noOutputs});
  result["confidence"] = arrayOf(std::move(fit.confidence), {noItems});
  result["entropy"] = arrayOf(std::move(fit.entropy), {noItems});
  addSourceResults(result, std::move(fit.sources), noSources, noOutputs);
  result["priors"] = arrayOf(std::move(fit.priors), {noOutputs});
  result["answers"] = arrayOf(std::move(fit.noAnswers), {noSources});
  result["changes"] = arrayOf(std::move(fit.convergence.changes), {noChanges});
  result["confusion_prior"] = fit.priorNumbers;
  result["n_iter"] = fit.convergence.iterations;
  result["converged"] = fit.convergence.converged;
  result["stopped"] = fit.stopped;
  result["classes_alike"] = fit.classesAlike;
  result["items_alike"] = fit.itemsAlike;
  result["weak_consensus"] = fit.weak;
  result["temperature"] = fit.temperature;
  result["gold_items"] = fit.calibrationBefore.noItems;
  result["gold_confidence"] = fit.calibrationBefore.meanConfidence;
  result["gold_accuracy"] = fit.calibrationBefore.accuracy;
  result["gold_calibrated_confidence"] = fit.calibrationAfter.meanConfidence;
  result["calibration_warnings"] = fit.calibrationWarnings;
  return result;
}

// A word the Python layer passes, "" where the parameter is None.
std::optional<std::string> optionalWord(const std::string& word) {
  return word.empty() ? std::nullopt : std::optional<std::string>(word);
}

// The class of each item of the fit that the report judges it against: those
// of `items` (codes, as the fit's `itemCodes` give each item's) that the fit
// holds, -1 for the others.
std::vector<int> knownClasses(const py::array& items, const py::array& classes,
                              const std::vector<std::int64_t>& itemCodes, std::int64_t noItemCodes) {
  const auto noKnown = static_cast<std::size_t>(items.size());
  const auto* itemData = dataOf<std::int64_t>(items, noKnown, "truth items");
  const auto* classData = dataOf<std::int32_t>(classes, noKnown, "truth classes");
  std::vector<std::int64_t> itemOfCode(static_cast<std::size_t>(noItemCodes), -1);
  for (std::size_t i = 0; i < itemCodes.size(); ++i) {
    itemOfCode[static_cast<std::size_t>(itemCodes[i])] = static_cast<std::int64_t>(i);
  }
  std::vector<int> known(itemCodes.size(), -1);
  for (std::size_t k = 0; k < noKnown; ++k) {
    if (itemData[k] < 0 || itemData[k] >= noItemCodes) continue;
    const std::int64_t item = itemOfCode[static_cast<std::size_t>(itemData[k])];
    if (item >= 0) known[static_cast<std::size_t>(item)] = classData[k];
  }
  return known;
}

// The page of the report that `report` asks for (see fitLabels) on this fit.
// The table, numbered from codes, takes its workers' names for the page.
std::string reportOf(const py::object& report, LabelTable& table, const CrowdModel& model, const Fit& fit,
                     std::int64_t noItemCodes, bool fixedIterations) {
  std::string name;
  std::size_t noWorkers = 0;
  std::vector<int> known;
  {
    const py::gil_scoped_acquire gil;
    const auto parts = report.cast<py::tuple>();
    name = parts[0].cast<std::string>();
    noWorkers = parts[1].cast<std::size_t>();
    known = knownClasses(parts[2].cast<py::array>(), parts[3].cast<py::array>(), fit.itemCodes, noItemCodes);
    const auto sourceNames = parts[4].cast<py::list>();
    table.sources.reserve(fit.sourceCodes.size());
    for (const std::int64_t code : fit.sourceCodes) {
      table.sources.add(sourceNames[static_cast<std::size_t>(code)].cast<std::string>());
    }
  }
  if (table.sources.size() != fit.sourceCodes.size()) {
    throw std::invalid_argument("report: two workers' names are alike");
  }
  ReportData data = reportData(table, model, fit.convergence, name, fixedIterations, noWorkers, known);
  // Where items or classes were alike, the fit's warnings said why already.
  if (!model.classesAlike() && !model.itemsAlike()) data.weakConsensus = weakConsensus(table, model);
  return reportPage(data);
}

// Fits the model over coded answers; see ibcc/model.py for the arguments.
// With `report`, a tuple (the input's name, the workers of each end, the
// items and classes to judge against, the name of each source code), gives the bytes of the report's page
// instead of the fit's arrays.
py::object fitLabels(const py::array& items, const py::array& sources, std::int64_t noItemCodes,
                   std::int64_t noSourceCodes, const py::object& sourceIds, const py::object& labels,
                   const std::vector<int>& classOfLabel, const std::vector<py::array>& scores,
                   const std::vector<std::string>& classes, const py::array& goldItems, const py::array& goldClasses, const std::string& classPrior,
                   const std::vector<std::string>& confusionPrior, int iterations, double tolerance,
                   int maxIterations, unsigned threads, const py::object& init, double initStrength,
                   const std::string& arithmeticName, const std::string& start, const std::string& acceleration,
                   bool calibrate, const std::string& methodName, bool verbose, const py::object& callback,
                   const py::object& report) {
  // The priors first: they are cheap to check, the answers are not.
  const Method method = methodNamed(methodName, "method");
  const Arithmetic arithmetic = arithmeticNamed(arithmeticName, "arithmetic");
  const std::string checkedClassPrior = pseudoCount(classPrior, "class_prior");
  const FitSettings settings =
      fitSettings({arithmetic, confusionPrior, optionalWord(start), optionalWord(acceleration)},
                  {"confusion_prior", "start", "acceleration"});
  const bool autoPrior = method == Method::kIbcc && isAutoPrior(settings.confusionPrior);
  if (!autoPrior) checkedPseudoCounts(settings.confusionPrior, "confusion_prior");
  CodedAnswers answers = codedIds(items, sources, noItemCodes, noSourceCodes, goldItems, goldClasses);
  if (!labels.is_none()) answers.labels = codesOf(labels.cast<py::array>(), answers.noAnswers, "labels");
  answers.classOfLabel = classOfLabel;
  for (const py::array& column : scores) answers.scores.push_back(scoresOf(column, answers.noAnswers));

  const std::size_t noClasses = classes.size();
  const WarmStart warm = warmStartOf(init, noItemCodes, noSourceCodes, noClasses);
  Fit fit;
  fit.priorNumbers = settings.confusionPrior;
  FitWatch watch(verbose, callback);
  std::string page;
  try {
    const py::gil_scoped_release released;
    const parallel::ThreadCount threadCount(threads);
    const parallel::ThreadPool pool;  // this fit's own threads
    LabelTable table = tableFromCodes(answers, classes, fit.itemCodes, fit.sourceCodes);
    const std::string shortfall = memoryShortfall(table, settings.confusionPrior, arithmetic);
    if (!shortfall.empty()) throw TooLarge(shortfall);
    std::unique_ptr<CrowdModel> fitted;
    try {
      if (autoPrior) {
        fit.priorNumbers = priorNumbers(fitConfusionPrior(
            table, checkedClassPrior, "the answers", arithmetic, settings.choices,
            [&](CrowdModel& fitted) { fitted.run(iterations, tolerance, maxIterations, false, signalsChecked); },
            "confusion_prior"));
      }
      fitted = method == Method::kIbcc
                   ? crowdModel(table, checkedClassPrior, fixedPriorMatrix(fit.priorNumbers, noClasses),
                                "the answers", arithmetic, settings.choices)
                   : baselineModel(table, method);
    } catch (const CountBoundError&) {
      // The table keeps no ids: the refusal names the source by the data's, as the program does.
      throw Refused(exactBoundFault(table, [&](std::size_t source) {
        const py::gil_scoped_acquire gil;
        return namedSourceOf(sourceIds, fit.sourceCodes[source]);
      }));
    }
    CrowdModel& model = *fitted;
    model.start();
    const std::vector<std::int64_t>& classOf = warm.classOf;
    const auto noEarlier = static_cast<std::int64_t>(warm.probas.width);
    const auto matrixCell = [&](std::size_t cell) {
      const std::int64_t trueClass = classOf[cell / noClasses];
      const std::int64_t label = classOf[cell % noClasses];
      return trueClass < 0 || label < 0 ? -1 : label * noEarlier + trueClass;
    };
    model.addConfusionPriors(rowsByNumber(warm.errors, fit.sourceCodes, noClasses * noClasses, matrixCell),
                             initStrength);
    model.startFrom(rowsByNumber(warm.probas, fit.itemCodes, noClasses, [&](std::size_t c) { return classOf[c]; }));
    fit.convergence = model.run(iterations, tolerance, maxIterations, watch.watched() || !report.is_none(),
                                [&watch](int iteration, double change) { return watch(iteration, change); });
    watch.finish();
    fit.stopped = watch.stopped();
    if (table.noGold > 0) fit.calibrationBefore = calibrationCheck(table, model);
    if (calibrate) fit.calibrationWarnings = ::calibrate(table, model, "calibrate").warnings;
    fit.calibrationAfter = calibrationCheck(table, model);
    fit.temperature = 1 / model.inverseTemperature();
    if (report.is_none()) {
      gather(fit, table, model);
    } else {
      page = reportOf(report, table, model, fit, noItemCodes, iterations > 0);
    }
  } catch (...) {
    watch.finish();
    throw;
  }
  if (!report.is_none()) return py::bytes(page);
  return dictOf(std::move(fit), noClasses);
}

// A prior's numbers as ibcc's option takes them, separated by blanks; each
// refused, naming the prior as the caller wrote it, where the model cannot
// run it: a negative count is never sound.
std::string priorOption(const std::vector<std::string>& numbers, const char* name) {
  std::string option;
  for (const std::string& number : numbers) {
    const std::string refusal = std::string(name) + ": " + quoted(number) + " ";
    double value;
    if (!readNumber(number, value) || std::isnan(value)) throw Refused(refusal + "is not a number");
    if (value < 0) throw Refused(refusal + "is negative; give 0 or more");
    if (const char* fault = pseudoCountFault(value)) throw Refused(refusal + fault);
    if (!option.empty()) option += ' ';
    option += number;
  }
  return option;
}

// The posteriors ibcc (or sibcc) gives over these arrays; see ibcc/combine.py.
py::array_t<double> combine(const py::array& scores, const py::object& outputs, const py::array& known,
                            std::size_t noTestEpochs, bool discrete, bool unsupervised,
                            const std::vector<std::string>& classPrior,
                            const std::vector<std::string>& confusionPrior, int iterations, unsigned threads) {
  if (scores.ndim() != 3) throw std::invalid_argument("scores: expected an array of 3 dimensions");
  ArrayInput input;
  input.noSources = static_cast<std::size_t>(scores.shape(0));
  input.noEpochs = static_cast<std::size_t>(scores.shape(1));
  input.noOutputs = static_cast<std::size_t>(scores.shape(2));
  const std::size_t noRecords = input.noSources * input.noEpochs;
  input.scores = dataOf<double>(scores, noRecords * input.noOutputs, "scores");
  if (!outputs.is_none()) input.outputs = dataOf<double>(outputs.cast<py::array>(), noRecords, "outputs");
  const auto* knownData = dataOf<float>(known, input.noEpochs, "known");
  input.labels.assign(knownData, knownData + input.noEpochs);

  const Parameters params = optionsWith(
      {{"input", "the arrays"},
       {"test-epochs", std::to_string(noTestEpochs)},
       {"vb-itr", std::to_string(iterations)},
       {"unsupervised", unsupervised ? Parameters::kTrueValue : Parameters::kFalseValue},
       {"nu0", priorOption(classPrior, "class_prior")},
       {"alp0", priorOption(confusionPrior, "confusion_prior")}});
  std::vector<double> posteriors;
  {
    const py::gil_scoped_release released;
    const parallel::ThreadCount threadCount(threads);
    const parallel::ThreadPool pool;  // this fit's own threads
    posteriors = combineArrays(input, discrete, params, checkSignals);
  }
  const auto noClasses = static_cast<py::ssize_t>(input.noOutputs);
  return arrayOf(std::move(posteriors), {static_cast<py::ssize_t>(input.noEpochs), noClasses});
}

}  // namespace

PYBIND11_MODULE(_ibcc, module) {
  module.doc() = "The core of the ibcc package; use the package, not this module.";
  // A refusal anywhere in the core becomes an exception of this call; the
  // process goes on.
  setStopHandler(throwStop);
  static py::exception<RepeatedAnswer> repeated(module, "RepeatedAnswer", PyExc_ValueError);
  static py::exception<RowError> refusedRow(module, "RefusedRow", PyExc_ValueError);
  py::register_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const RepeatedAnswer& repeat) {
      // The rows of the two answers, for the package to name them.
      PyErr_SetObject(repeated.ptr(), py::make_tuple(repeat.first, repeat.second).ptr());
    } catch (const RowError& error) {
      // The row apart from its cause, for the package to name it by the data's index.
      PyErr_SetObject(refusedRow.ptr(), py::make_tuple(error.row(), error.cause()).ptr());
    } catch (const TooLarge& error) {
      PyErr_SetString(PyExc_MemoryError, error.what());
    } catch (const Refused& error) {
      PyErr_SetString(PyExc_ValueError, error.what());
    } catch (const InputError& error) {
      PyErr_SetString(PyExc_ValueError, error.what());
    } catch (const UsageError& error) {
      PyErr_SetString(PyExc_ValueError, error.what());
    }
  });
  module.def("sorted_classes", &sortedClasses);
  module.def("fit_labels", &fitLabels);
  module.def("combine", &combine);
  defineShards(module);
  defineReach(module);
}
