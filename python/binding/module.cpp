// The binding of the Python package: converts arrays and values, calls the
// core with the GIL released, and turns the core's refusals into exceptions.
// Everything a user meets (data frames, names, docstrings) is in the package's
// Python files.
#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ibcc_arrays.h"
#include "include/Parallel.h"
#include "include/QuietErrors.h"
#include "include/Stop.h"
#include "include/labels/AutoPrior.h"
#include "include/labels/ByItem.h"
#include "include/labels/Classes.h"
#include "include/labels/CodedAnswers.h"
#include "include/labels/Diagnostics.h"
#include "include/labels/InputError.h"
#include "include/labels/LabelModel.h"
#include "paramdefs.h"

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

void throwRefused(const std::string& message) { throw Refused(message); }

// Between iterations: a pending signal (Ctrl-C) runs its Python handler, and
// the exception that raises ends the fit.
void checkSignals() {
  const py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

template <typename T>
const T* dataOf(const py::array& array, std::size_t size, const char* what) {
  if (array.size() != static_cast<py::ssize_t>(size)) {
    throw std::invalid_argument(std::string(what) + ": expected " + std::to_string(size) + " values, found " +
                                std::to_string(array.size()));
  }
  if (!py::isinstance<py::array_t<T>>(array) || !(array.flags() & py::array::c_style)) {
    throw std::invalid_argument(std::string(what) + ": expected a contiguous array of " + py::str(py::dtype::of<T>()).cast<std::string>());
  }
  return static_cast<const T*>(array.data());
}

// A 1-d array of signed whole numbers of any width, read in place.
CodeColumn codesOf(const py::array& array, std::size_t size, const char* what) {
  if (array.ndim() != 1 || array.dtype().kind() != 'i' || !(array.flags() & py::array::c_style) ||
      array.size() != static_cast<py::ssize_t>(size)) {
    throw std::invalid_argument(std::string(what) + ": expected a contiguous array of " + std::to_string(size) +
                                " signed whole numbers");
  }
  return CodeColumn(array.data(), static_cast<std::size_t>(array.itemsize()));
}

ScoreColumn scoresOf(const py::array& array, std::size_t size) {
  const char kind = array.dtype().kind();
  if (array.ndim() != 1 || kind != 'f' || (array.itemsize() != 4 && array.itemsize() != 8) ||
      !(array.flags() & py::array::c_style) || array.size() != static_cast<py::ssize_t>(size)) {
    throw std::invalid_argument("scores: expected contiguous arrays of " + std::to_string(size) + " floats");
  }
  return ScoreColumn(array.data(), static_cast<std::size_t>(array.itemsize()));
}

template <typename T>
py::array_t<T> arrayOf(std::vector<T> values, std::vector<py::ssize_t> shape) {
  auto* held = new std::vector<T>(std::move(values));
  py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(shape, held->data(), owner);
}

// The credible interval of each source's accuracy.
constexpr double kInterval = 0.9;

// An earlier fit's rows (item probabilities, or source matrices), given by
// the codes of this fit's ids, row by row: those of the ids numbered.
std::vector<double> rowsByNumber(const double* byCode, const std::vector<std::int64_t>& codes, std::size_t width) {
  std::vector<double> rows;
  if (byCode == nullptr) return rows;
  rows.reserve(codes.size() * width);
  for (const std::int64_t code : codes) {
    const double* const row = byCode + static_cast<std::size_t>(code) * width;
    rows.insert(rows.end(), row, row + width);
  }
  return rows;
}

// Fits the model over coded answers; see ibcc/model.py for the arguments.
py::dict fitLabels(const py::array& items, const py::array& sources, std::int64_t noItemCodes,
                   std::int64_t noSourceCodes, const py::object& labels, const std::vector<int>& classOfLabel,
                   const std::vector<py::array>& scores, const std::vector<std::string>& classes,
                   const py::array& goldItems, const py::array& goldClasses, const std::string& classPrior,
                   const std::vector<std::string>& confusionPrior, int iterations, double tolerance,
                   int maxIterations, unsigned threads, const py::object& initProbas, const py::object& initErrors,
                   double initStrength) {
  // The priors first: they are cheap to check, the answers are not.
  const std::string checkedClassPrior = pseudoCount(classPrior, "class_prior");
  const bool autoPrior = isAutoPrior(confusionPrior);
  if (!autoPrior) {
    for (const std::string& number : confusionPrior) pseudoCount(number, "confusion_prior");
  }
  CodedAnswers answers;
  answers.noAnswers = static_cast<std::size_t>(items.size());
  answers.items = codesOf(items, answers.noAnswers, "items");
  answers.sources = codesOf(sources, answers.noAnswers, "sources");
  answers.noItemCodes = noItemCodes;
  answers.noSourceCodes = noSourceCodes;
  if (!labels.is_none()) answers.labels = codesOf(labels.cast<py::array>(), answers.noAnswers, "labels");
  answers.classOfLabel = classOfLabel;
  for (const py::array& column : scores) answers.scores.push_back(scoresOf(column, answers.noAnswers));
  const auto noGold = static_cast<std::size_t>(goldItems.size());
  const auto* goldItemData = dataOf<std::int64_t>(goldItems, noGold, "gold items");
  const auto* goldClassData = dataOf<std::int32_t>(goldClasses, noGold, "gold classes");
  answers.goldItems.assign(goldItemData, goldItemData + noGold);
  answers.goldClasses.assign(goldClassData, goldClassData + noGold);

  const std::size_t noClasses = classes.size();
  // Warm starts: rows by item code and matrices by source code, NaN where none.
  const double* probasByCode = nullptr;
  const double* errorsByCode = nullptr;
  if (!initProbas.is_none()) {
    probasByCode = dataOf<double>(initProbas.cast<py::array>(), static_cast<std::size_t>(noItemCodes) * noClasses,
                                  "init probabilities");
  }
  if (!initErrors.is_none()) {
    errorsByCode = dataOf<double>(initErrors.cast<py::array>(),
                                  static_cast<std::size_t>(noSourceCodes) * noClasses * noClasses, "init errors");
  }
  std::vector<std::int64_t> itemCodes;
  std::vector<std::int64_t> sourceCodes;
  std::vector<double> posteriors;
  std::vector<double> errors;
  std::vector<double> priors;
  std::vector<double> skills;
  std::vector<std::int64_t> noAnswers;
  std::vector<double> confidence;
  std::vector<double> entropy;
  std::vector<double> skillLow;
  std::vector<double> skillHigh;
  std::vector<double> spammer;
  std::vector<std::string> weak;
  std::vector<std::string> priorNumbersUsed = confusionPrior;
  Convergence convergence;
  bool classesAlike = false;
  bool itemsAlike = false;
  {
    const py::gil_scoped_release released;
    const parallel::ThreadCount threadCount(threads);
    const LabelTable table = tableFromCodes(answers, classes, itemCodes, sourceCodes);
    const std::string shortfall = memoryShortfall(table, confusionPrior);
    if (!shortfall.empty()) throw TooLarge(shortfall);
    if (autoPrior) {
      priorNumbersUsed = priorNumbers(fitConfusionPrior(
          table, checkedClassPrior, "the answers",
          [&](LabelModel& fitted) { fitted.run(iterations, tolerance, maxIterations, false, false, checkSignals); },
          "confusion_prior"));
    }
    LabelModel model(table, checkedClassPrior, priorMatrix(priorNumbersUsed, noClasses), "the answers");
    model.start();
    model.addConfusionPriors(rowsByNumber(errorsByCode, sourceCodes, noClasses * noClasses), initStrength);
    model.startFrom(rowsByNumber(probasByCode, itemCodes, noClasses));
    convergence = model.run(iterations, tolerance, maxIterations, false, false, checkSignals);
    classesAlike = model.classesAlike();
    itemsAlike = !classesAlike && model.itemsAlike();

    const std::size_t noItems = table.noItems();
    const std::size_t noSources = table.noSources();
    posteriors.resize(noItems * noClasses);
    for (std::size_t i = 0; i < noItems; ++i) {
      for (std::size_t c = 0; c < noClasses; ++c) posteriors[i * noClasses + c] = model.posterior(i, c);
      const Certainty certainty = certaintyOf(model, i, noClasses);
      confidence.push_back(certainty.confidence);
      entropy.push_back(certainty.entropy);
    }
    errors.resize(noSources * noClasses * noClasses);
    for (std::size_t s = 0; s < noSources; ++s) {
      for (std::size_t c = 0; c < noClasses; ++c) {
        for (std::size_t l = 0; l < noClasses; ++l) {
          errors[(s * noClasses + l) * noClasses + c] = model.confusion(s, c, l);
        }
      }
      skills.push_back(model.accuracy(s));
      const auto [low, high] = accuracyInterval(model, s, noClasses, kInterval);
      skillLow.push_back(low);
      skillHigh.push_back(high);
      spammer.push_back(spammerScore(model, s, noClasses));
    }
    priors = model.classProportions();
    noAnswers.assign(noSources, 0);
    for (const std::uint32_t source : table.answerSources) ++noAnswers[source];
    if (!classesAlike && !itemsAlike) weak = weakConsensus(table, model);
  }
  const auto noItems = static_cast<py::ssize_t>(itemCodes.size());
  const auto noSources = static_cast<py::ssize_t>(sourceCodes.size());
  const auto noOutputs = static_cast<py::ssize_t>(noClasses);
  const auto noChanges = static_cast<py::ssize_t>(convergence.changes.size());
  py::dict result;
  result["item_codes"] = arrayOf(std::move(itemCodes), {noItems});
  result["source_codes"] = arrayOf(std::move(sourceCodes), {noSources});
  result["posteriors"] = arrayOf(std::move(posteriors), {noItems, noOutputs});
  result["confidence"] = arrayOf(std::move(confidence), {noItems});
  result["entropy"] = arrayOf(std::move(entropy), {noItems});
  result["errors"] = arrayOf(std::move(errors), {noSources, noOutputs, noOutputs});
  result["priors"] = arrayOf(std::move(priors), {noOutputs});
  result["skill_low"] = arrayOf(std::move(skillLow), {noSources});
  result["skill_high"] = arrayOf(std::move(skillHigh), {noSources});
  result["spammer_scores"] = arrayOf(std::move(spammer), {noSources});
  result["changes"] = arrayOf(std::move(convergence.changes), {noChanges});
  result["weak_consensus"] = weak;
  result["skills"] = arrayOf(std::move(skills), {noSources});
  result["answers"] = arrayOf(std::move(noAnswers), {noSources});
  result["confusion_prior"] = priorNumbersUsed;
  result["n_iter"] = convergence.iterations;
  result["converged"] = convergence.converged;
  result["change"] = convergence.change;
  result["classes_alike"] = classesAlike;
  result["items_alike"] = itemsAlike;
  return result;
}

// The posteriors ibcc (or sibcc) gives over these arrays; see ibcc/combine.py.
py::array_t<double> combine(const py::array& scores, const py::object& outputs, const py::array& known,
                            std::size_t noTestEpochs, bool discrete, bool unsupervised,
                            const std::string& classPrior, const std::string& confusionPrior, int iterations,
                            unsigned threads) {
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

  Parameters params = [] {
    const QuietErrors quiet;
    return Parameters(paramdefs, kNoParamDefs);
  }();
  {
    const QuietErrors quiet;
    params.setParamValue("input", "the arrays");
    params.setParamValue("test-epochs", std::to_string(noTestEpochs));
    params.setParamValue("vb-itr", std::to_string(iterations));
    params.setParamValue("unsupervised", unsupervised ? Parameters::kTrueValue : Parameters::kFalseValue);
    params.setParamValue("nu0", classPrior);
    params.setParamValue("alp0", confusionPrior);
  }
  std::vector<double> posteriors;
  {
    const py::gil_scoped_release released;
    const parallel::ThreadCount threadCount(threads);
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
  setStopHandler(throwRefused);
  static py::exception<RepeatedAnswer> repeated(module, "RepeatedAnswer", PyExc_ValueError);
  py::register_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const RepeatedAnswer& repeat) {
      // The rows of the two answers, for the package to name them.
      PyErr_SetObject(repeated.ptr(), py::make_tuple(repeat.first, repeat.second).ptr());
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
}
